/*
 * Finds the credentials in an address as a position and size; both searches share UpToLastAt and
 * differ in where their range starts and ends, and WithoutUserPart cuts out what the narrower one
 * finds.
 */
#include "unit/Url.h"

namespace unit {

namespace {

size_t AuthorityStart(std::string_view url) {
  const size_t scheme = url.find("://");
  return scheme == std::string_view::npos ? 0 : scheme + 3;
}

UserPart UpToLastAt(std::string_view url, size_t start, size_t end) {
  const size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) {
    return UserPart{start, 0};
  }
  return UserPart{start, at + 1 - start};
}

}  // namespace

UserPart FindUserPart(std::string_view url) {
  const size_t start = AuthorityStart(url);
  const size_t end = url.find_first_of("/?#", start);
  return UpToLastAt(url, start, end == std::string_view::npos ? url.size() : end);
}

std::string WithoutUserPart(std::string_view url) {
  const UserPart user = FindUserPart(url);
  std::string out(url.substr(0, user.at));
  out.append(url.substr(user.at + user.size));
  return out;
}

UserPart LoggedUserPart(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t last_at = url.rfind('@');
  // A "://" after the last "@" belongs to the path, not to the scheme.
  const size_t start =
      scheme != std::string_view::npos && (last_at == std::string_view::npos || scheme < last_at)
          ? scheme + 3
          : 0;
  return UpToLastAt(url, start, url.size());
}

}  // namespace unit
