#pragma once
// Form posts to the back office and their decoded replies.
//
// Every request reads the launch token through GetConf (a bad token is a fatal
// stop before anything is logged or sent), posts
// "token=<auth>" + fields to host + route, logs the URL, the body with the
// token masked and the reply, and decodes the reply as JSON. Secrets are
// masked in every log line (Mask.h).

#include <string>
#include <string_view>

#include "unit/Json.h"
#include "unit/Mask.h"
#include "unit/Option.h"

namespace unit {

inline constexpr char kQueryRoute[] = "/plugin-nolq/api.coder/query";
inline constexpr char kBatchRoute[] = "/plugin-nolq/api.coder/batch";
inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
// Real replies are kilobytes; a reply beyond this is refused unread.
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// Form encoding: letters, digits and "-_.~" kept, blank as "+", every other
// byte as "%XX" (upper-case hex).
std::string FormEncode(std::string_view value);

// Asks about one code: fields token, code, type.
MapResult QueryCode(const LaunchToken& token, std::string_view code, std::string_view type);

// Asks for a batch's rule and ranges: fields token, batch.
MapResult QueryBatch(const LaunchToken& token, std::string_view batch);

// Posts "token=" + encoded auth + `fields` (ready form text, each field with
// its leading "&") to host + route. Returns the decoded reply; on failure an
// empty Map and the HTTP client's or the JSON reader's error text, or, for a
// reply longer than kMaxReplyBytes, an error naming that limit.
MapResult _post(const LaunchToken& token, std::string_view route, std::string_view fields);

}  // namespace unit

namespace unit {

// Interprets a reply envelope: `code` truncated toward zero to a signed 64-bit
// integer; 1 or more is a grant, which gives its `data` object, taken out of
// `reply` without a copy (Map::TakeMap), which leaves `reply` empty. A refusal
// (below 1, or out of range) gives its `info` text as the error. A `code` that
// is not a number, a refusal without a string `info` and a grant without an
// object `data` give an error saying so.
MapResult TakeGrant(Map& reply);

}  // namespace unit
