/*
 * Turns the first program argument, or standard input, into settings, and answers small questions
 * about paths and arguments. TakeLaunchToken only collects text; nothing is decoded until GetConf
 * or PeekConf runs Decode, which goes through DecodeBase64, JsonDecode and the field checks of
 * ParseToken. The result is kept in the token's mutable `decoded`, so both functions share one
 * cache and hand out a reference or pointer into it, valid only while that token lives. A failure
 * is not cached: PeekConf reports it as nullptr, and a later GetConf decodes again to stop with
 * the message.
 */
#include "unit/Option.h"

#include <limits>

#include "platform/Platform.h"
#include "unit/Json.h"
#include "unit/Log.h"

namespace unit {

namespace {

constexpr char kTokenBase64Error[] = "解析 TOKEN#BASE64 失败";
constexpr char kTokenJsonError[] = "解析 TOKEN#JSON 失败";
constexpr char kHostError[] = "解析 HOST#VALUE 失败";
constexpr char kAuthError[] = "解析 AUTH#VALUE 失败";
constexpr char kStdinError[] = "读取 TOKEN#STDIN 失败";
constexpr char kStdinAwaited[] =
    "等待从标准输入读取启动令牌 (Base64, 以文件结束符结束: Ctrl-D, Windows上Ctrl-Z回车)";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

// The progress step, and the log line that says why a given value is not
// used as it stands (empty when it is, or when none is given).
std::int64_t ProgressStep(const Map& map, std::string& note) {
  constexpr char kEveryLine[] = ", 不予使用, 每一行都记录进度";
  auto it = map.find("progress");
  if (it == map.end()) {
    return 1;
  }
  std::optional<double> d = it->second.AsNumber();
  if (!d) {
    note = std::string("启动令牌的progress不是数字") + kEveryLine;
    return 1;
  }
  auto n = TruncateToInt64(*d);
  // Has to come before the test for values below 1, which also takes a missing n as too small;
  // here a missing n means a positive number beyond 64 bits.
  if (!n && *d > 0) {
    return std::numeric_limits<std::int64_t>::max();  // too large for any batch: the last line
  }
  std::string shown;
  AppendNumber(shown, *d);
  if (!n || *n < 1) {
    note = "启动令牌的progress (" + shown + ") 小于1" + kEveryLine;
    return 1;
  }
  // 2.7 gives n = 2, which differs from 2.7, so the note is written and the step is 2; 0.5 gives n
  // = 0 and has already left with step 1.
  if (static_cast<double>(*n) != *d) {
    note = "启动令牌的progress (" + shown + ") 不是整数, 小数部分不予使用, 每" +
           std::to_string(*n) + "行记录一次进度";
  }
  return *n;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') {
      clean.push_back(c);
    }
  }
  // The length is checked after the line breaks are gone, so wrapped text passes. Empty text
  // passes too and gives an empty string, not nullopt.
  if (clean.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t g = 0; g < clean.size(); g += 4) {
    bool last = g + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[g + k];
      if (c == '=') {
        // Padding only closes the last group, and only its last one or two places.
        if (!last || k < 2) {
          return std::nullopt;
        }
        v[k] = 0;
        ++pad;
        continue;
      }
      // Data behind padding, as in "TQ=A", is refused.
      if (pad > 0) {
        return std::nullopt;
      }
      v[k] = Base64Value(c);
      if (v[k] < 0) {
        return std::nullopt;
      }
    }
    // Four 6-bit values make 24 bits, cut into three bytes. "TQ==" gives 19, 16, 0, 0, thus
    // 0x4D0000; with pad at 2 only the first byte, "M", is written.
    unsigned bits =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) {
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    }
    if (pad < 1) {
      out.push_back(static_cast<char>(bits & 0xFF));
    }
  }
  return out;
}

