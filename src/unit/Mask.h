#pragma once
// Masking secrets in what the log shows: the access token in a reply, the
// password in the host's user part.

#include <string>
#include <string_view>

namespace unit {

// What the log shows in place of a secret.
inline constexpr char kTokenMask[] = "********";

// `text` with every occurrence of `auth` replaced by kTokenMask, in each form
// a back office may echo it: as sent, form-encoded, and JSON-escaped as common
// writers escape it ("/" as "\/" or not, non-ASCII as "\uXXXX" or not). An
// empty `auth` masks nothing.
std::string MaskToken(std::string_view text, std::string_view auth);

// `url` as the log shows it. The password of its user part, as the HTTP client
// reads the URL, is masked; when the client cannot read the URL at all,
// everything from "://" (or the start) to the last "@" within its first
// `host_size` bytes, the part before the route, is masked.
std::string MaskUrl(std::string_view url, size_t host_size);

}  // namespace unit
