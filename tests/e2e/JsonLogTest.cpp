// The opt-in JSON log: every record kind, outcome and error kind of the
// documented table produced by the real executable and read back with a JSON
// reader, and two runs at once told apart.

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateFixture;
using support::DefaultRule;
namespace fs = std::filesystem;

// Asking for the JSON log is a member of the launch token itself, a JSON object in Base64. Without
// a value, `target` is left out of the object rather than sent empty, which is what the rows about
// a missing target depend on.
std::string JsonLogToken(const std::string& host, const std::optional<std::string>& target) {
  json token = {{"host", host}, {"auth", support::kSecret}, {"log", "json"}};
  if (target) {
    token["target"] = *target;
  }
  return support::Base64(token.dump());
}

// The data part of a batch reply with one range of the "min" type: MinRange(3) stands for the
// numbers 100, 101 and 102.
json MinRange(int count, std::int64_t start = 100) {
  return {{"min", {{"range_start", start}, {"range_number", count}}}};
}

// The records of one run; fails the test on a line that is not one JSON
// object carrying the members every record has.
std::vector<json> Records(const support::RunResult& r) {
  // Local time with milliseconds and a numeric offset, as in 2024-01-02T03:04:05.678+08:00. A time
  // ending in "Z" or lacking the milliseconds does not match.
  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  static const std::regex kRunId("[0-9a-f]{16}");
  std::vector<json> out;
  for (const std::string& line : support::Lines(r.err)) {
    // With exceptions off, a broken line parses to a discarded value, which is no object, so it is
    // reported below and the remaining lines are still checked.
    json record = json::parse(line, nullptr, false);
    if (!record.is_object()) {
      ADD_FAILURE() << "not a JSON object: " << line;
      continue;
    }
    // A missing member must fail the check, not stop the test: value() gives "" for it, which
    // matches neither pattern, and [] on this non-const object inserts a null, which is neither a
    // number nor a string.
    EXPECT_TRUE(std::regex_match(record.value("time", ""), kTime)) << line;
    EXPECT_TRUE(record["pid"].is_number_integer()) << line;
    EXPECT_TRUE(std::regex_match(record.value("run", ""), kRunId)) << line;
    EXPECT_TRUE(record["action"].is_string()) << line;
    EXPECT_TRUE(record["argument"].is_string()) << line;
    EXPECT_TRUE(record["kind"].is_string()) << line;
    // The first good record sets the run id and process id that the later ones must repeat, as all
    // of them come from one process.
    if (!out.empty()) {
      EXPECT_EQ(record["run"], out.front()["run"]) << line;
      EXPECT_EQ(record["pid"], out.front()["pid"]) << line;
    }
    out.push_back(std::move(record));
  }
  return out;
}

// What the documented table lists, by group ("record", "outcome", "error").
std::map<std::string, std::set<std::string>> DocumentedKinds() {
  // The table is read from the source tree while the test runs, so editing the document alone can
  // make the comparison fail.
  const std::string doc = support::ReadFile(std::string(NOLQ_SOURCE_DIR) + "/docs/log.md");
  std::map<std::string, std::set<std::string>> kinds;
  // A row starting "| error | `bad-reply` |" adds "bad-reply" under "error". The pattern wants
  // exactly one blank around each cell and a name of small letters and hyphens; rows written
  // otherwise are passed over.
  static const std::regex kRow(R"(^\| (record|outcome|error) \| `([a-z-]+)` \|)");
  for (const std::string& line : support::Lines(doc)) {
    std::smatch m;
    if (std::regex_search(line, m, kRow)) {
      kinds[m[1]].insert(m[2]);
    }
  }
  return kinds;
}