// The checks run in a fixed order, so a token with several defects reports the first of Base64,
// JSON, host and auth. Unusable optional fields fall back to defaults instead of failing.
Result<Conf> ParseToken(std::string_view token, std::string_view default_target) {
  auto bytes = DecodeBase64(token);
  if (!bytes) {
    return Fail<Conf>({}, kTokenBase64Error);
  }
  auto [map, err] = JsonDecode(*bytes);
  if (err) {
    return Fail<Conf>({}, kTokenJsonError);
  }
  Conf conf;
  auto host = map.find("host");
  if (host == map.end() || !host->second.AsText()) {
    return Fail<Conf>({}, kHostError);
  }
  conf.host = *host->second.AsText();
  auto auth = map.find("auth");
  if (auth == map.end() || !auth->second.AsText()) {
    return Fail<Conf>({}, kAuthError);
  }
  conf.auth = *auth->second.AsText();
  auto target = map.find("target");
  if (target != map.end() && target->second.AsText()) {
    conf.target = *target->second.AsText();
  } else {
    conf.target = std::string(default_target);
    conf.target_defaulted = true;
  }
  conf.progress = ProgressStep(map, conf.progress_note);
  auto log = map.find("log");
  // The match is exact: "JSON" or a non-string value leaves the text log.
  conf.json_log = log != map.end() && log->second.AsText() && *log->second.AsText() == "json";
  return Ok(std::move(conf));
}

namespace {

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
// Surrogates are not tested for here, so the caller has to keep them out.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string FromUtf16(std::string_view bytes, bool big_endian) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto unit_at = [&](size_t k) {
    const auto a = static_cast<unsigned char>(bytes[k]);
    const auto b = static_cast<unsigned char>(bytes[k + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::string out;
  size_t k = 0;
  for (; k + 1 < bytes.size(); k += 2) {
    char32_t c = unit_at(k);
    // The k + 3 test makes sure the second unit is whole. D83D DE00 joins to 0x10000 + 0xF400 +
    // 0x200 = 0x1F600, and the extra k += 2 skips the low unit.
    if (c >= 0xD800 && c < 0xDC00 && k + 3 < bytes.size()) {
      const char32_t low = unit_at(k + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        k += 2;
        continue;
      }
    }
    // An unpaired high surrogate uses up one unit only, so the unit behind it is still read on its
    // own.
    AppendUtf8(out, c >= 0xD800 && c < 0xE000 ? kReplacement : c);
  }
  if (k < bytes.size()) {
    AppendUtf8(out, kReplacement);
  }
  return out;
}

}  // namespace

// substr shortens itself to what is there, so input below three bytes merely fails the
// comparisons.
std::string TokenTextFromInput(std::string_view input) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::string(input.substr(3));
  }
  if (input.substr(0, 2) == "\xFF\xFE") {
    return FromUtf16(input.substr(2), false);
  }
  if (input.substr(0, 2) == "\xFE\xFF") {
    return FromUtf16(input.substr(2), true);
  }
  return std::string(input);
}

std::string_view TrimTokenText(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  // Without this exit, all-blank text would make substr throw, first being npos.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

LaunchToken TakeLaunchToken(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    return {};
  }
  if (args[1] != kTokenFromStdin) {
    return {args[1], std::nullopt};
  }
  if (platform::StdinIsTerminal()) {
    Log(kStdinAwaited);
  }
  auto input = platform::ReadStdin();
  if (!input) {
    Fatal(kStdinError);
  }
  // The trimmed view points into the temporary string from TokenTextFromInput, so it is copied
  // before the statement ends.
  return {std::string(TrimTokenText(TokenTextFromInput(*input))), std::nullopt};
}

namespace {

Result<Conf> Decode(const LaunchToken& token) {
  return ParseToken(token.text, GetBinPath() + "code" + platform::kPathSeparator);
}

}  // namespace

const Conf& GetConf(const LaunchToken& token) {
  if (!token.decoded) {
    auto [conf, err] = Decode(token);
    if (err) {
      Fatal(*err);
    }
    token.decoded = std::move(conf);
  }
  return *token.decoded;
}

const Conf* PeekConf(const LaunchToken& token) {
  if (!token.decoded) {
    auto [conf, err] = Decode(token);
    if (err) {
      return nullptr;
    }
    // Stored here as well, so a GetConf after a successful peek neither decodes again nor stops.
    token.decoded = std::move(conf);
  }
  return &*token.decoded;
}

std::string GetBinPath() {
  auto exe = platform::ExecutablePath();
  if (!exe) {
    return GetCmdPath();
  }
  return platform::DirectoryOf(*exe) + platform::kPathSeparator;
}

std::string GetCmdPath() {
  auto cwd = platform::WorkingFolder();
  return cwd.value_or(std::string()) + platform::kPathSeparator;
}

bool CheckFileExist(std::string_view path) { return platform::PathExists(path); }

std::string WithAction(const std::vector<std::string>& args) {
  return args.size() > 2 ? args[2] : std::string();
}

}  // namespace unit
