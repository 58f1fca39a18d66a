// Replies and settings that a broken proxy, a misrouted request or a bug on the
// back office's side may produce: each gives a clear, bounded answer, exact
// codes and no secret in the log.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/CreateSupport.h"

namespace {

using nlohmann::json;
using support::BatchReply;
using support::CreateError;
using support::CreateFixture;
using support::DefaultRule;
using support::RunTool;
namespace fs = std::filesystem;

constexpr size_t kReplyLimit = size_t{16} << 20;

std::string FindError(const std::string& message) {
  return R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )" + message + "\"}\n";
}

// A reply envelope of exactly `size` bytes: a grant whose data holds one long text.
std::string ReplyOfSize(size_t size) {
  const std::string head = R"({"code":1,"data":{"s":")", tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(Hostile, ReplyLimit) {
  const std::string too_large = FindError("接口回复超过上限16 MiB (16777216字节), 不予读取");
  struct Row {
    const char* name;
    std::string body;
    bool fits;
  } rows[] = {
      {"at the limit", ReplyOfSize(kReplyLimit), true},
      {"a byte past", ReplyOfSize(kReplyLimit + 1), false},
      {"unterminated and far past", R"({"code":1,"data":{"s":")" + std::string(64 << 20, 'x'),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::ScriptedServer server;
    server.Always({200, row.body});
    support::RunOptions options;
    if (!support::UnderWine() && !support::AddressSanitized()) {
      options.memory_limit = 512L << 20;  // the reply read whole took gigabytes
    }
    auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"}, options);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    if (row.fits) {
      const size_t text = kReplyLimit - std::string_view(R"({"code":1,"data":{"s":""}})").size();
      EXPECT_TRUE(r.out == R"({"code":"success","data":{"s":")" + std::string(text, 'x') +
                               R"(","verify":"0002"},"info":"nolq查询成功"})"
                               "\n")
          << r.out.substr(0, 200);
    } else {
      EXPECT_EQ(r.out, too_large);
    }
  }
}

TEST(Hostile, OversizedBatchReplyCreatesNothing) {
  CreateFixture f;
  auto r = f.Create("B1", ReplyOfSize(kReplyLimit + 1));
  EXPECT_EQ(r.out, CreateError("接口回复超过上限16 MiB (16777216字节), 不予读取"));
  EXPECT_TRUE(fs::is_empty(f.dir.path()));
}

// The reader's error quotes only the first 100 bytes of what it last read,
// cut where a UTF-8 sequence begins.
TEST(Hostile, BrokenRepliesGiveShortErrors) {
  const std::string x99(99, 'x');
  std::string e49;
  for (int k = 0; k < 49; ++k) {
    e49 += "é";
  }
  struct Row {
    const char* name;
    std::string body;
    std::string info;
  } rows[] = {
      {"unterminated string", R"({"code":1,"data":{"s":")" + std::string(10 << 20, 'x'),
       "syntax error while parsing value - invalid string: missing closing quote; last read: "
       "'\\\"" +
           x99 + "' (cut: the first 100 of 10485761 bytes)"},
      {"unterminated non-ASCII string", R"({"code":1,"data":{"s":")" + e49 + "ééé",
       "syntax error while parsing value - invalid string: missing closing quote; last read: "
       "'\\\"" +
           e49 + "' (cut: the first 99 of 105 bytes)"},
      {"number overflow", R"({"code":1,"data":{"n":1)" + std::string(1 << 20, '0') + "}}",
       "number overflow parsing '1" + std::string(99, '0') +
           "' (cut: the first 100 of 1048577 bytes)"},
      {"short quote kept whole", R"({"code":1,"data":{"s":"ab)",
       "syntax error while parsing value - invalid string: missing closing quote; last read: "
       "'\\\"ab'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::ScriptedServer server;
    server.Always({200, row.body});
    auto r = RunTool({support::MakeToken(server.Host()), "find", "1|min"});
    const std::string at =
        "parse error at line 1, column " + std::to_string(row.body.size() + 1) + ": ";
    EXPECT_EQ(r.out, FindError((row.info.rfind("syntax", 0) == 0 ? at : "") + row.info));
  }
}

