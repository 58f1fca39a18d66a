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

TextResult RunFind(const std::vector<std::string>& args) {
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
  auto [data, err] = code::Find(code, type);
  if (err) {
    return unit::BuildError(std::string(kFindFailed) + *err, data);
  }
  return unit::BuildSuccess(kFindOk, data);
}

TextResult RunCreate(const std::vector<std::string>& args) {
  if (args.size() < 4) {
    return unit::BuildError(std::string(kCreateFailed) + "缺少批次号", unit::EmptyMap());
  }
  auto [data, err] = code::Create(args[3]);
  if (err) {
    return unit::BuildError(std::string(kCreateFailed) + *err, data);
  }
  return unit::BuildSuccess(kCreateOk, data);
}

TextResult RunVerify(const std::vector<std::string>& args) {
  if (args.size() < 4) {
    // verify has no error envelope.
    unit::Fatal("缺少要生成验证码的编码");
  }
  auto verified = code::Verify(args[3]);
  // The lookup's error is dropped on purpose: an empty `find` tells the caller.
  auto found = code::Find(args[3], "min");
  verified.value["find"] = std::move(found.value);
  return unit::BuildSuccess(kVerifyOk, verified.value);
}

}  // namespace

int main() {
  std::vector<std::string> args = platform::Arguments();
  std::string action = unit::WithAction();
  TextResult envelope;
  if (action == "find") {
    envelope = RunFind(args);
  } else if (action == "create") {
    envelope = RunCreate(args);
  } else if (action == "verify") {
    envelope = RunVerify(args);
  } else {
    unit::Log("未定义的操作动作");
    return 0;
  }
  // A failed build already carries "{}"; a failed write has no one left to tell.
  (void)platform::WriteStdout(envelope.value + "\n");
  return 0;
}
