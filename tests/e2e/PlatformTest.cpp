// The Windows platform layer's answers, through a probe program under Wine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/Support.h"

namespace {

namespace fs = std::filesystem;

// The Windows forms, through a probe program built with the Windows tool.
TEST(Platform, WindowsAnswers) {
  if (!support::UnderWine()) {
    GTEST_SKIP() << "Windows only: runs the Windows build's probe under Wine";
  }
  std::string probe = fs::path(support::ToolExecutable()).parent_path() / "nolq-platform-probe.exe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  support::TempDir dir;
  support::WriteFile(dir.path() / "file.txt", "x");
  auto command = support::ToolCommand();
  std::vector<std::string> args(command.begin() + 1, command.end() - 1);
  args.push_back(probe);
  for (const std::string& p : {dir.Folder() + "file.txt", dir.Folder() + "missing.txt",
                               dir.Folder() + "nofolder/a.txt", dir.Folder()}) {
    args.push_back(support::ToolPath(p));
  }
  std::string wine = command.front();
  support::RunOptions quiet;
  quiet.env["WINEDEBUG"] = "-all";
  auto r = support::RunProgram(wine.find('/') == std::string::npos ? "/usr/bin/" + wine : wine,
                               args, quiet);
  std::string bin = support::ToolPath(fs::path(probe).parent_path().string()) + "\\";
  EXPECT_EQ(r.out, "bin:" + bin + "\ncmd:" + support::ToolPath(fs::current_path().string()) +
                       "\\\n" + "exists:1\nexists:0\nexists:0\nexists:1\n");
}

}  // namespace