// Integer text keeps its exact value for the rule and ranges; other numbers
// are doubles, truncated toward zero, and outside 64 bits the smallest integer.
TEST(Hostile, ExactRangeNumbers) {
  struct Row {
    const char* name;
    std::string start;  // the JSON text of max's range_start
    std::string max_txt;
  } rows[] = {
      {"2^53 + 1", "9007199254740993", "9007199254740993\n9007199254740994\n9007199254740995\n"},
      {"largest 64-bit", "9223372036854775806",
       "9223372036854775806\n9223372036854775807\n-9223372036854775808\n"},
      {"past 64 bits", "9223372036854775808", ""},
      {"written as a fraction", "9007199254740993.0",
       "9007199254740992\n9007199254740993\n9007199254740994\n"},
      {"with an exponent", "9.007199254740993e15",
       "9007199254740992\n9007199254740993\n9007199254740994\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    json rule = DefaultRule();
    rule["type"] = 2;
    rule["template"] = "{min}|{max}";
    std::string reply = BatchReply(rule, {{"max", {{"range_start", 1}, {"range_number", 3}}},
                                          {"min", {{"range_start", 100}, {"range_number", 1}}}});
    const std::string placeholder = R"("range_start":1})";
    reply.replace(reply.find(placeholder), placeholder.size(),
                  "\"range_start\":" + row.start + "}");
    auto r = f.Create("B1", reply);
    ASSERT_EQ(r.status, 0) << r.err;
    auto archive = support::ReadArchive(f.ArchivePath("B1"));
    ASSERT_TRUE(archive.ok);
    EXPECT_EQ(archive.Content("max.txt"), row.max_txt);
    EXPECT_EQ(archive.Content("min.txt"), "100|0\n");
  }
}

// A refusal that echoes the access token, in the forms a back office may
// write it, is logged with each occurrence masked. (The refusal's text still
// reaches the caller's envelope: the caller gave the token.)
TEST(Hostile, EchoedTokenIsMasked) {
  const std::string forms[] = {
      support::kSecret,              // as sent
      "s3cr%26t%3D%2B+x%2F%C3%A9~",  // form-encoded
      "s3cr&t=+ x\\/\\u00e9~",       // PHP's json_encode
      "s3cr&t=+ x/\\u00e9~",         // slashes left as they are
      "s3cr&t=+ x\\/é~",             // non-ASCII left as it is
  };
  std::vector<std::string> command = support::ToolCommand();
  const std::string program = command.front();
  command.erase(command.begin());
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    support::ScriptedServer server;
    server.Always(
        {200, R"({"code":0,"info":"token )" + form + R"( is not valid","again":")" + form + "\"}"});
    std::vector<std::string> args = command;
    args.insert(args.end(), {support::MakeToken(server.Host()), "find", "1|min"});
    auto r = support::RunProgram(program, args);
    EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  token )", 0),
              0u)
        << r.out;
    auto log = r.LogMessages();
    ASSERT_EQ(log.size(), 3u) << r.err;
    EXPECT_EQ(
        log[2],
        R"(HttpRequestReqs: {"code":0,"info":"token ******** is not valid","again":"********"})");
    for (const std::string& any : forms) {
      EXPECT_EQ(r.err.find(any), std::string::npos) << any;
    }
  }
}

// An earlier item whose name is not UTF-8 is stored without the UTF-8 flag,
// so a standard reader opens the archive; UTF-8 names keep the flag.
TEST(Hostile, NameThatIsNotUtf8) {
  if (support::UnderWine()) {
    GTEST_SKIP() << "Windows names are UTF-16";
  }
  CreateFixture f;
  fs::create_directories(f.dir.path() / "B1");
  support::WriteFile(f.dir.path() / "B1" / "caf\xe9.txt", "latin-1");
  support::WriteFile(f.dir.path() / "B1" / "名.txt", "utf-8");
  json rule = DefaultRule();
  rule["template"] = "{min}";
  auto r = f.Create("B1", BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 1}}}}));
  ASSERT_EQ(r.status, 0) << r.err;
  auto archive = support::ReadArchive(f.ArchivePath("B1"));
  ASSERT_TRUE(archive.ok);
  EXPECT_TRUE(support::UnzipTestPasses(f.ArchivePath("B1")));
  std::map<std::string, unsigned> flags;
  for (const auto& e : archive.entries) {
    flags[e.name] = e.flag_bits & 0x800;
  }
  // Without the flag a reader takes the name as code page 437: 0xE9 is "Θ".
  EXPECT_EQ(archive.Content("caf\u0398.txt"), "latin-1");
  EXPECT_EQ(flags.at("caf\u0398.txt"), 0u);
  EXPECT_EQ(archive.Content("名.txt"), "utf-8");
  EXPECT_EQ(flags.at("名.txt"), 0x800u);
  EXPECT_EQ(flags.at("min.txt"), 0u);
}

