#include "unit/Request.h"

#include <chrono>

#include "platform/Http.h"
#include "unit/Log.h"
#include "unit/Option.h"

namespace unit {

namespace {

constexpr std::chrono::milliseconds kRequestTimeLimit{10'000};
constexpr char kUserAgent[] = "nolq-coder/" NOLQ_VERSION;
// How much of a refused, oversized reply the log shows.
constexpr size_t kLoggedExcerpt = 4096;

// The head's parts a reader's error is put behind: for a reply that is not
// the expected "200" its status line, a redirect's target, and an encoding
// the tool did not ask for. Empty when there is nothing to say.
std::string HeadText(const platform::HttpReply& reply) {
  std::string text;
  if (reply.status != 200) {
    text = "HTTP " + std::to_string(reply.status);
    if (!reply.reason.empty()) {
      text += " " + reply.reason;
    }
  }
  if (!reply.location.empty()) {
    text += (text.empty() ? "" : ", ") + std::string("Location: ") + reply.location;
  }
  if (!reply.content_encoding.empty()) {
    text += (text.empty() ? "" : ", ") + std::string("Content-Encoding: ") + reply.content_encoding;
  }
  return text;
}

// The first `size` bytes of `text`, ending before a UTF-8 sequence that
// would be cut.
std::string_view Excerpt(std::string_view text, size_t size) {
  if (text.size() <= size) {
    return text;
  }
  size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace

std::string FormEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

MapResult QueryCode(const LaunchToken& token, std::string_view code, std::string_view type) {
  return _post(token, kQueryRoute, "&code=" + FormEncode(code) + "&type=" + FormEncode(type));
}

MapResult QueryBatch(const LaunchToken& token, std::string_view batch) {
  return _post(token, kBatchRoute, "&batch=" + FormEncode(batch));
}

MapResult _post(const LaunchToken& token, std::string_view route, std::string_view fields) {
  const Conf& conf = GetConf(token);
  std::string body = "token=" + FormEncode(conf.auth);
  body.append(fields);
  std::string url = conf.host + std::string(route);

  const std::string shown = MaskUrl(url, conf.host.size());
  LogRequest(shown, "token=" + std::string(kTokenMask) + std::string(fields));

  const auto sent = std::chrono::steady_clock::now();
  auto [reply, err] = platform::HttpPost(
      {url, body, kFormContentType, kUserAgent, kRequestTimeLimit, kMaxReplyBytes});
  // Only the time limit ends a request this late, whatever the client's words.
  const bool timed_out = std::chrono::steady_clock::now() - sent >= kRequestTimeLimit;
  if (err) {
    NoteErrorKind(timed_out ? ErrorKind::kTimeout : ErrorKind::kUnreachable);
    // The client's text may quote the URL.
    std::string text = *err;
    for (size_t at = text.find(url); at != std::string::npos;
         at = text.find(url, at + shown.size())) {
      text.replace(at, url.size(), shown);
    }
    return Fail<Map>(EmptyMap(), text);
  }
  if (reply.body.size() > kMaxReplyBytes) {
    NoteErrorKind(ErrorKind::kBadReply);
    // Masked whole before it is cut, so no spelling of the token straddles the cut.
    const std::string masked = MaskToken(reply.body, conf.auth);
    const std::string_view excerpt = Excerpt(masked, kLoggedExcerpt);
    LogReply(std::string(excerpt) + " (cut: the first " + std::to_string(excerpt.size()) +
             " bytes of a reply over " + std::to_string(kMaxReplyBytes) + " bytes)");
    return Fail<Map>(EmptyMap(), "接口回复超过上限" + std::to_string(kMaxReplyBytes >> 20) +
                                     " MiB (" + std::to_string(kMaxReplyBytes) + "字节), 不予读取");
  }
  LogReply(MaskToken(reply.body, conf.auth));
  auto decoded = JsonDecode(reply.body);
  if (decoded.error) {
    // A reply cut short by the time limit is read as what it is, a time-out.
    NoteErrorKind(timed_out ? ErrorKind::kTimeout : ErrorKind::kBadReply);
    if (const std::string head = HeadText(reply); !head.empty()) {
      *decoded.error = head + ": " + *decoded.error;
    }
  }
  return decoded;
}

}  // namespace unit

namespace unit {

MapResult TakeGrant(Map& reply) {
  auto code = reply.find("code");
  std::optional<double> number = code == reply.end() ? std::nullopt : code->second.AsNumber();
  if (!number) {
    NoteErrorKind(ErrorKind::kBadReply);
    return Fail<Map>(EmptyMap(), "接口返回的code不是数字");
  }
  auto verdict = TruncateToInt64(*number);
  if (!verdict || *verdict < 1) {
    auto info = reply.find("info");
    if (info == reply.end() || !info->second.AsText()) {
      NoteErrorKind(ErrorKind::kBadReply);
      return Fail<Map>(EmptyMap(), "接口拒绝了请求, 但没有给出文字原因(info)");
    }
    NoteErrorKind(ErrorKind::kRefused);
    return Fail<Map>(EmptyMap(), std::string(*info->second.AsText()));
  }
  auto data = reply.find("data");
  if (data == reply.end() || !data->second.AsMap()) {
    NoteErrorKind(ErrorKind::kBadReply);
    return Fail<Map>(EmptyMap(), "接口返回的data不是对象");
  }
  return Ok(reply.TakeMap("data"));
}

}  // namespace unit
