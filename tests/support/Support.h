#pragma once
// Test support: running the real executable, a scripted back office on
// loopback, temporary folders and launch tokens.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Base64.h"

namespace support {

// The access token every end-to-end test uses: form encoding changes it, and
// it must never show in the tool's output.
inline constexpr char kSecret[] = "s3cr&t=+ x/é~";

// A launch token; `target` is left out when nullopt.
std::string MakeToken(const std::string& host, const std::string& auth = kSecret,
                      const std::optional<std::string>& target = std::nullopt);

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  // Under Wine: the lines of Wine's own that reached standard error (taken
  // out of `err`, which then holds the tool's log alone).
  std::string wine_err;
  // Log lines without their 20-character date prefix.
  std::vector<std::string> LogMessages() const;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to the environment
  std::optional<long> file_size_limit;     // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  std::optional<long> memory_limit;        // RLIMIT_AS in bytes
  std::string working_dir;
  std::optional<std::string> stdin_text;  // standard input (at most 64 KiB); else /dev/null
  // At most this many bytes of standard output / error are read, then the read
  // end is closed as a departed reader's would be; 0 closes it before the start.
  std::optional<size_t> out_limit;
  std::optional<size_t> err_limit;
  // Asked, with the standard error read so far, after each read of the
  // child's output and whenever it is quiet: once it answers true, the child
  // is sent kill_signal. A child that logs as it works cannot run further
  // ahead of its log than its log buffer and a pipe hold, whereas a file it
  // writes from another thread may show its bytes late: ask the log.
  std::function<bool(std::string_view err)> kill_when;
  int kill_signal = 9;  // what kill_when sends: SIGKILL unless a test asks for another
};

// Runs the built nolq-coder with `args` (after the program name). Fails the
// running test when the output holds the access token in any form.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any program; no token check.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The tool under test: NOLQ_TOOL_COMMAND (for example "wine /x/nolq-coder.exe",
// words split at blanks) when set, else the native build.
std::vector<std::string> ToolCommand();
// The tool's executable file, as this host names it.
std::string ToolExecutable();
// Whether the tool under test is the Windows build, run under Wine.
bool UnderWine();
// Whether the tool was built with AddressSanitizer, whose shadow memory no
// address-space limit leaves room for.
bool AddressSanitized();
// A local path as the tool names it: unchanged natively, "Z:" and "\" under Wine.
std::string ToolPath(const std::string& local);
// The separator the tool appends: "/" natively, "\" under Wine.
std::string Sep();
// `text` as it appears inside a JSON string (backslash and quote escaped).
std::string JsonString(const std::string& text);

// Fails the running test when `text` holds kSecret or its form-encoded form.
void ExpectNoSecret(const std::string& text, const std::string& where);

struct SeenRequest {
  std::string path;
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  httplib::Params params;
};

struct Reply {
  Reply(int status_in = 200, std::string body_in = {},
        std::chrono::milliseconds delay_in = std::chrono::milliseconds(0),
        std::string content_type_in = "application/json")
      : status(status_in),
        body(std::move(body_in)),
        delay(delay_in),
        content_type(std::move(content_type_in)) {}
  int status;
  std::string body;
  std::chrono::milliseconds delay;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A back office on 127.0.0.1 with scripted replies; records every request.
class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();

  // Replies with `reply` to every request from now on.
  void Always(Reply reply);
  // Replies through `fn`.
  void Handle(std::function<Reply(const SeenRequest&)> fn);

  std::string Host() const;  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  std::vector<SeenRequest> Requests();
  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<SeenRequest> requests_;
  std::function<Reply(const SeenRequest&)> handler_;
};

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // path() + "/" as text, as a launch token's `target` wants it.
  std::string Folder() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);
std::vector<std::string> Lines(const std::string& text);

}  // namespace support
