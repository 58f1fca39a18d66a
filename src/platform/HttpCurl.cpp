// HttpPost over libcurl.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/Http.h"

namespace platform {

namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
  void operator()(curl_slist* h) const { curl_slist_free_all(h); }
};

struct Body {
  std::string text;
  size_t max = 0;
};

// Taking less than was offered stops the transfer; the bytes kept show the
// caller that the body was longer than its limit.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t offered = size * count;
  const size_t room = body->max + 1 - body->text.size();
  body->text.append(data, std::min(offered, room));
  return offered <= room ? offered : 0;
}

struct Head {
  HttpReply reply;
  bool complete = false;  // its blank line arrived
};

// Each head line: a status line starts the head afresh (an interim reply's
// head is left behind); the two named headers are kept.
size_t TakeHeader(char* data, size_t size, size_t count, void* user) {
  auto* head = static_cast<Head*>(user);
  HttpReply* reply = &head->reply;
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    head->complete = true;
    return size * count;
  }
  if (line.substr(0, 5) == "HTTP/") {
    *head = Head{};
    // "HTTP/1.1 301 Moved Permanently": the reason follows the second blank.
    const size_t code = line.find(' ');
    const size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (text != std::string_view::npos) {
      reply->reason = std::string(line.substr(text + 1));
    }
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    if (name == "location") {
      reply->location = std::string(value);
    } else if (name == "content-encoding") {
      reply->content_encoding = std::string(value);
    }
  }
  return size * count;
}

bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

Result<HttpReply> HttpPost(const HttpRequest& request) {
  if (!GlobalInit()) {
    return Fail<HttpReply>({}, "the HTTP client could not be initialised");
  }
  // Parsed without a guessing flag, so a URL without a scheme is refused instead
  // of being taken for http.
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  std::string url_text(request.url);
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url_text.c_str(), 0);
      uc != CURLUE_OK) {
    return Fail<HttpReply>({}, "bad URL \"" + url_text + "\": " + curl_url_strerror(uc));
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return Fail<HttpReply>({}, "the HTTP client could not be initialised");
  }
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Body reply{{}, request.max_body};
  Head head;
  const std::string user_agent(request.user_agent);
  std::string type_header = "Content-Type: " + std::string(request.content_type);
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, type_header.c_str()));
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy: none from http_proxy, https_proxy, ALL_PROXY and the like.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, TakeHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  head.reply.status = static_cast<int>(status);
  head.reply.body = std::move(reply.text);
  if (rc != CURLE_OK) {
    if (head.complete) {
      // The body had begun: a cut-short body is read as far as it came.
      return Ok(std::move(head.reply));
    }
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    return Fail<HttpReply>({}, text);
  }
  return Ok(std::move(head.reply));
}

}  // namespace platform
