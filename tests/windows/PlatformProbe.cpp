// A test helper built only for Windows: prints what the platform layer answers,
// so the end-to-end tests can check it under Wine.
//   bin:<GetBinPath()>  cmd:<GetCmdPath()>  then "exists:<0|1>" per argument.

#include <string>

#include "platform/Platform.h"
#include "unit/Option.h"

int main(int argc, char** argv) {
  auto args = platform::Utf8Arguments(argc, argv);
  std::string out = "bin:" + unit::GetBinPath() + "\n" + "cmd:" + unit::GetCmdPath() + "\n";
  for (size_t i = 1; i < args.size(); ++i) {
    out += std::string("exists:") + (unit::CheckFileExist(args[i]) ? "1" : "0") + "\n";
  }
  (void)platform::WriteStdout(out);
  return 0;
}
