#pragma once
// HttpPost: one POST of a ready body, on the host's HTTP client.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "Result.h"

namespace platform {

// What came back: the status line's parts, the two headers an error text
// names, and the body.
struct HttpReply {
  int status = 0;
  std::string reason;            // the status line's text; empty over HTTP/2
  std::string location;          // the Location header, when there is one
  std::string content_encoding;  // the Content-Encoding header, when there is one
  std::string body;
};

struct HttpRequest {
  std::string_view url;
  std::string_view body;
  std::string_view content_type;  // sent as the one "Content-Type" header
  std::string_view user_agent;
  std::chrono::milliseconds timeout;  // for the whole exchange
  size_t max_body = 0;
};

// Posts the request. Only http and https URLs with an explicit scheme are
// taken; TLS peers are verified against the system's store; redirects are not
// followed; no proxy is used, whatever the environment or the system's
// settings say. A user part in the URL ("user:password@", percent-decoded) is
// sent as Basic credentials; an unencoded "@" inside it makes the URL bad.
//
// Returns the reply whatever the HTTP status. When the reply's head arrived
// but its body was cut short (time limit, closed connection), returns what was
// read, without error. A body longer than `max_body` is read no further than
// max_body + 1 bytes, which is returned, without error, so the caller sees it
// was longer. Fails, with the client's own description (for a TLS failure its
// cause), only when no reply head was obtained within the time limit.
Result<HttpReply> HttpPost(const HttpRequest& request);

}  // namespace platform
