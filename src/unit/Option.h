#pragma once
// The launch token, the path helpers and the action word.
//
// The launch token (first argument) is Base64 of a JSON object with the
// strings `host` and `auth` and the optional string `target`. It is decoded
// afresh by every GetConf call; nothing is cached.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Result.h"

namespace unit {

// The launch token's text, as the caller handed it over; not yet decoded.
struct LaunchToken {
  std::string text;
};

struct Conf {
  std::string host;    // base URL of the back office, scheme included
  std::string auth;    // access token; leaves the tool only as the form field "token"
  std::string target;  // output folder, carrying its own final separator
};

// Strict Base64 (standard alphabet, padding required, CR and LF skipped
// anywhere, left-over bits ignored). nullopt on any other deviation.
std::optional<std::string> DecodeBase64(std::string_view text);

// Decodes a launch token. On failure the error is one of the four stop
// messages ("解析 TOKEN#BASE64 失败", "解析 TOKEN#JSON 失败",
// "解析 HOST#VALUE 失败", "解析 AUTH#VALUE 失败"). A missing or non-string
// `target` gives `default_target`.
Result<Conf> ParseToken(std::string_view token, std::string_view default_target);

// The launch token decoded; a token that cannot be read is a fatal stop with
// its message. The default target is GetBinPath() + "code" + separator.
Conf GetConf(const LaunchToken& token);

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
