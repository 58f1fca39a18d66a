// Over HTTPS, against the sample back office serving TLS with certificates
// of a test authority made here. The authority is trusted for the tool under
// test only: natively in a private mount namespace where the test's bundle
// stands in for the system's (libcurl's default bundle path); under Wine in
// the test prefix's LocalMachine Root store (Wine's certutil does nothing).

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "support/BackofficeProcess.h"
#include "support/Support.h"

namespace {

using support::RunResult;

// Debian's libcurl reads this bundle by default.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// A test authority, a second one nobody trusts, and server certificates:
// good (localhost), from the untrusted authority, for another name, expired.
// Each run's authorities have names of their own (64 random bits; a process id
// comes round again): under Wine every test adds its authority to the
// prefix's one Root store, where a namesake from another test, running or
// past, was taken as the issuer and its signature failed.
// The trusted authority signs with RSA: Wine 8 checks an ECDSA signature in a
// chain as r and s joined unpadded, so one whose r or s is shorter than the
// key (about 1 in 128) fails ("TLS failure ... (12157)"); an RSA signature
// always has the key's length.
constexpr char kMakeCertificates[] = R"(set -e
run=$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
authority() {
  "${2:-key}" "$1"
  openssl req -x509 -new -key "$1.key" -out "$1.crt" -days 3 -subj "/CN=nolq test $1 $run" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
request() {
  key "$1"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" \
    -addext "subjectAltName=$3" -addext extendedKeyUsage=serverAuth
}
authority ca rsa_key
authority stranger
request good localhost DNS:localhost
request untrusted localhost DNS:localhost
request wrongname wrong.example DNS:wrong.example
request expired localhost DNS:localhost
mkdir db && : > db/index && echo 01 > db/serial
cat > ca.cnf <<'EOF'
[ca]
default_ca = test
[test]
database = db/index
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
EOF
sign() {
  openssl ca -batch -notext -config ca.cnf -cert "$2.crt" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.crt" "${@:3}" 2>/dev/null
}
sign good ca -days 3
sign untrusted stranger -days 3
sign wrongname ca -days 3
sign expired ca -startdate 20200101000000Z -enddate 20200201000000Z
openssl x509 -in ca.crt -outform DER -out ca.der
)";

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = support::RunProgram("/bin/bash", {"-c", kMakeCertificates}, Options());
    if (made.status != 0) {
      GTEST_SKIP() << "SKIPPED LOUDLY: openssl could not make the test certificates: " << made.err;
    }
    if (support::UnderWine()) {
      // The helper sits beside the tool in the Windows build.
      const std::filesystem::path helper =
          std::filesystem::path(support::ToolExecutable()).parent_path() / "nolq-trust-ca.exe";
      if (!std::filesystem::exists(helper)) {
        GTEST_SKIP() << "SKIPPED LOUDLY: " << helper << " is missing; the test authority cannot be "
                     << "trusted in the Wine prefix";
      }
      auto trusted = support::RunProgram(
          support::ToolCommand().front(),
          {helper.string(), support::ToolPath((dir_.path() / "ca.der").string())});
      if (trusted.status != 0) {
        GTEST_SKIP() << "SKIPPED LOUDLY: the test authority could not be added to the Wine "
                     << "prefix's Root store: " << trusted.out << trusted.err;
      }
    } else {
      auto probe = support::RunProgram("/usr/bin/unshare",
                                       {"-m", "--", "/bin/sh", "-c", "mount --bind \"$0\" \"$1\"",
                                        (dir_.path() / "ca.crt").string(), kSystemBundle});
      if (probe.status != 0) {
        GTEST_SKIP() << "SKIPPED LOUDLY: no private mount namespace (unshare -m needs root): "
                     << probe.err;
      }
    }
  }

  support::RunOptions Options() const {
    support::RunOptions options;
    options.working_dir = dir_.path().string();
    return options;
  }

  // A back office serving TLS with the named certificate.
  std::unique_ptr<support::BackofficeProcess> Serve(const std::string& cert,
                                                    std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--cert", (dir_.path() / (cert + ".crt")).string(), "--key",
                                     (dir_.path() / (cert + ".key")).string()};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<support::BackofficeProcess>(args);
  }

  // The tool, trusting the test authority alone.
  RunResult Run(const std::string& host, const std::string& code) {
    const std::vector<std::string> args = {
        support::MakeToken(host, support::BackofficeProcess::Token()), "find", code};
    if (support::UnderWine()) {
      return support::RunTool(args);
    }
    std::vector<std::string> all = {"-m",
                                    "--",
                                    "/bin/sh",
                                    "-c",
                                    "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                    (dir_.path() / "ca.crt").string(),
                                    kSystemBundle,
                                    support::ToolExecutable()};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = support::RunProgram("/usr/bin/unshare", all);
    support::ExpectNoSecret(r.out + r.err, "the tool's output");
    return r;
  }

  support::TempDir dir_;
};

