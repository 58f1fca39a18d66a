#pragma once
// The user part of the back office's base URL ("user:password@" after
// "scheme://"): where it stands, and the address without it.

#include <cstddef>
#include <string>
#include <string_view>

namespace unit {

struct UserPart {
  size_t at = 0;    // the first byte after "://" (0 without a scheme)
  size_t size = 0;  // through the "@" that ends it; 0: there is none
};

// As the HTTP clients read `url`: the authority runs from "://" to the first
// "/", "?" or "#", and its user part to the last "@" inside it.
UserPart FindUserPart(std::string_view url);

// `url` without its user part: scheme, host, port and path as written.
std::string WithoutUserPart(std::string_view url);

// The part of `url` a log line may not show: from "://" (or the start) to
// the last "@" anywhere in it. Wider than FindUserPart, so a password
// holding an unencoded "/", "?" or "#" is covered too, whether or not a
// client reads such a URL.
UserPart LoggedUserPart(std::string_view url);

}  // namespace unit
