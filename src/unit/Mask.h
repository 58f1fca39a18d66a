#pragma once
// Masking secrets in what the log shows: the access token in a reply, the
// password in the host's user part.

#include <string>
#include <string_view>

namespace unit {

// What the log shows in place of a secret.
inline constexpr char kTokenMask[] = "********";

// `text` with every occurrence of `auth` replaced by kTokenMask, in whatever
// spelling a back office echoes it: each character of the token may stand as
// itself, as a percent escape, as a JSON escape ("\/", "\uXXXX", surrogate
// pairs), hex digits in either case, and a blank also as "+". A token shorter
// than 8 characters is masked only where it fills a whole value (a JSON string
// of its own, or a form value after "="), so its letters are not masked inside
// other words. An empty `auth` masks nothing.
std::string MaskToken(std::string_view text, std::string_view auth);

// `url` as the log shows it: within its first `host_size` bytes (the host,
// before the route), everything from "://" (or the start) to the last "@" is
// shown as kTokenMask, so neither the user nor the password appears.
std::string MaskUrl(std::string_view url, size_t host_size);

}  // namespace unit
