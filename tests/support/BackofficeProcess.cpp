/*
 * Forks and runs the sample server with its standard output on a pipe, then takes the port from
 * its first line. On failure the constructor leaves the port at 0 and sets an error text; the
 * destructor ends whatever child was started.
 */
#include "support/BackofficeProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

namespace support {

BackofficeProcess::BackofficeProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all = {NOLQ_BACKOFFICE, "--data",
                                  NOLQ_SOURCE_DIR "/tools/backoffice/sample.json"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, a child that died early would bring no end of file, and the
  // loop would run its full 60 seconds.
  close(out[1]);
  // The first line, read as it comes, within a bound that a loaded machine meets.
  std::string line;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      continue;
    }
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const size_t colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    error_ = "the back office did not start: \"" + line + "\"";
    return;
  }
  port_ = std::atoi(line.c_str() + colon + 1);
}

BackofficeProcess::~BackofficeProcess() {
  // Given a pid of -1, kill would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string BackofficeProcess::Token() {
  std::ifstream in(NOLQ_SOURCE_DIR "/tools/backoffice/sample.json");
  return nlohmann::json::parse(in).value("token", "");
}

}  // namespace support
