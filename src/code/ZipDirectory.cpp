// zipDirectory: the folder tree walked in name order into the zip writer,
// each item opened through the folder that lists it, never through a link,
// and read through that same handle, so that an item swapped for a link
// between the listing and the read is refused rather than followed; the
// first failure ends the walk and is reported after the archive is closed.

#include "code/ZipDirectory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "code/Zip.h"
#include "unit/Log.h"

namespace code {

namespace {

// Only folders and regular files are packed.
std::uint32_t UnixMode(const platform::ItemInfo& info) {
  return info.permissions | (info.kind == platform::ItemInfo::Kind::kFolder ? 0040000 : 0100000);
}

ZipEntry EntryOf(const platform::ItemInfo& info, const std::string& name) {
  ZipEntry entry;
  entry.folder = info.kind == platform::ItemInfo::Kind::kFolder;
  entry.mode = UnixMode(info);
  entry.mtime = info.mtime;
  entry.size_hint = entry.folder ? 0 : info.size;
  entry.name = entry.folder ? name + "\\" : name;
  return entry;
}

class Walk {
 public:
  Walk(ZipWriter& zip, std::span<const OwnFile> own) : zip_(zip), own_(own), met_(own.size()) {}

  // The entry of the file at the top whose stream was placed in the archive.
  void Placed(std::string name, platform::FileId id) {
    placed_name_ = std::move(name);
    placed_id_ = id;
    placed_ = true;
  }

  // Adds the folder as the entry "\" and everything under it.
  void Root(const platform::Folder& folder);
  const Status& status() const { return status_; }

 private:
  bool Failed(Status s) {
    if (status_.ok() && !s.ok()) {
      status_ = std::move(s);
    }
    return !status_.ok();
  }
  void Contents(const platform::Folder& folder, const std::string& name, const ZipEntry& entry,
                bool top);
  void Child(const platform::Folder& parent, const std::string& child, const std::string& name,
             bool top);
  // Streams what `in` holds into the current entry.
  void Copy(platform::InputFile& in);

  ZipWriter& zip_;
  std::span<const OwnFile> own_;
  std::vector<bool> met_;
  bool placed_ = false;
  std::string placed_name_;
  platform::FileId placed_id_;
  Status status_;
  std::string chunk_ = std::string(1 << 18, '\0');  // file data is streamed through this
};

void Walk::Root(const platform::Folder& folder) {
  auto [info, err] = folder.Examine();
  if (err) {
    Failed(Status::Error(*err));
    return;
  }
  Contents(folder, "", EntryOf(info, ""), true);
  for (size_t k = 0; k < own_.size(); ++k) {
    if (!met_[k]) {
      Failed(Status::Error("批次文件不在批次文件夹中: " + folder.path() + platform::kPathSeparator +
                           own_[k].name));
    }
  }
  if (placed_) {
    Failed(Status::Error("批次文件不在批次文件夹中: " + folder.path() + platform::kPathSeparator +
                         placed_name_));
  }
}

void Walk::Contents(const platform::Folder& folder, const std::string& name, const ZipEntry& entry,
                    bool top) {
  auto [children, err] = folder.List();
  if ((err && Failed(Status::Error(*err))) || Failed(zip_.Add(entry))) {
    return;
  }
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    if (!status_.ok()) {
      return;
    }
    // Names are relative to the batch folder, joined with "\" on every host.
    Child(folder, child, name.empty() ? child : name + "\\" + child, top);
  }
}

void Walk::Child(const platform::Folder& parent, const std::string& child, const std::string& name,
                 bool top) {
  auto [item, err] = parent.OpenItem(child);
  if (err) {
    Failed(Status::Error(*err));
    return;
  }
  using Kind = platform::ItemInfo::Kind;
  const std::string shown = parent.path() + platform::kPathSeparator + child;
  for (size_t k = 0; top && k < own_.size(); ++k) {
    if (own_[k].name == child) {
      // What this run wrote there may have been swapped for something else.
      if (item.info.kind != Kind::kFile || !(item.id == own_[k].id)) {
        Failed(Status::Error("批次文件已被替换: " + shown));
        return;
      }
      met_[k] = true;
    }
  }
  // A link may lead out of the folder, and a pipe or device may never end:
  // neither is packed.
  if (item.info.kind != Kind::kFolder && item.info.kind != Kind::kFile) {
    unit::Log("打包时跳过链接或特殊文件: " + shown);
    return;
  }
  ZipEntry entry = EntryOf(item.info, name);
  if (entry.folder) {
    Contents(item.folder, name, entry, false);
    return;
  }
  if (top && placed_ && child == placed_name_) {
    placed_ = false;
    if (!(item.id == placed_id_)) {
      Failed(Status::Error("批次文件已被替换: " + shown));
      return;
    }
    Failed(zip_.AddPlaced());
    return;
  }
  if (Failed(zip_.Add(entry))) {
    return;
  }
  Copy(item.file);
}

void Walk::Copy(platform::InputFile& in) {
  for (;;) {
    auto [got, err] = in.Read(chunk_.data(), chunk_.size());
    if (err) {
      Failed(Status::Error(*err));
      return;
    }
    if (got == 0) {
      return;
    }
    if (Failed(zip_.Write(std::string_view(chunk_.data(), got)))) {
      return;
    }
  }
}

// Whether the stream made ahead can stand for the file: it still has the
// size the stream holds. Places it in `zip` when it can.
Status PlaceAhead(const platform::Folder& folder, const DeflatedAhead& ahead, ZipWriter& zip,
                  Walk& walk, bool* placed) {
  *placed = false;
  auto [item, err] = folder.OpenItem(ahead.name);
  if (err || item.info.kind != platform::ItemInfo::Kind::kFile || item.info.size != ahead.size) {
    return Status::Ok();  // the walk meets whatever stands there
  }
  if (Status s =
          zip.Place(EntryOf(item.info, ahead.name), ahead.crc, ahead.size, ahead.stream_size);
      !s.ok()) {
    return s;
  }
  walk.Placed(ahead.name, item.id);
  *placed = true;
  return Status::Ok();
}

}  // namespace

Status zipFolder(const platform::Folder& folder, std::span<const OwnFile> own,
                 const DeflatedAhead* ahead, platform::OutputFile& archive) {
  ZipWriter zip(archive);
  Walk walk(zip, own);
  bool placed = false;
  if (ahead != nullptr && ahead->complete && ahead->stream == &archive) {
    if (Status s = PlaceAhead(folder, *ahead, zip, walk, &placed); !s.ok()) {
      return s;
    }
  }
  if (!placed && ahead != nullptr && ahead->stream == &archive) {
    if (Status s = archive.Restart(); !s.ok()) {
      return s;
    }
  }
  walk.Root(folder);
  // The archive is closed even after a failed walk, so what was added stays readable.
  Status closed = zip.Close();
  if (!walk.status().ok()) {
    return walk.status();
  }
  // A success may be reported only for data that a power loss cannot take back.
  return closed.ok() ? archive.Sync() : closed;
}

Status zipDirectory(std::string_view folder, std::string_view archive) {
  auto [out, open_err] = platform::OutputFile::Open(archive);
  if (open_err) {
    return Status::Error(*open_err);
  }
  auto [root, root_err] = platform::Folder::Open(folder);
  if (root_err) {
    (void)ZipWriter(out).Close();  // an empty archive, still readable
    return Status::Error(*root_err);
  }
  return zipFolder(root, {}, nullptr, out);
}

}  // namespace code
