#pragma once
// Running create against a scripted back office and reading the archive back
// with an independent reader (Python's zipfile).

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Support.h"

namespace support {

struct ArchiveEntry {
  std::string name;
  int method = -1;
  unsigned mode = 0;
  unsigned dos_attr = 0;
  std::vector<int> date_time;
  int create_system = -1;
  unsigned flag_bits = 0;
  std::string extra_hex;
  std::string content;
  std::uint32_t crc = 0;
  std::string compressed;  // the data as stored in the archive
};

struct Archive {
  bool ok = false;
  std::vector<ArchiveEntry> entries;
  std::string Content(const std::string& name) const;
  std::vector<std::string> Names() const;
};

// Reads the archive with zipdump.py; ok is false when Python cannot read it.
Archive ReadArchive(const std::string& path);

// Info-ZIP's own verdict on the archive.
bool UnzipTestPasses(const std::string& path);

// The error envelope of create for `message`, as one line.
std::string CreateError(const std::string& message);

// Every item under `root` with its content: a file's bytes, "-> <target>" for
// a link, "<folder>" for a folder; names relative to `root`.
std::map<std::string, std::string> Snapshot(const std::string& root);

// Each entry of the archive by name, with its content (read by Python's zipfile).
std::map<std::string, std::string> ArchiveContents(const std::string& archive);

// The names in a folder, sorted; empty when it is missing.
std::vector<std::string> NamesIn(const std::string& folder);

// Waits, at most 10 s, until the folder holds exactly `names`, and returns
// what it holds then. Under Wine, the server closes a dead program's files
// (and deletes its delete-on-close ones) a moment after the program ends.
std::vector<std::string> NamesSettleTo(const std::string& folder,
                                       const std::vector<std::string>& names);

// {"code":1,"info":"ok","data":{"rule":rule,"range":range}}
std::string BatchReply(const nlohmann::json& rule, const nlohmann::json& range);

// A type-1 rule with small codes; callers change what they test.
nlohmann::json DefaultRule();

// A scripted back office, a target folder and the token naming both.
class CreateFixture {
 public:
  CreateFixture();
  RunResult Create(const std::string& batch, const std::string& reply);
  RunResult Create(const std::string& batch, const std::string& reply, const std::string& host);
  // Where the archive lies, as this host names it / as the tool names it.
  std::string ArchivePath(const std::string& batch) const { return dir.Folder() + batch + ".zip"; }
  std::string ToolArchivePath(const std::string& batch) const {
    return ToolPath(ArchivePath(batch));
  }
  // The launch token's target: the temporary folder as the tool names it.
  std::string Target() const { return ToolPath(dir.Folder()); }

  TempDir dir;
  ScriptedServer server;
};

}  // namespace support
