#include "support/Support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>

extern char** environ;

namespace support {

namespace {

std::string FormEncodeForTest(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string JsonQuote(const std::string& s) { return "\"" + JsonString(s) + "\""; }

}  // namespace

std::string MakeToken(const std::string& host, const std::string& auth,
                      const std::optional<std::string>& target) {
  std::string json = "{\"host\":" + JsonQuote(host) + ",\"auth\":" + JsonQuote(auth);
  if (target) {
    json += ",\"target\":" + JsonQuote(*target);
  }
  return Base64(json + "}");
}

std::vector<std::string> RunResult::LogMessages() const {
  std::vector<std::string> out;
  for (const std::string& line : Lines(err)) {
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return out;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  // Pipes, not files: a file-size limit given to the child must not cut its output.
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // Everything the child needs is made before fork: between fork and exec a
  // threaded process may only make async-signal-safe calls (no allocation).
  std::vector<std::string> storage;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::map<std::string, std::string> env_map;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    env_map[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    env_map[k] = v;
  }
  for (const auto& [k, v] : env_map) {
    storage.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (std::string& kv : storage) {
    envp.push_back(kv.data());
  }
  envp.push_back(nullptr);
  rlimit limit{};
  if (options.file_size_limit) {
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.file_size_limit);
  }
  rlimit memory{};
  if (options.memory_limit) {
    memory.rlim_cur = memory.rlim_max = static_cast<rlim_t>(*options.memory_limit);
  }
  // Standard input waits in a pipe whose writer is closed before the child
  // starts, so the child reads it whole and then the end.
  int in_pipe[2] = {-1, -1};
  if (options.stdin_text) {
    if (options.stdin_text->size() > 65536 || pipe2(in_pipe, O_CLOEXEC) != 0 ||
        write(in_pipe[1], options.stdin_text->data(), options.stdin_text->size()) !=
            static_cast<ssize_t>(options.stdin_text->size())) {
      ADD_FAILURE() << "cannot prepare standard input";
      return {};
    }
    close(in_pipe[1]);
  }
  // Read ends closed here, after every descriptor is made, so none takes their number.
  const std::optional<size_t> limits[2] = {options.out_limit, options.err_limit};
  int* read_ends[2] = {&out_pipe[0], &err_pipe[0]};
  for (int k = 0; k < 2; ++k) {
    if (limits[k] == size_t{0}) {
      close(*read_ends[k]);
      *read_ends[k] = -1;
    }
  }
  const char* workdir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;

  pid_t pid = fork();
  if (pid == 0) {
    int in = in_pipe[0] >= 0 ? in_pipe[0] : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (out_pipe[0] >= 0) {
      close(out_pipe[0]);
    }
    if (err_pipe[0] >= 0) {
      close(err_pipe[0]);
    }
    // SIGPIPE at its default whatever this process inherited: the tool must ignore it itself.
    sigaction(SIGPIPE, &default_action, nullptr);
    if (options.file_size_limit) {
      sigaction(SIGXFSZ, &ignore, nullptr);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.memory_limit) {
      setrlimit(RLIMIT_AS, &memory);
    }
    if (workdir && chdir(workdir) != 0) {
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (in_pipe[0] >= 0) {
    close(in_pipe[0]);
  }
  RunResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  char buf[65536];
  int status = 0;
  bool exited = false, killed = false;
  // Helpers the child starts (Wine's server) may inherit the pipes and keep
  // them open: the end is the child's exit, then whatever is left is drained.
  while (!exited) {
    if (!killed && options.kill_when && options.kill_when(r.err)) {
      ::kill(pid, options.kill_signal);
      killed = true;
    }
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (exited) {
      fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
      fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    } else if (poll(fds, 2, 20) <= 0) {
      continue;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (!exited && !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))) {
        continue;
      }
      for (;;) {
        size_t want = sizeof buf;
        if (limits[k]) {
          want = std::min(want, *limits[k] - sinks[k]->size());
        }
        ssize_t n = read(fds[k].fd, buf, want);
        if (n > 0) {
          sinks[k]->append(buf, static_cast<size_t>(n));
          if (limits[k] && sinks[k]->size() == *limits[k]) {
            close(fds[k].fd);
            fds[k].fd = -1;
            break;
          }
          if (!exited) {
            break;
          }
          continue;
        }
        if (n == 0) {
          close(fds[k].fd);
          fds[k].fd = -1;
        }
        break;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) {
      close(fd.fd);
    }
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void ExpectNoSecret(const std::string& text, const std::string& where) {
  EXPECT_EQ(text.find(kSecret), std::string::npos) << "access token in " << where;
  EXPECT_EQ(text.find(FormEncodeForTest(kSecret)), std::string::npos)
      << "encoded access token in " << where;
}

bool AddressSanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

std::vector<std::string> ToolCommand() {
  const char* command = std::getenv("NOLQ_TOOL_COMMAND");
  if (!command || !*command) {
    return {NOLQ_TOOL};
  }
  std::vector<std::string> words;
  std::stringstream ss(command);
  for (std::string w; ss >> w;) {
    words.push_back(w);
  }
  return words;
}

std::string ToolExecutable() { return ToolCommand().back(); }

bool UnderWine() { return ToolCommand().front().find("wine") != std::string::npos; }

std::string ToolPath(const std::string& local) {
  if (!UnderWine()) {
    return local;
  }
  std::string out = "Z:" + local;
  for (char& c : out) {
    if (c == '/') {
      c = '\\';
    }
  }
  return out;
}

std::string Sep() { return UnderWine() ? "\\" : "/"; }

std::string JsonString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> command = ToolCommand();
  std::string program = command.front();
  if (program.find('/') == std::string::npos) {
    program = "/usr/bin/" + program;
  }
  std::vector<std::string> all(command.begin() + 1, command.end());
  all.insert(all.end(), args.begin(), args.end());
  RunOptions run = options;
  if (UnderWine() && !run.env.count("WINEDEBUG")) {
    // Wine's own diagnostics would mix into the tool's log; NOLQ_TEST_WINEDEBUG
    // asks for some while a Wine-only failure is traced (they are set aside).
    const char* traced = std::getenv("NOLQ_TEST_WINEDEBUG");
    run.env["WINEDEBUG"] = traced != nullptr ? traced : "-all";
  }
  // Wine's own lines on standard error, in their known forms only: never
  // anything the tool could write (its lines start with the date).
  static const std::regex kWineLine(
      R"(^(wine: |wine client error:|[0-9]+: sendmsg: |[0-9a-f]{4}:(err|fixme|warn|trace):).*)");
  auto set_wine_aside = [](RunResult& r) {
    std::string kept;
    for (const std::string& line : Lines(r.err)) {
      (std::regex_match(line, kWineLine) ? r.wine_err : kept) += line + "\n";
    }
    if (!r.wine_err.empty()) {
      if (!r.err.empty() && r.err.back() != '\n' && !kept.empty()) {
        kept.pop_back();  // the last line was not ended
      }
      r.err = kept;
      std::cerr << "*** Wine's own lines, set aside from the tool's log:\n" << r.wine_err;
    }
  };
  RunResult r = RunProgram(program, all, run);
  if (UnderWine()) {
    set_wine_aside(r);
  }
  // Seen on loaded machines only, both Wine's doing: a Windows program that
  // Wine ends (status 1, once 66) before any of its code runs, although every
  // run of the tool writes its envelope or, before any stop, its reason; and
  // Wine's server ending the process with SIGKILL as it exits, which nothing
  // in the tool or the tests sends unasked. Such a run is tried again, at
  // most twice.
  auto ended_by_wine = [&](const RunResult& run) {
    return UnderWine() && !options.kill_when &&
           ((run.status != 0 && run.out.empty() && run.err.empty()) || run.status == 128 + SIGKILL);
  };
  for (int retry = 0; retry < 2 && ended_by_wine(r); ++retry) {
    std::cerr << "*** Wine ended the tool with status " << r.status
              << (r.status == 128 + SIGKILL ? ", a SIGKILL nobody sent"
                                            : " before it wrote anything")
              << "; once more\n";
    r = RunProgram(program, all, run);
    set_wine_aside(r);
  }
  ExpectNoSecret(r.out, "standard output");
  ExpectNoSecret(r.err, "standard error");
  return r;
}

ScriptedServer::ScriptedServer() {
  handler_ = [](const SeenRequest&) { return Reply{200, R"({"code":0,"info":"no script"})"}; };
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen{req.path, req.body, req.get_header_value("Content-Type"), req.headers,
                     req.params};
    std::function<Reply(const SeenRequest&)> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(seen);
      handler = handler_;
    }
    Reply reply = handler(seen);
    if (reply.delay.count() > 0) {
      std::this_thread::sleep_for(reply.delay);
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
      res.set_header(name.c_str(), value);
    }
    res.set_content(reply.body, reply.content_type.c_str());
  };
  server_.Post(".*", serve);
  server_.Get(".*", serve);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ScriptedServer::~ScriptedServer() {
  server_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void ScriptedServer::Always(Reply reply) {
  Handle([reply](const SeenRequest&) { return reply; });
}

void ScriptedServer::Handle(std::function<Reply(const SeenRequest&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(fn);
}

std::string ScriptedServer::Host() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> ScriptedServer::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

TempDir::TempDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  auto base = std::filesystem::temp_directory_path();
  do {
    path_ =
        base / ("nolq-test-" + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000000));
  } while (!std::filesystem::create_directory(path_));
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders left by a test removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace support
