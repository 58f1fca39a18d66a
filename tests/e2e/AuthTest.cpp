// Credentials in `host`: sent as Basic authentication by both builds, and
// never printed on a label or in the log.

#include <gtest/gtest.h>

#include "support/BackofficeProcess.h"
#include "support/CreateSupport.h"

namespace {

using support::RunTool;

// Every scan URL made from a host with a user part: the labels carry the
// address without it, the log shows none of it, and the request still
// carries it as Basic credentials, decoded as the URL spells them.
TEST(Auth, UserPartReachesNeitherLabelNorLog) {
  struct Row {
    const char* name;
    std::string user_part;             // as written in host, "@" included
    std::string prefix;                // path after the port
    std::vector<std::string> secrets;  // what must show nowhere
    std::string basic;                 // the credentials the back office receives
  } rows[] = {
      {"user and password",
       "opsuser:S3cretPass@",
       "",
       {"opsuser", "S3cretPass"},
       "opsuser:S3cretPass"},
      {"percent-encoded",
       "ops2:p%40ss%3Aw%2Frd%25x@",
       "",
       {"ops2", "p%40ss", "p@ss", "w%2Frd"},
       "ops2:p@ss:w/rd%x"},
      {"colon inside the password", "ops3:pa:ss:Wd@", "", {"ops3", "pa:ss"}, "ops3:pa:ss:Wd"},
      {"user without password", "lonelyuser@", "", {"lonelyuser"}, "lonelyuser:"},
      {"with a path prefix",
       "ops4:Pfx-Secret@",
       "/shop/api",
       {"ops4", "Pfx-Secret"},
       "ops4:Pfx-Secret"},
  };
  nlohmann::json rule = support::DefaultRule();
  rule["template"] = "{min}|{numurl}|{encurl}|{midurl}|{maxurl}";
  const nlohmann::json range = {{"max", {{"range_start", 70}, {"range_number", 1}}},
                                {"mid", {{"range_start", 500}, {"range_number", 1}}},
                                {"min", {{"range_start", 100}, {"range_number", 3}}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::CreateFixture f;
    const std::string address = "127.0.0.1:" + std::to_string(f.server.port());
    const std::string host = "http://" + row.user_part + address + row.prefix;
    auto r = f.Create("B1", support::BatchReply(rule, range), host);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("nolq创建成功"), std::string::npos) << r.out << r.err;
    auto files = support::ArchiveContents(f.ArchivePath("B1"));
    std::string min;
    for (const auto& [name, content] : files) {
      if (name.size() >= 7 && name.compare(name.size() - 7, 7, "min.txt") == 0) {
        min = content;
      }
    }
    ASSERT_FALSE(min.empty()) << "no min.txt in the archive";
    EXPECT_NE(min.find("|http://" + address + row.prefix + "/n/"), std::string::npos) << min;
    for (const auto& [name, content] : files) {
      for (const std::string& secret : row.secrets) {
        EXPECT_EQ(content.find(secret), std::string::npos) << name << " holds " << secret;
      }
    }
    for (const std::string& secret : row.secrets) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << "the log holds " << secret;
      EXPECT_EQ(r.out.find(secret), std::string::npos) << "the envelope holds " << secret;
    }
    EXPECT_EQ(r.LogMessages().front(), "HttpRequestHead: http://********@" + address + row.prefix +
                                           "/plugin-nolq/api.coder/batch");
    auto seen = f.server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, row.prefix + "/plugin-nolq/api.coder/batch");
    auto auth = seen[0].headers.find("Authorization");
    ASSERT_NE(auth, seen[0].headers.end());
    EXPECT_EQ(auth->second, "Basic " + support::Base64(row.basic));
  }
}

// An unencoded "@" inside the user part is refused alike by both builds (the
// host would otherwise be read from the password), and nothing of it is logged.
TEST(Auth, UnencodedAtInThePasswordIsRefusedAndMasked) {
  support::ScriptedServer server;
  const std::string host = "http://user:S3cret@PW@127.0.0.1:" + std::to_string(server.port());
  auto r = RunTool({support::MakeToken(host), "find", "1|min"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )", 0), 0u)
      << r.out;
  for (const char* secret : {"S3cret", "@PW@"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
  }
  EXPECT_TRUE(server.Requests().empty());
}

// A back office behind Basic authentication: the credentials from `host`
// pass; without them, the 401 page's status line leads the error.
TEST(Auth, BasicAuthenticationPassesA401Wall) {
  support::BackofficeProcess office({"--auth", "ops:p@ss:wörd"});
  ASSERT_TRUE(office.ok()) << office.error();
  const std::string address = "127.0.0.1:" + std::to_string(office.port());
  const std::string token = support::BackofficeProcess::Token();

  auto r = RunTool({support::MakeToken("http://ops:p%40ss:w%C3%B6rd@" + address, token), "find",
                    "100000000001|min"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nolq查询成功"), std::string::npos) << r.out << r.err;

  r = RunTool({support::MakeToken("http://" + address, token), "find", "100000000001|min"});
  EXPECT_EQ(r.out.rfind(R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  HTTP 401 )", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(": parse error"), std::string::npos) << r.out;
}

}  // namespace