// What a run's records show, added to `seen`; checks the outcome record.
void Collect(const std::vector<json>& records, const std::string& outcome, const std::string& error,
             int status, std::map<std::string, std::set<std::string>>& seen) {
  // The ASSERT checks leave only this function, and the caller goes on with its own checks. They
  // also keep back() from being called on an empty list.
  ASSERT_FALSE(records.empty());
  for (const json& record : records) {
    seen["record"].insert(record["kind"].get<std::string>());
  }
  const json& last = records.back();
  ASSERT_EQ(last["kind"], "outcome") << last.dump();
  EXPECT_EQ(last["outcome"], outcome) << last.dump();
  EXPECT_EQ(last["status"], status);
  EXPECT_TRUE(last["elapsed_ms"].is_number_integer());
  // A record without an `error` member reads as "", so a row with an empty error expects that no
  // error kind is given.
  EXPECT_EQ(last.value("error", ""), error) << last.dump();
  seen["outcome"].insert(outcome);
  if (!error.empty()) {
    seen["error"].insert(error);
  }
  // Written as k + 1 < size so that the last record is left out without subtracting from an
  // unsigned size.
  for (size_t k = 0; k + 1 < records.size(); ++k) {
    EXPECT_NE(records[k]["kind"], "outcome") << "one outcome record, the last";
  }
}

TEST(JsonLog, EveryDocumentedKindThroughTheRealExecutable) {
  CreateFixture f;
  const std::string reply_html = "<html>\n<body>Bad gateway</body>\n</html>\n";
  // Picks the reply by what is asked: find requests are told apart by `code`, create requests by
  // `batch`. Each special value leads to one outcome or error kind in the rows below.
  f.server.Handle([&](const support::SeenRequest& seen) -> support::Reply {
    const std::string code = seen.params.count("code") ? seen.params.find("code")->second : "";
    const std::string batch = seen.params.count("batch") ? seen.params.find("batch")->second : "";
    if (code == "100") {
      // The raw string holds the JSON escape \n, so the decoded name has a real line break in it,
      // while the record that carries this reply must still fit on one line.
      return {200, R"({"code":1,"info":"ok","data":{"name":"two\nlines"}})"};
    }
    if (code == "101") {
      return {502, reply_html, {}, "text/html"};
    }
    if (code == "102") {
      return {200, R"({"code":0,"info":"不予查询"})"};
    }
    if (batch == "Plan") {
      // The reply reports success but has no range in its data, which the "no rule" row expects to
      // end as "bad-plan".
      return {200, R"({"code":1,"info":"ok","data":{}})"};
    }
    return {200, BatchReply(DefaultRule(), MinRange(3))};
  });
  const std::string host = f.server.Host();
  const std::string token = JsonLogToken(host, f.Target());
  support::TempDir other;
  support::WriteFile(other.path() / "file", "x");
  // The batch id "Linked" meets a link where its own folder would be. The link leads to an
  // existing folder, so the refusal is about the link and not about a missing path.
  fs::create_directory_symlink(other.path(), f.dir.path() / "Linked");
  const std::string tool_folder =
      support::ToolPath(fs::path(support::ToolExecutable()).parent_path().string()) +
      support::Sep();
  support::RunOptions system_folder;
  // Names the executable's own folder as a system folder. Together with a token that has no
  // target, this produces "system-folder"; the other rows run without the setting.
  system_folder.env["NOLQ_TEST_SYSTEM_FOLDER"] = tool_folder;

  // One run of the tool and what its last record must say. An empty `error` means none, and
  // `status` is both the exit status and the one in the record. The "error" rows end with 0; only
  // the "fatal" row ends with 1.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    support::RunOptions options;
    const char* outcome;
    const char* error;
    int status;
  } rows[] = {
      {"find", {token, "find", "100|min"}, {}, "success", "", 0},
      {"create", {token, "create", "B1"}, {}, "success", "", 0},
      {"no type", {token, "find", "100"}, {}, "error", "bad-argument", 0},
      {"no reply",
       {JsonLogToken("http://127.0.0.1:1", {}), "find", "100|min"},
       {},
       "error",
       "unreachable",
       0},
      {"an error page", {token, "find", "101|min"}, {}, "error", "bad-reply", 0},
      {"refused", {token, "find", "102|min"}, {}, "error", "refused", 0},
      {"no rule", {token, "create", "Plan"}, {}, "error", "bad-plan", 0},
      {"a linked batch folder", {token, "create", "Linked"}, {}, "error", "unsafe-folder", 0},
      {"no target beside a system folder's executable",
       {JsonLogToken(host, {}), "create", "B2"},
       system_folder,
       "error",
       "system-folder",
       0},
      {"a target below a file",
       {JsonLogToken(host, support::ToolPath(other.Folder() + "file/sub/")), "create", "B3"},
       {},
       "fatal",
       "io",
       1},
      {"unknown action", {token, "bogus", "x"}, {}, "unknown-action", "", 0},
  };
  // Gathers the kinds over all the rows, so a row may be dropped only if another one still
  // produces its kinds.
  std::map<std::string, std::set<std::string>> seen;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = support::RunTool(row.args, row.options);
    EXPECT_EQ(r.status, row.status) << r.err;
    const std::vector<json> records = Records(r);
    Collect(records, row.outcome, row.error, row.status, seen);
    // args[0] is the token, so the action and its argument are at 1 and 2. They are expected back
    // as given, even for the undefined action "bogus" and for "100", which lacks its type.
    EXPECT_EQ(records.front()["action"], row.args[1]);
    EXPECT_EQ(records.front()["argument"], row.args[2]);
    const json& last = records.back();
    // When the run prints an envelope, the outcome record must carry the same `info`. A run that
    // prints nothing has none to compare.
    if (!r.out.empty()) {
      EXPECT_EQ(last["info"], json::parse(r.out)["info"]);
    }
  }
  // The busy batch, the stop asked for and the time-out have tests of their own below.
  seen["error"].insert("busy");
  seen["outcome"].insert("interrupted");
  seen["error"].insert("timeout");  // JsonLogSlow, left out of quick runs
  // The comparison works both ways: a documented kind that no row produces fails, and so does a
  // produced kind that the table lacks. A new kind therefore needs a table row and a run here.
  EXPECT_EQ(seen, DocumentedKinds());
}

