#pragma once
// zipDirectory: a folder tree packed into one archive.

#include <span>
#include <string>
#include <string_view>

#include "Result.h"
#include "code/DeflateAhead.h"
#include "platform/Platform.h"

namespace code {

// A file this run wrote at the top of the folder: the walk must meet that
// very file under its name, or the packing fails.
struct OwnFile {
  std::string name;
  platform::FileId id;
};

// Packs the tree that `folder` holds into `archive` (open, empty unless
// `ahead` wrote its stream there): first the folder itself as the entry "\",
// then each item in ascending byte order of names, a sub-folder's items right
// after it; names are relative to `folder`, joined with "\". Every item is
// opened through its folder without following a link, and only folders and
// regular files are packed. The archive's data is on the disk when this
// succeeds. Returns an error when an item cannot be opened, listed or read,
// an own file is missing or is not that file, or the archive cannot be
// written or flushed.
// With a complete `ahead`, the file it names is packed from its stream when
// the file still has the stream's size; otherwise the archive is begun again.
Status zipFolder(const platform::Folder& folder, std::span<const OwnFile> own,
                 const DeflatedAhead* ahead, platform::OutputFile& archive);

// zipFolder of the folder at `folder` (ending in the separator; not a link)
// into a new file at `archive`, without own files or a stream made ahead.
Status zipDirectory(std::string_view folder, std::string_view archive);

}  // namespace code
