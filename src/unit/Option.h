#pragma once
// The launch token, the path helpers and the action word.
//
// The launch token (first argument, or standard input when that argument is
// "-") is Base64 of a JSON object with the strings `host` and `auth`, the
// optional string `target` and the optional number `progress`. It is decoded
// once, by the first GetConf call of a run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Result.h"

namespace unit {

// The first argument that asks for the launch token on standard input.
inline constexpr std::string_view kTokenFromStdin = "-";

struct Conf {
  std::string host;    // base URL of the back office, scheme included
  std::string auth;    // access token; leaves the tool only as the form field "token"
  std::string target;  // output folder, carrying its own final separator
  // Whether `target` is the default folder, the token having no usable one.
  bool target_defaulted = false;
  // create logs the progress of every progress-th min line and of the last;
  // 1 (every line) when `progress` is absent, not a number or below 1.
  std::int64_t progress = 1;
  // The log line create writes when a given `progress` is not used as it
  // stands (not a number, below 1, a fraction); empty otherwise.
  std::string progress_note;
  // Whether the log is JSON records (`log` is "json") rather than text lines.
  bool json_log = false;
};

// The launch token's text, as the caller handed it over, and its values once
// GetConf has read them: a run decodes its token at most once, at the point
// where it first needs it, so a token that cannot be read stops the run there.
struct LaunchToken {
  std::string text;
  mutable std::optional<Conf> decoded;  // filled by GetConf
};

// Strict Base64 (standard alphabet, padding required, CR and LF skipped
// anywhere, left-over bits ignored). nullopt on any other deviation.
std::optional<std::string> DecodeBase64(std::string_view text);

// Decodes a launch token. On failure the error is one of the four stop
// messages ("解析 TOKEN#BASE64 失败", "解析 TOKEN#JSON 失败",
// "解析 HOST#VALUE 失败", "解析 AUTH#VALUE 失败"). A missing or non-string
// `target` gives `default_target`. `log` "json" sets json_log; anything else
// leaves the text log. A number `progress` is truncated toward
// zero (beyond the largest 64-bit integer: that integer); below 1, 1.
Result<Conf> ParseToken(std::string_view token, std::string_view default_target);

// The launch token of a run: the first argument, or, when it is "-", all of
// standard input (TokenTextFromInput) without the blanks, tabs and line breaks
// at its ends. Reads standard input only in that case, after a log line saying
// so when it is a terminal; a failed read is a fatal stop.
LaunchToken TakeLaunchToken(const std::vector<std::string>& args);

// Standard input's bytes as UTF-8 text: a UTF-8 byte-order mark is skipped,
// and input starting with a UTF-16 mark (either byte order) is decoded from
// UTF-16, an unpaired surrogate or odd last byte becoming U+FFFD. Anything
// else is returned as it is.
std::string TokenTextFromInput(std::string_view input);

// `text` without blanks, tabs, carriage returns and line feeds at its ends.
std::string_view TrimTokenText(std::string_view text);

// The launch token decoded (at the first call; later calls give the same
// values); a token that cannot be read is a fatal stop with its message. The
// default target is GetBinPath() + "code" + separator.
const Conf& GetConf(const LaunchToken& token);

// The launch token decoded as GetConf decodes it, but without a stop: nullptr
// when it cannot be read (the first GetConf then stops the run as it would).
const Conf* PeekConf(const LaunchToken& token);

// The executable's folder followed by one separator; GetCmdPath() when unknown.
std::string GetBinPath();

// The working folder followed by one separator; the separator alone when unknown.
std::string GetCmdPath();

// Whether something stands at `path` (a dangling symbolic link counts). False
// only when the platform says it does not exist; an empty path does not.
bool CheckFileExist(std::string_view path);

// The second argument after the program name; empty when there are fewer.
std::string WithAction(const std::vector<std::string>& args);

}  // namespace unit
