// HttpPost over WinHTTP, the system's client (TLS through the system's store).
//
// WinHTTP has no overall time limit, and its receive limits restart with
// every byte, so a head that trickles in would hold the run for ever. The
// exchange runs on a thread of its own; the caller waits for it until the one
// deadline and then answers without it (the process ends soon after, which
// ends a stuck thread and its connection). Every blocking step of the exchange
// also gets the time that is left, so it normally ends by itself.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/Http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/WindowsText.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
// Move-only, so a handle is closed exactly once.
using InternetHandle = std::unique_ptr<void, CloseInternet>;

// Texts of our own: Wine carries no message table for WinHTTP, and Windows'
// texts depend on the system's language.
struct ErrorName {
  DWORD code;
  const char* text;
};
constexpr ErrorName kErrorTexts[] = {
    {12001, "No more handles could be made"},
    {12002, "Operation timed out"},
    {12004, "Internal error of the HTTP client"},
    {12005, "The URL is invalid"},
    {12006, "The URL has no http or https scheme"},
    {12007, "Could not resolve host"},
    {12009, "Invalid option"},
    {12011, "The option cannot be set"},
    {12012, "The HTTP client is shutting down"},
    {12015, "Login failed"},
    {12017, "The operation was cancelled"},
    {12018, "Wrong handle type"},
    {12019, "Wrong handle state"},
    {12029, "Could not connect to server"},
    {12030, "The connection was reset or closed"},
    {12032, "The request must be sent again"},
    {12037, "TLS failure: the server's certificate has expired or is not yet valid"},
    {12038, "TLS failure: the server's certificate does not name the host"},
    {12044, "TLS failure: the server asks for a client certificate"},
    {12045, "TLS failure: the server's certificate is issued by an untrusted authority"},
    {12057, "TLS failure: the revocation of the server's certificate could not be checked"},
    {12100, "Call before open"},
    {12101, "Call before send"},
    {12102, "Call after send"},
    {12103, "Call after open"},
    {12150, "Header not found"},
    {12152, "The server's reply could not be read"},
    {12153, "Invalid header"},
    {12154, "Invalid header query"},
    {12155, "Header already exists"},
    {12156, "Redirect failed"},
    {12157, "TLS failure: the secure channel could not be set up"},
    {12166, "Bad proxy script"},
    {12167, "The proxy script could not be downloaded"},
    {12169, "TLS failure: the server's certificate is invalid"},
    {12170, "TLS failure: the server's certificate was revoked"},
    {12172, "The HTTP client was not initialised"},
    {12175, "TLS failure: the server's certificate was not accepted"},
    {12176, "Unhandled proxy script type"},
    {12177, "Proxy script error"},
    {12178, "Proxy service error"},
    {12179, "TLS failure: the server's certificate is not meant for a server"},
    {12180, "Proxy detection failed"},
    {12181, "The reply has too many headers"},
    {12182, "The reply's head is too large"},
    {12183, "A chunk header of the reply is too large"},
    {12184, "The reply could not be drained"},
    {12185, "The client certificate has no private key"},
    {12186, "The client certificate's private key cannot be used"},
    {ERROR_NOT_ENOUGH_MEMORY, "Out of memory"},
    {ERROR_INVALID_PARAMETER, "Invalid parameter"},
    {WSAETIMEDOUT, "Operation timed out"},
};

// The causes WinHTTP reports for a refused certificate, as flags.
struct SecureFlag {
  DWORD flag;
  const char* text;
};
constexpr SecureFlag kSecureTexts[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "issued by an untrusted authority"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "does not name the host"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "of unknown revocation state"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "not meant for a server"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "refused by the secure channel"},
};