TEST(JsonLog, RecordsCarryTheirFieldsOnOneLineEach) {
  CreateFixture f;
  // The page repeats the secret, so the masking of replies is tested and not just that of the
  // request, and its line breaks test the one-line rule.
  const std::string html = "<html>\n<body>" + std::string(support::kSecret) + "</body>\n</html>\n";
  f.server.Handle([&](const support::SeenRequest& seen) -> support::Reply {
    // The path tells the two runs apart: create gets a usable batch, find gets the error page.
    if (seen.path.find("batch") != std::string::npos) {
      return {200, BatchReply(DefaultRule(), MinRange(2))};
    }
    return {502, html, {}, "text/html"};
  });
  const std::string token = JsonLogToken(f.server.Host(), f.Target());

  auto find = support::RunTool({token, "find", "100|min"});
  auto records = Records(find);
  // An ASSERT, because the checks below index into the list.
  ASSERT_EQ(records.size(), 3u) << find.err;
  EXPECT_EQ(records[0]["kind"], "request");
  EXPECT_EQ(records[0]["url"], f.server.Host() + "/plugin-nolq/api.coder/query");
  // The argument "100|min" is split at the bar into code=100 and type=min, and the token's value
  // is replaced by eight asterisks.
  EXPECT_EQ(records[0]["body"], "token=********&code=100&type=min");
  EXPECT_EQ(records[1]["kind"], "reply");
  const std::string masked = records[1]["reply"];
  // rfind with position 0 looks at the start only, so this is a prefix test. The line breaks are
  // real ones again after parsing; on the log line they were escaped.
  EXPECT_EQ(masked.rfind("<html>\n<body>", 0), 0u) << masked;
  EXPECT_EQ(masked.find(support::kSecret), std::string::npos);

  auto create = support::RunTool({token, "create", "B1"});
  records = Records(create);
  std::vector<std::string> kinds;
  for (const json& record : records) {
    kinds.push_back(record["kind"]);
  }
  // MinRange(2) makes two numbers, hence exactly two progress records between the reply and the
  // closing note. The indexes used below follow from this order.
  EXPECT_EQ(kinds, (std::vector<std::string>{"request", "reply", "progress", "progress", "note",
                                             "outcome"}))
      << create.err;
  const auto lines = support::Lines(support::ReadArchive(f.ArchivePath("B1")).Content("min.txt"));
  ASSERT_EQ(lines.size(), 2u);
  // One of two lines done is 50 percent, padded to three digits before the point. The `line`
  // member must equal the line stored in the archive.
  EXPECT_EQ(records[2]["progress"], "050.000000%");
  EXPECT_EQ(records[2]["line"], lines[0]);
  EXPECT_EQ(records[3]["progress"], "100.000000%");
  EXPECT_EQ(records[5]["info"], "nolq创建成功");
}