// A progress that cannot be used is said once in the log; every line is
// still logged as before (a fraction above 1: every whole-part-th line).
TEST(Hostile, UnusableProgress) {
  struct Row {
    const char* name;
    json progress;
    std::string note;
    size_t lines;
  } rows[] = {
      {"text", "1000", "启动令牌的progress不是数字, 不予使用, 每一行都记录进度", 5},
      {"boolean", true, "启动令牌的progress不是数字, 不予使用, 每一行都记录进度", 5},
      {"zero", 0, "启动令牌的progress (0) 小于1, 不予使用, 每一行都记录进度", 5},
      {"negative", -1, "启动令牌的progress (-1) 小于1, 不予使用, 每一行都记录进度", 5},
      {"fraction", 1.5, "启动令牌的progress (1.5) 不是整数, 小数部分不予使用, 每1行记录一次进度",
       5},
      {"fraction above 2", 2.5,
       "启动令牌的progress (2.5) 不是整数, 小数部分不予使用, 每2行记录一次进度", 3},
      {"usable", 2, "", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CreateFixture f;
    f.server.Always(
        {200, BatchReply(DefaultRule(), {{"min", {{"range_start", 100}, {"range_number", 5}}}})});
    const json token = {{"host", f.server.Host()},
                        {"auth", support::kSecret},
                        {"target", f.Target()},
                        {"progress", row.progress}};
    auto r = RunTool({support::Base64(token.dump()), "create", "B1"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t notes = 0, progress = 0;
    for (const std::string& line : r.LogMessages()) {
      notes += line.find("progress") != std::string::npos;
      progress += line.rfind("创建nolq单行数据 (", 0) == 0;
      if (!row.note.empty() && line.find("progress") != std::string::npos) {
        EXPECT_EQ(line, row.note);
      }
    }
    EXPECT_EQ(notes, row.note.empty() ? 0u : 1u);
    EXPECT_EQ(progress, row.lines);
  }
}

// A host whose placeholders are expanded again inside every URL: past the
// line limit create answers its error before anything is packed, and the
// clean-up leaves only what it leaves after any error.
TEST(Hostile, LineThatMultipliesItself) {
  CreateFixture f;
  std::string host = f.server.Host() + "/";
  for (const auto& [name, times] : {std::pair{"{encurl}", 4}, {"{midurl}", 5}, {"{maxurl}", 6}}) {
    for (int k = 0; k < times; ++k) {
      host += name;
    }
  }
  json rule = DefaultRule();
  std::string tmpl;
  for (int k = 0; k < 40; ++k) {
    tmpl += "{numurl}";
  }
  rule["template"] = tmpl;
  const std::string reply =
      BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 1000000}}}});
  auto r = f.Create("B1", reply, host);
  EXPECT_EQ(r.out, CreateError("第1行nolq数据超过单行上限1 MiB (1048576字节)"));
  EXPECT_EQ(support::NamesIn(f.dir.Folder()), std::vector<std::string>{});

  // Three URLs stay under the limit: the line is made as before.
  rule["template"] = "{numurl}{numurl}{numurl}";
  r = f.Create("B1", BatchReply(rule, {{"min", {{"range_start", 100}, {"range_number", 2}}}}),
               host);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  auto archive = support::ReadArchive(f.ArchivePath("B1"));
  const std::string lines = archive.Content("min.txt");
  EXPECT_GT(lines.size(), 2u * 90000u);
  EXPECT_LT(lines.size(), 2u * 1048576u);
}

}  // namespace
