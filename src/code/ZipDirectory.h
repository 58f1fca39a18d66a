#pragma once
// zipDirectory: a folder tree packed into one archive.

#include <string_view>

#include "Result.h"
#include "code/DeflateAhead.h"

namespace code {

// Packs the tree under `folder` (ending in the separator) into `archive`:
// first the folder itself as the entry "\", then each item in ascending byte
// order of names, a sub-folder's items right after it; names are relative to
// `folder`, joined with "\". The archive's data is on the disk when this
// succeeds. Returns an error when the archive cannot be created, an item
// cannot be examined, listed or read, or the archive cannot be written or
// flushed.
// With `ahead`, the file it names is packed from its stream when the file
// still has the stream's size.
Status zipDirectory(std::string_view folder, std::string_view archive,
                    const DeflatedAhead* ahead = nullptr);

}  // namespace code