TEST(JsonLog, TheFatalStopOfAFolderThatCannotBeMadeNamesTheSystemsReason) {
  support::TempDir dir;
  // A plain file stands where a parent folder is needed, so making anything below it fails on
  // every system.
  support::WriteFile(dir.path() / "file", "x");
  support::ScriptedServer server;
  // Both log forms go through the same expectations, so the JSON log must carry the same two texts
  // as the text log.
  for (bool json_log : {false, true}) {
    SCOPED_TRACE(json_log ? "JSON log" : "text log");
    const std::string target = support::ToolPath(dir.Folder() + "file/sub/");
    const std::string token = json_log
                                  ? JsonLogToken(server.Host(), target)
                                  : support::MakeToken(server.Host(), support::kSecret, target);
    auto r = support::RunTool({token, "create", "B1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> texts;
    if (json_log) {
      for (const json& record : Records(r)) {
        // The outcome and other records without a `text` member have no counterpart among the
        // compared messages.
        if (record.contains("text")) {
          texts.push_back(record["text"]);
        }
      }
    } else {
      texts = r.LogMessages();
    }
    ASSERT_EQ(texts.size(), 2u) << r.err;
    // The system's reason first ("create directory <folder>: <reason>"), then the stop.
    const std::string folder = target.substr(0, target.size() - 1);
    // The two texts name different folders: the first ends in "file/sub", without the closing
    // separator, the second is the batch's own folder below it, with one.
    EXPECT_EQ(texts[0].rfind("create directory " + folder + ": ", 0), 0u) << texts[0];
    // Checks only that some reason follows the colon, since its wording belongs to the system.
    EXPECT_GT(texts[0].size(), ("create directory " + folder + ": ").size()) << texts[0];
    EXPECT_EQ(texts[1], "create directory " + target + "B1" + support::Sep() + " failed.");
    // The folder is tried before the back office is asked, so a run that fails here has sent no
    // request.
    EXPECT_TRUE(server.Requests().empty());
  }
}

// Replies to each request only once `count` requests have arrived (at most
// a minute), so the runs that sent them overlap.
class Gate {
 public:
  explicit Gate(size_t count) : count_(count) {}
  // Counts the caller in, then blocks it. The wait gives up the mutex, which lets the next request
  // arrive, and after a minute it returns anyway, so a run that never starts cannot hang the test.
  void Arrive() {
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    // Wakes the requests held in Arrive and a test waiting in WaitFor; each checks its own
    // condition again.
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1),
                      [this] { return arrived_ >= count_ || open_; });
  }
  // Lets go of held requests whatever the count. Nothing sets open_ back, so later arrivals pass
  // straight through as well.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Does not count as an arrival itself. False means that the minute ran out first.
  bool WaitFor(size_t arrived) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_ >= arrived; });
  }

 private:
  // Guards arrived_ and open_, which the server's handlers and the test thread both use.
  std::mutex mu_;
  std::condition_variable changed_;
  size_t count_;
  size_t arrived_ = 0;
  bool open_ = false;
};

TEST(JsonLog, TwoRunsAtOnceAreToldApart) {
  support::ScriptedServer server;
  // One request from each run. Neither is answered before both are in, so both processes are alive
  // at the same moment.
  Gate gate(2);
  server.Handle([&](const support::SeenRequest&) -> support::Reply {
    gate.Arrive();
    return {200, R"({"code":1,"info":"ok","data":{}})"};
  });
  const std::string token = JsonLogToken(server.Host(), {});
  support::RunResult results[2];
  // Each run writes its own element, and the first is read only after join, so the array needs no
  // lock.
  std::thread first([&] { results[0] = support::RunTool({token, "find", "100|min"}); });
  results[1] = support::RunTool({token, "find", "200|min"});
  first.join();
  const auto a = Records(results[0]);
  const auto b = Records(results[1]);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a.front()["run"], b.front()["run"]);
  // Differing process ids can be demanded only because the runs overlap; a system may give the id
  // of an ended process to a new one.
  EXPECT_NE(a.front()["pid"], b.front()["pid"]);
  EXPECT_EQ(a.front()["argument"], "100|min");
  EXPECT_EQ(b.front()["argument"], "200|min");
  EXPECT_EQ(a.back()["outcome"], "success");
  EXPECT_EQ(b.back()["outcome"], "success");
}

