// nolq-coder: launch token, action word, action argument -> one JSON line.

#include <string>
#include <string_view>
#include <vector>

#include "code/Action.h"
#include "platform/Platform.h"
#include "unit/Json.h"
#include "unit/Log.h"
#include "unit/Option.h"

namespace {

constexpr char kFindOk[] = "nolq查询成功";
constexpr char kFindFailed[] = "nolq查询失败, 原因:  ";  // two blanks, as the callers expect
constexpr char kCreateOk[] = "nolq创建成功";
constexpr char kCreateFailed[] = "nolq创建失败, 原因: ";
constexpr char kVerifyOk[] = "生成验证码成功";

constexpr char kUsage[] =
    "Usage:\n"
    "  nolq-coder <launch token> <action> <argument>\n"
    "  nolq-coder - <action> <argument>    the launch token on standard input (recommended)\n"
    "  nolq-coder --help | -h\n"
    "  nolq-coder --version\n"
    "\n"
    "Actions:\n"
    "  create <batch id>     write the batch archive <target><batch id>.zip\n"
    "  find <code>|<type>    look a code up; type min, mid, max, number or encode\n"
    "  verify <min code>     the code's check code and its lookup\n"
    "\n"
    "Launch token: Base64 of a JSON object with the members\n"
    "  host                  the back office's base URL\n"
    "  auth                  its access token\n"
    "  target                optional output folder, ending in a separator\n"
    "  progress              optional: create logs every progress-th min line (default 1)\n"
    "  log                   optional: \"json\" for a log of JSON records, one per line\n"
    "\n"
    "Standard output: one JSON line {\"code\",\"data\",\"info\"}; standard error: the log.\n"
    "Exit status: 0 on every normal end, 1 on a fatal stop, 128 + N when create is\n"
    "stopped by signal N (130 on Windows).\n"
    "More: the manual page nolq-coder(1) and the integration guide, integration.md.\n";

// Filled in by the build: the project version, the commit and the platform.
constexpr char kVersion[] =
    "nolq-coder " NOLQ_VERSION " (commit " NOLQ_COMMIT ", " NOLQ_PLATFORM ")\n";

// An action's answer: its envelope line and, for the log's outcome, whether
// it is a success and its info.
struct Answer {
  TextResult envelope;
  bool ok = false;
  std::string info;
};

Answer Success(std::string info, const unit::Map& data) {
  TextResult envelope = unit::BuildSuccess(info, data);
  return {std::move(envelope), true, std::move(info)};
}

Answer Error(std::string info, const unit::Map& data) {
  TextResult envelope = unit::BuildError(info, data);
  return {std::move(envelope), false, std::move(info)};
}

Answer BadArgument(std::string info) {
  unit::NoteErrorKind(unit::ErrorKind::kBadArgument);
  return Error(std::move(info), unit::EmptyMap());
}

Answer RunFind(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  if (args.size() < 4) {
    return BadArgument(std::string(kFindFailed) + "缺少查询参数(编码|类型)");
  }
  const std::string& arg = args[3];
  size_t bar = arg.find('|');
  if (bar == std::string::npos) {
    return BadArgument(std::string(kFindFailed) + "查询参数缺少类型(编码|类型)");
  }
  std::string_view rest(arg);
  std::string_view code = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  std::string_view type = rest.substr(0, rest.find('|'));
  auto [data, err] = code::Find(token, code, type);
  if (err) {
    return Error(std::string(kFindFailed) + *err, data);
  }
  return Success(kFindOk, data);
}

Answer RunCreate(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  if (args.size() < 4) {
    return BadArgument(std::string(kCreateFailed) + "缺少批次号");
  }
  auto [data, err] = code::Create(token, args[3]);
  if (err) {
    return Error(std::string(kCreateFailed) + *err, data);
  }
  return Success(kCreateOk, data);
}

Answer RunVerify(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  if (args.size() < 4) {
    // verify has no error envelope.
    unit::Fatal("缺少要生成验证码的编码", unit::ErrorKind::kBadArgument);
  }
  auto verified = code::Verify(args[3]);
  // The lookup's error is dropped on purpose: an empty `find` tells the caller.
  auto found = code::Find(token, args[3], "min");
  verified.value["find"] = std::move(found.value);
  return Success(kVerifyOk, verified.value);
}

using Handler = Answer (*)(const unit::LaunchToken&, const std::vector<std::string>&);

constexpr struct {
  std::string_view word;
  Handler run;
  bool stops_cleanly;  // catches SIGTERM and its kind, clears up, and ends
} kActions[] = {
    {"find", RunFind, false},
    {"create", RunCreate, true},
    {"verify", RunVerify, false},
};

// The JSON log when the launch token asks for it; a token that cannot be read
// leaves the text log, and its stop to the action's first need of it.
void ChooseLog(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  const unit::Conf* conf = unit::PeekConf(token);
  if (conf != nullptr && conf->json_log) {
    unit::StartJsonLog(unit::WithAction(args), args.size() > 3 ? args[3] : std::string());
  }
}

// Ends a run whose stop was asked for; what it made is already removed.
[[noreturn]] void EndStopped(int stop) {
  const std::string name = platform::StopName(stop);
  unit::Log("收到停止信号" + name + ", 本次运行生成的文件已清除, 运行结束");
  unit::LogOutcome("interrupted", {}, platform::StopStatus(stop), name);
  platform::EndAfterStop(stop);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a lock or batch file must not become the log.
  if (!platform::OpenClosedStandardStreams()) {
    unit::Fatal("标准输入、输出或错误已关闭, 且无法打开空设备代替");
  }
  platform::IgnoreBrokenPipes();
  const std::vector<std::string> args = platform::Utf8Arguments(argc, argv);
  // Neither word is Base64, so no launch token is taken for one of them.
  if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
    (void)platform::WriteStdout(kUsage);
    return 0;
  }
  if (args.size() > 1 && args[1] == "--version") {
    (void)platform::WriteStdout(kVersion);
    return 0;
  }
  const std::string action = unit::WithAction(args);
  for (const auto& [word, run, stops_cleanly] : kActions) {
    if (action != word) {
      continue;
    }
    // Decoded by the actions only when they first need it: a bad token is their fatal stop.
    const unit::LaunchToken token = unit::TakeLaunchToken(args);
    ChooseLog(token, args);
    if (stops_cleanly) {
      platform::CatchStopRequests();
    }
    Answer answer = run(token, args);
    if (int stop = platform::StopRequested(); stop != 0) {
      EndStopped(stop);
    }
    // A failed build already carries "{}"; a failed write has no one left to tell.
    answer.envelope.value.push_back('\n');  // in place: a copy would double a large envelope
    (void)platform::WriteStdout(answer.envelope.value);
    unit::LogOutcome(answer.ok ? "success" : "error", answer.info, 0);
    return 0;
  }
  // Only a token on the command line is looked at: standard input is not read for a word
  // the tool does not know.
  if (args.size() > 1 && args[1] != unit::kTokenFromStdin) {
    ChooseLog(unit::LaunchToken{args[1], std::nullopt}, args);
  }
  unit::Log("未定义的操作动作");
  if (args.size() < 2) {
    unit::Log("usage: nolq-coder --help");
  }
  unit::LogOutcome("unknown-action", {}, 0);
  return 0;
}
