#pragma once
// The sample back office (tools/backoffice) run as a process of its own, for
// the modes an in-process server cannot play: TLS, Basic authentication,
// redirect and error pages, reply heads that never end.

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

class BackofficeProcess {
 public:
  // Starts nolq-backoffice with the sample data and `args`; waits (bounded)
  // for its "listening on" line. On failure, ok() is false and error() says why.
  explicit BackofficeProcess(const std::vector<std::string>& args);
  ~BackofficeProcess();
  BackofficeProcess(const BackofficeProcess&) = delete;
  BackofficeProcess& operator=(const BackofficeProcess&) = delete;

  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // The sample data's access token.
  static std::string Token();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace support
