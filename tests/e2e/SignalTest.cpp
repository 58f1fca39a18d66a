// A stop asked for (SIGTERM, SIGINT, SIGHUP; under Wine the console's Ctrl-C)
// is a clean stop: create removes what the run made, names the signal in one
// log line and ends with 128 + its number, printing no envelope.

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

json LongLinesRule() {
  json rule = DefaultRule();
  rule["template"] = "{min} {number} {encode} {minver} {numver} padding-padding-padding-padding";
  return rule;
}

TEST(Signal, EachStopAtEachPointLeavesExactlyWhatStoodBefore) {
  // Wine hands SIGINT to the program on a thread it first has to make, which
  // on a loaded machine takes a while: a longer batch keeps its 70 % point
  // well before the end there.
  const int lines = support::UnderWine() ? 400000 : 60000;
  const std::string reply =
      BatchReply(LongLinesRule(), {{"min", {{"range_start", 100000}, {"range_number", lines}}}});
  struct Row {
    const char* name;
    int signo;
    double share;  // of the log written when the signal is sent
  } rows[] = {
      {"SIGTERM at 30 %", SIGTERM, 0.3}, {"SIGTERM at 70 %", SIGTERM, 0.7},
      {"SIGINT at 30 %", SIGINT, 0.3},   {"SIGINT at 70 %", SIGINT, 0.7},
      {"SIGHUP at 30 %", SIGHUP, 0.3},   {"SIGHUP at 70 %", SIGHUP, 0.7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (support::UnderWine() && row.signo != SIGINT) {
      // Wine turns only SIGINT into a console event (Ctrl-C); SIGTERM and
      // SIGHUP end a Windows program under Wine at once, as TerminateProcess would.
      std::cerr << "*** skipped under Wine: " << row.name << "\n";
      continue;
    }
    CreateFixture f;
    f.server.Always({200, reply});
    // What stands in the target before: an earlier archive of the batch and a file of the user's.
    const auto whole = f.Create("B1", reply);
    ASSERT_EQ(whole.status, 0);
    support::WriteFile(f.dir.path() / "notes.txt", "mine");
    const auto before = support::Snapshot(f.dir.Folder());

    // The run logs every line: at a share of a whole run's log it is making lines.
    support::RunOptions options;
    options.kill_signal = row.signo;
    options.kill_when = [&](std::string_view err) {
      return static_cast<double>(err.size()) >= row.share * static_cast<double>(whole.err.size());
    };
    auto r = support::RunTool(
        {support::MakeToken(f.server.Host(), support::kSecret, f.Target()), "create", "B1"},
        options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, support::UnderWine() ? 130 : 128 + row.signo) << r.err;
    const auto messages = r.LogMessages();
    ASSERT_FALSE(messages.empty());
    const std::string expected_name = support::UnderWine()   ? "CTRL_C_EVENT"
                                      : row.signo == SIGTERM ? "SIGTERM"
                                      : row.signo == SIGINT  ? "SIGINT"
                                                             : "SIGHUP";
    EXPECT_EQ(messages.back(),
              "收到停止信号" + expected_name + ", 本次运行生成的文件已清除, 运行结束");
    // It stopped where it was asked to: before the last line.
    EXPECT_EQ(r.err.find("(100.000000%)"), std::string::npos);
    support::NamesSettleTo(f.dir.Folder(), {"B1.zip", "notes.txt"});
    EXPECT_EQ(support::Snapshot(f.dir.Folder()), before);
  }
}

TEST(Signal, FindAndVerifyKeepTheSystemsDefault) {
  if (support::UnderWine()) {
    GTEST_SKIP() << "the signal reaches a Windows program under Wine as Wine decides";
  }
  support::ScriptedServer server;
  std::mutex mu;
  std::condition_variable changed;
  bool arrived = false, released = false;
  // Each request waits (at most a minute) until the test has stopped its run.
  server.Handle([&](const support::SeenRequest&) -> support::Reply {
    std::unique_lock<std::mutex> lock(mu);
    arrived = true;
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return released; });
    released = false;
    return {200, R"({"code":1,"info":"ok","data":{}})"};
  });
  for (const char* action : {"find", "verify"}) {
    SCOPED_TRACE(action);
    support::RunOptions options;
    options.kill_signal = SIGTERM;
    options.kill_when = [&](std::string_view) {
      std::lock_guard<std::mutex> lock(mu);
      return arrived;
    };
    const std::string arg = std::string(action) == "find" ? "100|min" : "100";
    auto r = support::RunTool({support::MakeToken(server.Host()), action, arg}, options);
    {
      std::lock_guard<std::mutex> lock(mu);
      arrived = false;
      released = true;
    }
    changed.notify_all();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
