// HttpPost over libcurl.

#include <curl/curl.h>

#include <algorithm>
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

bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

std::optional<UrlPassword> FindUrlPassword(std::string_view url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  const std::string url_text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* password = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) {
    return UrlPassword{};  // none
  }
  const std::string text = password;
  curl_free(password);
  // The password is the text between the first ":" after "//" and the "@"
  // that ends the user part, as it was written.
  const size_t start = url.find("//");
  const size_t colon = start == std::string_view::npos ? start : url.find(':', start + 2);
  if (colon == std::string_view::npos || url.compare(colon + 1, text.size(), text) != 0 ||
      url.substr(colon + 1 + text.size(), 1) != "@") {
    return std::nullopt;  // not where it was expected: read as unreadable
  }
  return UrlPassword{colon + 1, text.size()};
}

TextResult HttpPost(std::string_view url, std::string_view body, std::string_view content_type,
                    std::chrono::milliseconds timeout, size_t max_body) {
  if (!GlobalInit()) {
    return Fail<std::string>({}, "the HTTP client could not be initialised");
  }
  // Parsed without a guessing flag, so a URL without a scheme is refused instead
  // of being taken for http.
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  std::string url_text(url);
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url_text.c_str(), 0);
      uc != CURLUE_OK) {
    return Fail<std::string>({}, "bad URL \"" + url_text + "\": " + curl_url_strerror(uc));
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    return Fail<std::string>({}, "the HTTP client could not be initialised");
  }
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Body reply{{}, max_body};
  std::string type_header = "Content-Type: " + std::string(content_type);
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
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) {
      // The reply had begun: a cut-short body is read as far as it came.
      return Ok(std::move(reply.text));
    }
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    return Fail<std::string>({}, text);
  }
  return Ok(std::move(reply.text));
}

}  // namespace platform
