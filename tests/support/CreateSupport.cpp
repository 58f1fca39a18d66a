/*
 * Helpers that run create against a scripted server and check what it leaves on disk. The fixture
 * sets the server's reply, builds a token and runs the tool; archives are then read by a Python
 * script whose JSON output is turned into entries, with the byte fields carried as Base64. Other
 * helpers list folders or build the replies and error lines that tests send and expect.
 */
#include "support/CreateSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace support {

namespace {

// Collects six bits per character and emits a byte whenever eight are ready; bits is the count of
// waiting bits minus eight. For "TWFu", T (19) leaves bits at -2, then W (22) brings it to 4 and
// 1238 >> 4 gives 77, 'M'. Decoding ends at the first character outside the alphabet, which is how
// padding stops it.
std::string FromBase64(const std::string& in) {
  std::string out;
  int val = 0, bits = -8;
  for (unsigned char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z') {
      d = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      d = c - '0' + 52;
    } else if (c == '+') {
      d = 62;
    } else if (c == '/') {
      d = 63;
    } else {
      break;
    }
    val = (val << 6) + d;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

// Returns the first entry of that name. A missing name fails the running test without ending it,
// and the caller goes on with an empty string.
std::string Archive::Content(const std::string& name) const {
  for (const auto& e : entries) {
    if (e.name == name) {
      return e.content;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::vector<std::string> Archive::Names() const {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    out.push_back(e.name);
  }
  return out;
}

Archive ReadArchive(const std::string& path) {
  Archive a;
  auto r = RunProgram("/usr/bin/python3",
                      {std::string(NOLQ_SOURCE_DIR) + "/tests/support/zipdump.py", path});
  if (r.status != 0) {
    ADD_FAILURE() << "zipfile cannot read " << path << ": " << r.err;
    return a;
  }
  auto j = nlohmann::json::parse(r.out);
  // A bad checksum fails the test, yet the entries are still read and ok still becomes true.
  EXPECT_TRUE(j["testzip"].is_null()) << "bad CRC in " << j["testzip"];
  for (const auto& e : j["entries"]) {
    ArchiveEntry entry;
    entry.name = e["name"];
    entry.method = e["method"];
    entry.mode = e["mode"];
    entry.dos_attr = e["dos_attr"];
    entry.date_time = e["date_time"].get<std::vector<int>>();
    entry.create_system = e["create_system"];
    entry.flag_bits = e["flag_bits"];
    entry.extra_hex = e["extra"];
    entry.content = FromBase64(e["content_b64"]);
    entry.crc = e["crc"];
    entry.compressed = FromBase64(e["compressed_b64"]);
    a.entries.push_back(std::move(entry));
  }
  a.ok = true;
  return a;
}

bool UnzipTestPasses(const std::string& path) {
  auto r = RunProgram("/usr/bin/unzip", {"-tqq", path});
  return r.status == 0;
}

// The message is inserted as it stands, so the caller must pass text already escaped for JSON.
std::string CreateError(const std::string& message) {
  return R"({"code":"error","data":{},"info":"nolq创建失败, 原因: )" + message + "\"}\n";
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = fs::relative(it->path(), root).string();
    // The link check comes first because is_regular_file follows links and would record the
    // target's bytes instead.
    if (it->is_symlink()) {
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[name] = ReadFile(it->path());
    } else {
      out[name] = "<folder>";
    }
  }
  return out;
}

std::map<std::string, std::string> ArchiveContents(const std::string& archive) {
  std::map<std::string, std::string> out;
  for (const auto& e : ReadArchive(archive).entries) {
    // Among entries of the same name the last one wins here, whereas Content returns the first.
    out[e.name] = e.content;
  }
  return out;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overloads a missing folder gives an empty list instead of an exception.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NamesSettleTo(const std::string& folder,
                                       const std::vector<std::string>& names) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> seen = NamesIn(folder);
  // The comparison is exact and NamesIn sorts, so the expected names must be passed in sorted
  // order. On timeout the last listing is returned, which lets the caller's comparison show the
  // difference.
  while (seen != names && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = NamesIn(folder);
  }
  return seen;
}

std::string BatchReply(const nlohmann::json& rule, const nlohmann::json& range) {
  nlohmann::json reply = {
      {"code", 1}, {"info", "ok"}, {"data", {{"rule", rule}, {"range", range}}}};
  return reply.dump();
}

nlohmann::json DefaultRule() {
  return {{"type", 1},        {"max_mid", 5},    {"mid_min", 10},
          {"sns_start", 1},   {"sns_length", 0}, {"min_length", 10},
          {"hex_length", 12}, {"ver_length", 4}, {"template", "{min}|{mid}|{max}"}};
}

CreateFixture::CreateFixture() = default;

RunResult CreateFixture::Create(const std::string& batch, const std::string& reply) {
  return Create(batch, reply, server.Host());
}

RunResult CreateFixture::Create(const std::string& batch, const std::string& reply,
                                const std::string& host) {
  // The reply must be in place before the tool starts, since RunTool returns only its finished
  // result. The host is separate so that a token can name the server differently from Host().
  server.Always({200, reply});
  return RunTool({MakeToken(host, kSecret, Target()), "create", batch});
}

}  // namespace support
