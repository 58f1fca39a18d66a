#pragma once
// HttpPost: one POST of a ready body, on the host's HTTP client.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Result.h"

namespace platform {

// Posts `body` to `url` with the single header "Content-Type: <content_type>"
// and one overall time limit. Only http and https URLs with an explicit scheme
// are taken; TLS peers are verified; redirects are not followed.
//
// Returns the reply body whatever the HTTP status. When the reply's head arrived
// but its body was cut short (time limit, closed connection), returns what was
// read, without error. A body longer than `max_body` is read no further than
// max_body + 1 bytes, which is returned, without error, so the caller sees it
// was longer. Fails, with the client's own description, only when no reply was
// obtained.
TextResult HttpPost(std::string_view url, std::string_view body, std::string_view content_type,
                    std::chrono::milliseconds timeout, size_t max_body);

// Where the password of the URL's user part stands, as HttpPost reads the URL.
struct UrlPassword {
  size_t at = 0;
  size_t size = 0;  // 0: the URL has no password
};

// nullopt when HttpPost's reading of the URL fails.
std::optional<UrlPassword> FindUrlPassword(std::string_view url);

}  // namespace platform