std::string ErrorText(DWORD code, DWORD secure_flags = 0) {
  std::string text;
  if (secure_flags != 0) {
    for (const SecureFlag& f : kSecureTexts) {
      if (secure_flags & f.flag) {
        text += (text.empty() ? "" : ", ") + std::string(f.text);
      }
    }
    text = "TLS failure: the server's certificate is " + text;
  } else {
    for (const ErrorName& e : kErrorTexts) {
      if (e.code == code) {
        text = e.text;
      }
    }
    if (text.empty()) {
      text = SystemMessage(code, GetModuleHandleW(L"winhttp.dll"));
    }
  }
  return (text.empty() ? "WinHTTP error" : text) + " (" + std::to_string(code) + ")";
}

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
  std::string basic;  // "user:password" as sent, empty for none
};

// Reads a URL without a user part into its parts. What stands between the
// host and the path must be a port in digits: some implementations read
// "user:se/cret@host" as host "user" with port "se" (as 0), which would
// neither reach the intended host nor show the password as one.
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "%XX" decoded, any other byte kept, as libcurl decodes a URL's user part; a
// control character after decoding is refused, as libcurl refuses it.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      c = static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
      i += 2;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
    out.push_back(c);
  }
  return true;
}

Result<Target> ParseUrl(std::string_view url) {
  auto bad = [&](const std::string& why) {
    return Fail<Target>({}, "bad URL \"" + std::string(url) + "\": " + why);
  };
  // The user part, as libcurl reads it: up to the "@" before the host, inside
  // the authority; one "@" only, so a host is never taken from a password.
  Target t;
  std::string without_user(url);
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const size_t start = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user_part = authority.substr(0, at);
      if (user_part.find('@') != std::string_view::npos) {
        return bad("an \"@\" inside the user part must be written %40");
      }
      const size_t colon = user_part.find(':');
      std::string user, password;
      if (!PercentDecode(user_part.substr(0, colon), user) ||
          (colon != std::string_view::npos &&
           !PercentDecode(user_part.substr(colon + 1), password))) {
        return bad("the user part holds a control character");
      }
      if (!user_part.empty()) {
        t.basic = user + ":" + password;
      }
      without_user.erase(start, at + 1);
    }
  }
  std::wstring wide_url = ToWide(without_user);
  URL_COMPONENTS parts;
  if (!CrackUrl(wide_url, parts)) {
    return bad(ErrorText(GetLastError()));
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return bad("unsupported scheme");
  }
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

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[v >> (18 - 6 * k) & 0x3F] : '=');
    }
  }
  return out;
}

// A header of the reply as UTF-8; empty when it is not there.
std::string QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  return ToUtf8(value.c_str(), size / sizeof(wchar_t));
}

// What the exchange's thread and the waiting caller share.
struct Exchange {
  // The caller's request, copied: the thread may outlive the call.
  std::string url, body, content_type, user_agent;
  Clock::time_point deadline;
  size_t max_body = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool head_arrived = false;
  DWORD secure_flags = 0;  // written by the status callback, on the exchange's thread
  Result<HttpReply> result{{}, std::string("Operation timed out")};
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD size) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && info != nullptr &&
      size >= sizeof(DWORD)) {
    auto* ex = reinterpret_cast<Exchange*>(context);
    std::lock_guard<std::mutex> lock(ex->mu);
    ex->secure_flags |= *static_cast<DWORD*>(info);
  }
}

// Once the head has arrived a failure only cuts the body short. Each read
// takes only what is already there, so a read that fails (time limit, reset)
// loses nothing: a read asked for more would wait to fill its buffer and,
// failing, report none of what it had.
// Past max_body + 1 bytes the read stops: the caller sees the body was longer.
// The lock is never held across a WinHTTP call: the caller must be able to
// take what was read while a call is stuck.
void ReadBody(HINTERNET request, Exchange& ex) {
  std::string chunk;
  size_t total = 0;
  while (Clock::now() < ex.deadline && total <= ex.max_body) {
    SetTimeouts(request, ex.deadline);
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request, &ready) || ready == 0) {
      return;
    }
    ready = static_cast<DWORD>(std::min<size_t>(ready, ex.max_body + 1 - total));
    chunk.resize(ready);
    DWORD got = 0;
    if (!WinHttpReadData(request, chunk.data(), ready, &got) || got == 0) {
      return;
    }
    total += got;
    std::lock_guard<std::mutex> lock(ex.mu);
    ex.result.value.body.append(chunk.data(), got);
  }
}

