// A test helper built only for Windows: prints an executable's version
// resource as Windows' file properties read it (GetFileVersionInfoW), so that
// scripts/check-package can compare it with --version under Wine.
//   FileVersion=<text>  ProductVersion=<text>  Fixed=<a.b.c.d>
// Exit status 1 when the file has no version resource.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A string of the U.S. English, Unicode block, as UTF-8; empty when missing.
std::string StringValue(const std::vector<char>& info, const wchar_t* name) {
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) {
    return "";
  }
  const wchar_t* text = static_cast<const wchar_t*>(value);
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: nolq-version-probe <executable>\n", stderr);
    return 2;
  }
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  std::vector<char> info(size);
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
    std::fputs("no version resource\n", stderr);
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    std::fputs("no fixed file info\n", stderr);
    return 1;
  }
  const unsigned parts[] = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                            HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
  std::printf("FileVersion=%s\nProductVersion=%s\nFixed=%u.%u.%u.%u\n",
              StringValue(info, L"FileVersion").c_str(),
              StringValue(info, L"ProductVersion").c_str(), parts[0], parts[1], parts[2], parts[3]);
  return 0;
}
