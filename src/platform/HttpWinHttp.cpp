// HttpPost over WinHTTP, the system's client (TLS through the system's store).
//
// WinHTTP has no overall time limit: every blocking step gets the time that is
// left of the one limit, so the whole exchange ends within it.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/Http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>

#include "platform/WindowsText.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
// Move-only, so a handle is closed exactly once.
using InternetHandle = std::unique_ptr<void, CloseInternet>;

std::string ErrorText(DWORD code) {
  std::string text = SystemMessage(code, GetModuleHandleW(L"winhttp.dll"));
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
    text = "Operation timed out" + (text.empty() ? "" : ": " + text);
  } else if (text.empty()) {
    // Some systems carry no message table for WinHTTP; the common failures still read well.
    switch (code) {
      case ERROR_WINHTTP_INVALID_URL:
        text = "The URL is invalid";
        break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        text = "The URL has no http or https scheme";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "Could not resolve host";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "Could not connect to server";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "The connection was reset or closed";
        break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        text = "The server's reply could not be read";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        text = "TLS failure: the server's certificate was not accepted";
        break;
      default:
        break;
    }
  }
  return (text.empty() ? "WinHTTP error" : text) + " (" + std::to_string(code) + ")";
}

TextResult Failure(DWORD code) { return Fail<std::string>({}, ErrorText(code)); }

// Milliseconds left until `deadline`, at least 1.
int Left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

void SetTimeouts(HINTERNET request, Clock::time_point deadline) {
  int left = Left(deadline);
  WinHttpSetTimeouts(request, left, left, left, left);
  // The wait for the reply's head has a limit of its own (90 s by default).
  DWORD head = static_cast<DWORD>(left);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
}

// The parts of an http or https URL that WinHTTP asks for.
struct Target {
  std::wstring host, path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

// Reads a URL into its parts, the one reading both sending and masking use.
// What stands between the host and the path must be a port in digits: some
// implementations read "user:se/cret@host" as host "user" with port "se" (as
// 0), which would neither reach the intended host nor show the password as one.
bool CrackUrl(const std::wstring& wide_url, URL_COMPONENTS& parts) {
  parts = URL_COMPONENTS{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return false;
  }
  const wchar_t* at = parts.lpszHostName + parts.dwHostNameLength;
  const wchar_t* end = wide_url.c_str() + wide_url.size();
  if (parts.dwUrlPathLength > 0) {
    end = parts.lpszUrlPath;
  } else if (parts.dwExtraInfoLength > 0) {
    end = parts.lpszExtraInfo;
  }
  if (at < end && *at == L']') {
    ++at;  // the host's own bracket, when it is left out of the name
  }
  if (at < end && *at == L':') {
    ++at;
    if (at == end) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return false;
    }
  }
  for (; at < end; ++at) {
    if (*at < L'0' || *at > L'9') {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return false;
    }
  }
  return true;
}

Result<Target> ParseUrl(std::string_view url) {
  std::wstring wide_url = ToWide(url);
  URL_COMPONENTS parts;
  if (!CrackUrl(wide_url, parts)) {
    return Fail<Target>({}, "bad URL \"" + std::string(url) + "\": " + ErrorText(GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Fail<Target>({}, "bad URL \"" + std::string(url) + "\": unsupported scheme");
  }
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) {
    t.path = L"/";
  }
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return Ok(std::move(t));
}

// Once the head has arrived a failure only cuts the body short. Each read
// takes only what is already there, so a read that fails (time limit, reset)
// loses nothing: a read asked for more would wait to fill its buffer and,
// failing, report none of what it had.
// Past max_body + 1 bytes the read stops: the caller sees the body was longer.
std::string ReadBody(HINTERNET request, Clock::time_point deadline, size_t max_body) {
  std::string reply;
  while (Clock::now() < deadline && reply.size() <= max_body) {
    SetTimeouts(request, deadline);
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request, &ready) || ready == 0) {
      break;
    }
    ready = static_cast<DWORD>(std::min<size_t>(ready, max_body + 1 - reply.size()));
    size_t had = reply.size();
    reply.resize(had + ready);
    DWORD got = 0;
    bool read = WinHttpReadData(request, reply.data() + had, ready, &got);
    reply.resize(had + (read ? got : 0));
    if (!read || got == 0) {
      break;
    }
  }
  return reply;
}

}  // namespace

std::optional<UrlPassword> FindUrlPassword(std::string_view url) {
  const std::wstring wide_url = ToWide(url);
  URL_COMPONENTS parts;
  if (!CrackUrl(wide_url, parts)) {
    return std::nullopt;
  }
  if (parts.lpszPassword == nullptr || parts.dwPasswordLength == 0) {
    return UrlPassword{};
  }
  // Offsets in UTF-16 units, turned into offsets in the UTF-8 text.
  const size_t wide_at = static_cast<size_t>(parts.lpszPassword - wide_url.c_str());
  const size_t at = ToUtf8(wide_url.c_str(), wide_at).size();
  const std::string password = ToUtf8(parts.lpszPassword, parts.dwPasswordLength);
  if (url.compare(at, password.size(), password) != 0) {
    return std::nullopt;  // the text was not UTF-8: read as unreadable
  }
  return UrlPassword{at, password.size()};
}

TextResult HttpPost(std::string_view url, std::string_view body, std::string_view content_type,
                    std::chrono::milliseconds timeout, size_t max_body) {
  const auto deadline = Clock::now() + timeout;
  auto [target, url_err] = ParseUrl(url);
  if (url_err) {
    return Fail<std::string>({}, *url_err);
  }
  InternetHandle session{WinHttpOpen(L"nolq-coder", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session) {
    return Failure(GetLastError());
  }
  InternetHandle connection{WinHttpConnect(session.get(), target.host.c_str(), target.port, 0)};
  if (!connection) {
    return Failure(GetLastError());
  }
  InternetHandle request{WinHttpOpenRequest(connection.get(), L"POST", target.path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target.secure ? WINHTTP_FLAG_SECURE : 0)};
  if (!request) {
    return Failure(GetLastError());
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  SetTimeouts(request.get(), deadline);

  std::wstring header = L"Content-Type: " + ToWide(content_type);
  if (!WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                          const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                          static_cast<DWORD>(body.size()), 0)) {
    return Failure(GetLastError());
  }
  SetTimeouts(request.get(), deadline);
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    return Failure(GetLastError());
  }
  return Ok(ReadBody(request.get(), deadline, max_body));
}

}  // namespace platform
