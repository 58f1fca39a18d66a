// Nothing is written below a system folder by default: a create without
// `target` whose executable lies in one answers an error and writes nothing;
// elsewhere the default folder beside the executable stays.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CreateSupport.h"

namespace {

using support::BatchReply;
using support::DefaultRule;
namespace fs = std::filesystem;

TEST(SystemFolder, NoTargetBesideAnExecutableInASystemFolderWritesNothing) {
  support::TempDir dir;
  support::ScriptedServer server;
  server.Always(
      {200, BatchReply(DefaultRule(), {{"min", {{"range_start", 100}, {"range_number", 3}}}})});
  // The real executable, copied where the test hook makes a system folder of its own.
  const fs::path bin = dir.path() / "sys" / "bin";
  fs::create_directories(bin);
  const fs::path tool = fs::path(support::ToolExecutable());
  const fs::path copy = bin / tool.filename();
  fs::copy_file(tool, copy);
  std::vector<std::string> command = support::ToolCommand();
  command.back() = copy.string();
  const std::string program = command.front().find('/') == std::string::npos
                                  ? "/usr/bin/" + command.front()
                                  : command.front();
  command.erase(command.begin());

  struct Row {
    const char* name;
    std::string system_folder;  // the hook's folder, as the tool names paths
    std::string out;
    std::vector<std::string> beside;  // what stands beside the executable afterwards
  } rows[] = {
      {"in a system folder",
       support::ToolPath((dir.path() / "sys").string()),
       support::CreateError("默认输出文件夹" +
                            support::JsonString(support::ToolPath(bin.string()) + support::Sep() +
                                                "code" + support::Sep()) +
                            "位于系统文件夹中, 不予写入: 请在启动令牌中给出target"),
       {copy.filename().string()}},
      {"elsewhere",
       support::ToolPath((dir.path() / "other").string()),
       R"({"code":"success","data":{"file":")" +
           support::JsonString(support::ToolPath(bin.string()) + support::Sep() + "code" +
                               support::Sep() + "B1.zip") +
           R"("},"info":"nolq创建成功"})" + "\n",
       {"code", copy.filename().string()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t requests_before = server.Requests().size();
    support::RunOptions options;
    options.env["NOLQ_TEST_SYSTEM_FOLDER"] = row.system_folder;
    if (support::UnderWine()) {
      options.env["WINEDEBUG"] = "-all";
    }
    std::vector<std::string> args = command;
    for (const std::string& a :
         {support::MakeToken(server.Host()), std::string("create"), std::string("B1")}) {
      args.push_back(a);
    }
    auto r = support::RunProgram(program, args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out) << r.err;
    EXPECT_EQ(support::NamesIn(bin.string()), row.beside);
    EXPECT_EQ(server.Requests().size(), requests_before + (row.beside.size() > 1 ? 1 : 0));
  }
  EXPECT_EQ(support::NamesIn((bin / "code").string()), (std::vector<std::string>{"B1.zip"}));
}

}  // namespace
