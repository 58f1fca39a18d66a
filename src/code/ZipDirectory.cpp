// zipDirectory: the folder tree walked in name order into the zip writer,
// each item examined through the platform layer without following links;
// the first failure ends the walk and is reported after the archive is closed.

#include "code/ZipDirectory.h"

#include <algorithm>
#include <fstream>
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

class Walk {
 public:
  Walk(ZipWriter& zip, const DeflatedAhead* ahead) : zip_(zip), ahead_(ahead) {}

  // Adds the item at `path` under `name` and, for a folder, everything under
  // it. The first failure ends the walk and is kept.
  void Item(const std::filesystem::path& path, const std::string& name);
  const Status& status() const { return status_; }

 private:
  bool Failed(Status s) {
    if (status_.ok() && !s.ok()) {
      status_ = std::move(s);
    }
    return !status_.ok();
  }
  void File(const std::filesystem::path& path, ZipEntry& entry);
  void Folder(const std::filesystem::path& path, const std::string& name, const ZipEntry& entry);

  // Copies the stream of `ahead_` as the data of `entry`.
  void CopyAhead(const ZipEntry& entry);
  // Streams what `in` (opened from `source`) holds into the current entry.
  void Copy(std::ifstream& in, const std::filesystem::path& source);

  ZipWriter& zip_;
  const DeflatedAhead* ahead_;
  Status status_;
  std::string chunk_ = std::string(1 << 16, '\0');  // file data is streamed through this
};

void Walk::Item(const std::filesystem::path& path, const std::string& name) {
  if (!status_.ok()) {
    return;
  }
  auto [info, err] = platform::Examine(platform::FromPath(path));
  if (err) {
    Failed(Status::Error(*err));
    return;
  }
  // A link may lead out of the folder, and a pipe or device may never end:
  // neither is packed.
  using Kind = platform::ItemInfo::Kind;
  if (info.kind != Kind::kFolder && info.kind != Kind::kFile) {
    unit::Log("打包时跳过链接或特殊文件: " + platform::FromPath(path));
    return;
  }
  ZipEntry entry;
  entry.folder = info.kind == Kind::kFolder;
  entry.mode = UnixMode(info);
  entry.mtime = info.mtime;
  entry.size_hint = entry.folder ? 0 : info.size;
  entry.name = entry.folder ? name + "\\" : name;
  if (entry.folder) {
    Folder(path, name, entry);
  } else {
    File(path, entry);
  }
}

void Walk::File(const std::filesystem::path& path, ZipEntry& entry) {
  if (ahead_ != nullptr && ahead_->complete && entry.name == ahead_->name &&
      entry.size_hint == ahead_->size) {
    CopyAhead(entry);
    return;
  }
  std::ifstream in(platform::SystemPath(path), std::ios::binary);
  if (!in) {
    Failed(Status::Error("open " + platform::FromPath(path) + ": cannot be read"));
    return;
  }
  if (Failed(zip_.Add(entry))) {
    return;
  }
  Copy(in, path);
}

void Walk::Copy(std::ifstream& in, const std::filesystem::path& source) {
  while (in) {
    in.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) {
      break;
    }
    if (Failed(zip_.Write(std::string_view(chunk_.data(), static_cast<size_t>(got))))) {
      return;
    }
  }
  if (in.bad()) {
    Failed(Status::Error("read " + platform::FromPath(source) + ": failed"));
  }
}

void Walk::CopyAhead(const ZipEntry& entry) {
  if (Failed(zip_.AddDeflated(entry, ahead_->crc, ahead_->size))) {
    return;
  }
  for (std::uint64_t at = 0; at < ahead_->stream_size;) {
    const size_t want =
        static_cast<size_t>(std::min<std::uint64_t>(chunk_.size(), ahead_->stream_size - at));
    auto [got, err] = ahead_->stream->ReadAt(at, chunk_.data(), want);
    if (!err && got < want) {
      err = "read " + ahead_->stream->path() + ": ended early";
    }
    if (Failed(err ? Status::Error(*err)
                   : zip_.WriteDeflated(std::string_view(chunk_.data(), got)))) {
      return;
    }
    at += got;
  }
}

void Walk::Folder(const std::filesystem::path& path, const std::string& name,
                  const ZipEntry& entry) {
  // Listed through the platform layer: mingw's directory_iterator lists the
  // wrong folder past 260 characters.
  auto [children, err] = platform::ListFolder(platform::FromPath(path));
  if ((err && Failed(Status::Error(*err))) || Failed(zip_.Add(entry))) {
    return;
  }
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    // Names are relative to the batch folder, joined with "\" on every host.
    Item(path / platform::ToPath(child), name.empty() ? child : name + "\\" + child);
  }
}

}  // namespace

Status zipDirectory(std::string_view folder, std::string_view archive, const DeflatedAhead* ahead) {
  auto [out, open_err] = platform::OutputFile::Open(archive);
  if (open_err) {
    return Status::Error(*open_err);
  }
  ZipWriter zip(out);
  Walk walk(zip, ahead != nullptr && ahead->stream != nullptr ? ahead : nullptr);
  // Without its final separator: some file systems' queries refuse "dir\".
  std::filesystem::path root = platform::ToPath(folder);
  while (!root.has_filename() && root.has_relative_path()) {
    root = root.parent_path();
  }
  walk.Item(root, "");
  // The archive is closed even after a failed walk, so what was added stays readable.
  Status closed = zip.Close();
  if (!walk.status().ok()) {
    return walk.status();
  }
  // A success may be reported only for data that a power loss cannot take back.
  return closed.ok() ? out.Sync() : closed;
}

}  // namespace code