// The whole exchange; its outcome goes into `ex`.
Result<HttpReply> Run(Exchange& ex) {
  auto failure = [&](DWORD code) {
    std::lock_guard<std::mutex> lock(ex.mu);
    return Fail<HttpReply>({}, ErrorText(code, code == ERROR_WINHTTP_SECURE_FAILURE ||
                                                       code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR
                                                   ? ex.secure_flags
                                                   : 0));
  };
  auto [target, url_err] = ParseUrl(ex.url);
  if (url_err) {
    return Fail<HttpReply>({}, *url_err);
  }
  // No proxy, whatever the environment or the system's settings say.
  InternetHandle session{WinHttpOpen(ToWide(ex.user_agent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session) {
    return failure(GetLastError());
  }
  InternetHandle connection{WinHttpConnect(session.get(), target.host.c_str(), target.port, 0)};
  if (!connection) {
    return failure(GetLastError());
  }
  InternetHandle request{WinHttpOpenRequest(connection.get(), L"POST", target.path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target.secure ? WINHTTP_FLAG_SECURE : 0)};
  if (!request) {
    return failure(GetLastError());
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&ex);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request.get(), OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  SetTimeouts(request.get(), ex.deadline);

  // Basic credentials as libcurl sends them (the bytes of the URL's user part,
  // decoded); WinHTTP's own scheme would re-encode them in the system's code page.
  std::wstring header = L"Content-Type: " + ToWide(ex.content_type);
  if (!target.basic.empty()) {
    header += L"\r\nAuthorization: Basic " + ToWide(Base64(target.basic));
  }
  if (!WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                          const_cast<char*>(ex.body.data()), static_cast<DWORD>(ex.body.size()),
                          static_cast<DWORD>(ex.body.size()), 0)) {
    return failure(GetLastError());
  }
  SetTimeouts(request.get(), ex.deadline);
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    return failure(GetLastError());
  }
  HttpReply head;
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<int>(status);
  head.reason = QueryHeader(request.get(), WINHTTP_QUERY_STATUS_TEXT);
  head.location = QueryHeader(request.get(), WINHTTP_QUERY_LOCATION);
  head.content_encoding = QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_ENCODING);
  {
    std::lock_guard<std::mutex> lock(ex.mu);
    ex.result = Ok(std::move(head));
    ex.head_arrived = true;
  }
  ReadBody(request.get(), ex);
  std::lock_guard<std::mutex> lock(ex.mu);
  return ex.result;
}

}  // namespace

Result<HttpReply> HttpPost(const HttpRequest& request) {
  auto ex = std::make_shared<Exchange>();
  ex->url = request.url;
  ex->body = request.body;
  ex->content_type = request.content_type;
  ex->user_agent = request.user_agent;
  ex->deadline = Clock::now() + request.timeout;
  ex->max_body = request.max_body;
  std::thread exchange([ex] {
    Result<HttpReply> result = Run(*ex);
    std::lock_guard<std::mutex> lock(ex->mu);
    ex->result = std::move(result);
    ex->done = true;
    ex->cv.notify_all();
  });

  std::unique_lock<std::mutex> lock(ex->mu);
  // The exchange ends by itself at the deadline in all but a stuck step; a
  // short grace lets it hand in what it read.
  ex->cv.wait_until(lock, ex->deadline + std::chrono::milliseconds(500), [&] { return ex->done; });
  Result<HttpReply> reply = !ex->done && !ex->head_arrived
                                ? Fail<HttpReply>({}, ErrorText(ERROR_WINHTTP_TIMEOUT))
                                : ex->result;
  const bool done = ex->done;
  lock.unlock();
  // A finished exchange's thread is waited for, so that the process ends with
  // no other thread (Wine, loaded, has ended a process whose thread was still
  // winding down with SIGKILL); only a stuck one is left to the process's end.
  if (done) {
    exchange.join();
  } else {
    exchange.detach();
  }
  return reply;
}

}  // namespace platform