TEST(JsonLog, ABusyBatchAsksTheBackOfficeNothing) {
  CreateFixture f;
  Gate gate(2);  // the first run's request waits until the test opens the gate
  f.server.Handle([&](const support::SeenRequest&) -> support::Reply {
    gate.Arrive();
    return {200, BatchReply(DefaultRule(), MinRange(3))};
  });
  const std::string token = JsonLogToken(f.server.Host(), f.Target());
  support::RunResult holder;
  std::thread first([&] { holder = support::RunTool({token, "create", "B1"}); });
  ASSERT_TRUE(gate.WaitFor(1));  // the first run holds the lock and waits for its reply
  auto busy = support::RunTool({token, "create", "B1"});
  // Counted while the first run is still held, so the single request is that run's own and the
  // busy one sent none.
  EXPECT_EQ(f.server.Requests().size(), 1u);
  gate.Open();
  first.join();
  // The message is compared as JSON text, in which the quotes around the batch id are themselves
  // escaped.
  EXPECT_EQ(busy.out, support::CreateError("批次\\\"B1\\\"正在由另一个进程生成"));
  const auto records = Records(busy);
  // No request, reply or progress record: the run is refused before any of that, and the outcome
  // stands alone.
  ASSERT_EQ(records.size(), 1u) << busy.err;
  EXPECT_EQ(records[0]["outcome"], "error");
  EXPECT_EQ(records[0]["error"], "busy");
  EXPECT_EQ(json::parse(holder.out)["info"], "nolq创建成功");
  // Just the archive is left, so neither run leaves a lock file or batch folder behind.
  EXPECT_EQ(support::NamesIn(f.dir.Folder()), (std::vector<std::string>{"B1.zip"}));
}

TEST(JsonLog, AStopAskedForEndsWithAnInterruptedOutcome) {
  CreateFixture f;
  json rule = DefaultRule();
  // The padding alone puts 31 bytes into each progress record, so 1,048,576 bytes are reached
  // after at most about 33,800 of the 60,000 lines, with work still left to interrupt.
  rule["template"] = "{min} {number} {encode} {minver} padding-padding-padding-padding";
  f.server.Always({200, BatchReply(rule, MinRange(support::UnderWine() ? 400000 : 60000, 100000))});
  support::RunOptions options;
  options.kill_signal = SIGINT;  // the one Wine passes on, as Ctrl-C
  // A megabyte of progress records: the run is making lines.
  options.kill_when = [&](std::string_view err) { return err.size() >= 1024 * 1024; };
  auto r = support::RunTool({JsonLogToken(f.server.Host(), f.Target()), "create", "B1"}, options);
  EXPECT_EQ(r.out, "");
  const auto records = Records(r);
  // At least two, because the last but one record is read below.
  ASSERT_GE(records.size(), 2u) << r.err;
  const json& last = records.back();
  EXPECT_EQ(last["outcome"], "interrupted");
  EXPECT_EQ(last["signal"], support::UnderWine() ? "CTRL_C_EVENT" : "SIGINT");
  // 128 plus 2, the number of SIGINT, by the usual shell convention. The same value is expected
  // under Wine.
  EXPECT_EQ(last["status"], 130);
  // An interrupted run has no `error` member at all, not an empty one.
  EXPECT_FALSE(last.contains("error"));
  EXPECT_EQ(records[records.size() - 2]["kind"], "note");
  EXPECT_EQ(r.status, 130);
  // The half-made batch must be gone: no folder, lock or partial archive stays in the target.
  EXPECT_EQ(support::NamesSettleTo(f.dir.Folder(), {}), std::vector<std::string>{});
}

TEST(JsonLogSlow, ARequestPastTheTimeLimitIsATimeOut) {
  support::ScriptedServer server;
  // The reply itself would be a success, so nothing but its 12-second delay can turn the outcome
  // into an error.
  server.Always({200, R"({"code":1,"info":"ok","data":{}})", std::chrono::milliseconds(12'000)});
  auto r = support::RunTool({JsonLogToken(server.Host(), {}), "find", "100|min"});
  const auto records = Records(r);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["outcome"], "error");
  EXPECT_EQ(records.back()["error"], "timeout") << r.err;
}

}  // namespace
