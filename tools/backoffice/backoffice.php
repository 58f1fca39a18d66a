<?php
// A sample back office in PHP, as many real ones are: answers the tool's two
// routes from a data file (sample.json beside this file, or the file
// NOLQ_BACKOFFICE_DATA names), through PHP's own JSON encoder (json_encode's
// defaults write "/" as "\/" and every non-ASCII character as \uXXXX) and
// PHP's built-in web server, started in this file's folder:
//
//   PHP_CLI_SERVER_WORKERS=2 php -S 127.0.0.1:8080 backoffice.php
//
//   POST /plugin-nolq/api.coder/query  token, code, type -> the code's record
//   POST /plugin-nolq/api.coder/batch  token, batch      -> the batch's rule and range
// Every reply is a reply envelope {"code": 1 | 0, "info": text, "data": object}.

function reply(int $code, string $info, $data): void
{
    header('Content-Type: application/json; charset=utf-8');
    echo json_encode(['code' => $code, 'info' => $info, 'data' => $data]);
}

function refuse(string $info): void
{
    reply(0, $info, new stdClass());  // an empty array would be encoded as []
}

$db = json_decode(file_get_contents(getenv('NOLQ_BACKOFFICE_DATA') ?: __DIR__ . '/sample.json'), true);
$route = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    http_response_code(405);
    refuse('POST only');
} elseif (!hash_equals($db['token'], $_POST['token'] ?? '')) {
    refuse('token无效');
} elseif ($route === '/plugin-nolq/api.coder/query') {
    $code = $_POST['code'] ?? '';
    $record = $db['codes'][$code] ?? null;
    if ($record === null || ($record['level'] ?? '') !== ($_POST['type'] ?? '')) {
        refuse('编码不存在: ' . $code);
    } else {
        reply(1, 'ok', $record);
    }
} elseif ($route === '/plugin-nolq/api.coder/batch') {
    $batch = $_POST['batch'] ?? '';
    $plan = $db['batches'][$batch] ?? null;
    if ($plan === null) {
        refuse('批次不存在: ' . $batch);
    } else {
        reply(1, 'ok', $plan);
    }
} else {
    http_response_code(404);
    refuse('no such route: ' . $route);
}
