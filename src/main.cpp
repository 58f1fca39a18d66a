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
    "\n"
    "Standard output: one JSON line {\"code\",\"data\",\"info\"}; standard error: the log.\n"
    "Exit status: 0 on every normal end, 1 on a fatal stop.\n"
    "More: the manual page nolq-coder(1) and the integration guide, integration.md.\n";

// Filled in by the build: the project version, the commit and the platform.
constexpr char kVersion[] =
    "nolq-coder " NOLQ_VERSION " (commit " NOLQ_COMMIT ", " NOLQ_PLATFORM ")\n";

TextResult RunFind(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  if (args.size() < 4) {
    return unit::BuildError(std::string(kFindFailed) + "缺少查询参数(编码|类型)", unit::EmptyMap());
  }
  const std::string& arg = args[3];
  size_t bar = arg.find('|');
  if (bar == std::string::npos) {
    return unit::BuildError(std::string(kFindFailed) + "查询参数缺少类型(编码|类型)",
                            unit::EmptyMap());
  }
  std::string_view rest(arg);
  std::string_view code = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  std::string_view type = rest.substr(0, rest.find('|'));
  auto [data, err] = code::Find(token, code, type);
  if (err) {
    return unit::BuildError(std::string(kFindFailed) + *err, data);
  }
  return unit::BuildSuccess(kFindOk, data);
}

TextResult RunCreate(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  if (args.size() < 4) {
    return unit::BuildError(std::string(kCreateFailed) + "缺少批次号", unit::EmptyMap());
  }
  auto [data, err] = code::Create(token, args[3]);
  if (err) {
    return unit::BuildError(std::string(kCreateFailed) + *err, data);
  }
  return unit::BuildSuccess(kCreateOk, data);
}

TextResult RunVerify(const unit::LaunchToken& token, const std::vector<std::string>& args) {
  if (args.size() < 4) {
    // verify has no error envelope.
    unit::Fatal("缺少要生成验证码的编码");
  }
  auto verified = code::Verify(args[3]);
  // The lookup's error is dropped on purpose: an empty `find` tells the caller.
  auto found = code::Find(token, args[3], "min");
  verified.value["find"] = std::move(found.value);
  return unit::BuildSuccess(kVerifyOk, verified.value);
}

using Handler = TextResult (*)(const unit::LaunchToken&, const std::vector<std::string>&);

constexpr struct {
  std::string_view word;
  Handler run;
} kActions[] = {
    {"find", RunFind},
    {"create", RunCreate},
    {"verify", RunVerify},
};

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
  for (const auto& [word, run] : kActions) {
    if (action != word) {
      continue;
    }
    // Decoded by the actions only when they first need it: a bad token is their fatal stop.
    const unit::LaunchToken token = unit::TakeLaunchToken(args);
    TextResult envelope = run(token, args);
    // A failed build already carries "{}"; a failed write has no one left to tell.
    envelope.value.push_back('\n');  // in place: a copy would double a large envelope
    (void)platform::WriteStdout(envelope.value);
    return 0;
  }
  unit::Log("未定义的操作动作");
  if (args.size() < 2) {
    unit::Log("usage: nolq-coder --help");
  }
  return 0;
}