std::string Host(const support::BackofficeProcess& office, const std::string& rest = "") {
  return "https://localhost:" + std::to_string(office.port()) + rest;
}

constexpr char kFindError[] = R"({"code":"error","data":{},"info":"nolq查询失败, 原因:  )";

TEST_F(Https, FindSucceeds) {
  auto office = Serve("good");
  ASSERT_TRUE(office->ok()) << office->error();
  auto r = Run(Host(*office), "100000000001|min");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(R"({"code":"success","data":{"batch":"B2026A")"), 0u) << r.out << r.err;
}

// Each refused certificate says why, in each client's words. Under Wine
// (8.0) WinHTTP works the cause out (its trace shows "cert verify failed:
// 12045") but returns 12157 for all of them and makes no secure-failure
// callback, so there the text can only say that TLS failed; on Windows the
// callback's flags name the cause.
TEST_F(Https, RefusedCertificatesNameTheirCause) {
  struct Row {
    const char* cert;
    const char* native_cause;
  } rows[] = {
      {"untrusted", "unable to get local issuer certificate"},
      {"wrongname", "subject name matches target host name 'localhost'"},
      {"expired", "certificate has expired"},
  };
  if (support::UnderWine()) {
    std::cerr << "NOTE: under Wine only \"TLS failure\" is checked: Wine reports no cause\n";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cert);
    auto office = Serve(row.cert);
    ASSERT_TRUE(office->ok()) << office->error();
    auto r = Run(Host(*office), "100000000001|min");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kFindError, 0), 0u) << r.out;
    const char* cause = support::UnderWine() ? "TLS failure" : row.native_cause;
    EXPECT_NE(r.out.find(cause), std::string::npos) << r.out;
  }
}

TEST_F(Https, BasicAuthentication) {
  auto office = Serve("good", {"--auth", "ops:S3cret"});
  ASSERT_TRUE(office->ok()) << office->error();
  const std::string with = "https://ops:S3cret@localhost:" + std::to_string(office->port());
  auto r = Run(with, "100000000001|min");
  EXPECT_EQ(r.out.find(R"({"code":"success")"), 0u) << r.out << r.err;
  EXPECT_EQ(r.err.find("S3cret"), std::string::npos) << r.err;
  r = Run(Host(*office), "100000000001|min");
  EXPECT_EQ(r.out.rfind(std::string(kFindError) + "HTTP 401 ", 0), 0u) << r.out;
}

// A redirect is not followed but named; a web server's error page names its status.
TEST_F(Https, RedirectAndErrorPage) {
  auto office = Serve("good");
  ASSERT_TRUE(office->ok()) << office->error();
  const std::string port = std::to_string(office->port());
  auto r = Run(Host(*office, "/moved"), "100000000001|min");
  EXPECT_EQ(r.out.rfind(std::string(kFindError) +
                            "HTTP 301 Moved Permanently, Location: https://127.0.0.1:" + port +
                            "/plugin-nolq/api.coder/query: parse error at line 1",
                        0),
            0u)
      << r.out;
  r = Run(Host(*office, "/bad-gateway"), "100000000001|min");
  EXPECT_EQ(r.out.rfind(std::string(kFindError) + "HTTP 502 Bad Gateway: parse error at line 1", 0),
            0u)
      << r.out;
}

}  // namespace
