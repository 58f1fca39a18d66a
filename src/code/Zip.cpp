// The zip container writer:
//   1. each entry: a local header (ZIP64 sizes announced when the expected
//      size is near 4 GiB), the deflated data, a data descriptor;
//   2. the central directory, one record per entry, ZIP64 fields where a size
//      or offset passes 32 bits;
//   3. the end records, with the ZIP64 end record and locator when the count,
//      the directory's size or its offset pass the classic limits.

#include "code/Zip.h"

#include <algorithm>
#include <chrono>

#include "unit/Json.h"

namespace code {

namespace {

// Archive bytes pass through buffer_, while offset_ counts all bytes produced, written out or
// still buffered, and so gives the archive position of whatever comes next. Add opens an entry,
// Write or WriteDeflated feeds it, and the next Add, AddPlaced or Close ends it with its
// descriptor. Each entry leaves a Record in records_, from which Close builds the central
// directory, so an archive is complete only after Close succeeds. Place handles a first entry
// whose deflated data is already in the file; AddPlaced must list it before Close.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
constexpr std::uint16_t kCreatorUnix = 3 << 8;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kStore = 0;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;
// A flush threshold, not a cap: one append may carry the buffer past it before Emitted writes it
// out.
constexpr std::size_t kBufferSize = 1 << 18;

// Low byte first whatever the host's byte order, and Put32 and Put64 build on it: kLocalSig
// 0x04034b50 comes out as 50 4b 03 04.
void Put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v & kMax32));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

// A name not in UTF-8 (an earlier item named in another encoding) goes without
// the flag: readers refuse a flagged name that is not UTF-8.
bool FlaggedUtf8(std::string_view s) {
  // A pure ASCII name reads the same either way and goes without the flag; the first high byte
  // settles the answer for the whole name.
  for (unsigned char c : s) {
    if (c >= 0x80) {
      return unit::IsValidUtf8(s);
    }
  }
  return false;
}

// Takes 9 bytes: id, length, then 5 of payload. The literal 9 in PlacedHeaderSize, PutLocalHeader
// and WriteCentralDirectory must change with it.
void PutExtendedTime(std::string& s, std::uint32_t unix_time) {
  Put16(s, 0x5455);
  Put16(s, 5);
  s.push_back(1);  // flags: modification time present
  Put32(s, unix_time);
}

}  // namespace

// Fields are in UTC, with seconds halved to fit five bits. 2024-03-05 13:45:31 gives date 44<<9 |
// 3<<5 | 5 = 22629 and time 13<<11 | 45<<5 | 15 = 28079, which reads back as 13:45:30.
void DosDateTime(std::time_t when, std::uint16_t* date, std::uint16_t* time) {
  using namespace std::chrono;
  auto tp = sys_seconds{seconds{static_cast<long long>(when)}};
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{tp - day};
  int year = static_cast<int>(ymd.year());
  if (year < 1980) {
    *date = (1 << 5) | 1;  // 1980-01-01, the earliest the fields can hold
    *time = 0;
    return;
  }
  // Seven bits hold the years since 1980, so 127 is the last; month and day stay as they are.
  if (year > 2107) {
    year = 2107;
  }
  *date =
      static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                 static_cast<unsigned>(ymd.day()));
  *time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                     (hms.seconds().count() / 2));
}

ZipWriter::ZipWriter(platform::OutputFile& out) : out_(out), deflater_(NewArchiveDeflater()) {
  buffer_.reserve(kBufferSize + (1 << 17));
}

bool ZipWriter::Record::WideSizes() const {
  // 0xFFFFFFFF itself marks "see the ZIP64 field", hence >= and not >. An entry announced as ZIP64
  // stays wide even if it turns out small, so that its descriptor has the width its local header
  // promised.
  return zip64_local || compressed >= kMax32 || uncompressed >= kMax32;
}

// Call once after each append to buffer_, with the buffer's size from before it. A missed or
// doubled call would shift the offset of each later entry and of the directory.
Status ZipWriter::Emitted(std::size_t before) {
  offset_ += buffer_.size() - before;
  if (buffer_.size() < kBufferSize) {
    return Status::Ok();
  }
  Status s = out_.Write(buffer_);
  buffer_.clear();
  return s;
}

// 30 fixed bytes, the name and the time field, without the 20 bytes of a ZIP64 field: "a.txt"
// gives 44. Place expects the deflated stream to begin exactly here.
std::uint64_t PlacedHeaderSize(std::string_view name) { return 30 + name.size() + 9; }

// Writes nothing, but must run before the header is appended, since offset_ is then still the
// header's own position. ZIP64 is chosen from size_hint alone, from 4227858432 bytes up.
ZipWriter::Record ZipWriter::Start(const ZipEntry& entry) const {
  Record r{};
  r.name = entry.name;
  r.method = entry.folder ? kStore : kDeflate;
  r.flags = kFlagDescriptor | (FlaggedUtf8(entry.name) ? kFlagUtf8 : 0);
  DosDateTime(entry.mtime, &r.dos_date, &r.dos_time);
  r.unix_time = static_cast<std::uint32_t>(entry.mtime);
  r.offset = offset_;
  // Unix mode in the high half, DOS attributes in the low: 0x10 for a folder, 0x01 for read-only
  // when the owner may not write. Folder mode 040755 gives 0x41ED0010.
  r.external =
      (entry.mode << 16) | (entry.folder ? 0x10u : 0u) | ((entry.mode & 0200) ? 0u : 0x01u);
  // A size near 4 GiB may deflate past it; the local header must say ZIP64 up front.
  r.zip64_local = !entry.folder && entry.size_hint >= kMax32 - (kMax32 >> 6);
  return r;
}

void ZipWriter::PutLocalHeader(std::string& h, const Record& r) {
  Put32(h, kLocalSig);
  Put16(h, r.zip64_local ? kVersion45 : kVersion20);
  Put16(h, r.flags);
  Put16(h, r.method);
  Put16(h, r.dos_time);
  Put16(h, r.dos_date);
  Put32(h, 0);  // CRC and sizes follow in the data descriptor
  Put32(h, r.zip64_local ? kMax32 : 0);
  Put32(h, r.zip64_local ? kMax32 : 0);
  Put16(h, static_cast<std::uint16_t>(r.name.size()));
  // The ZIP64 field adds 20 bytes: 4 of id and length, 16 for two sizes.
  Put16(h, static_cast<std::uint16_t>(9 + (r.zip64_local ? 20 : 0)));
  h.append(r.name);
  PutExtendedTime(h, r.unix_time);
  if (r.zip64_local) {
    Put16(h, 0x0001);
    Put16(h, 16);
    Put64(h, 0);
    Put64(h, 0);
  }
}

// 16 bytes, or 24 with wide sizes. Compressed comes first here, the reverse of the ZIP64 field in
// the directory.
void ZipWriter::PutDescriptor(std::string& d, const Record& r) {
  Put32(d, kDescriptorSig);
  Put32(d, r.crc);
  if (r.WideSizes()) {
    Put64(d, r.compressed);
    Put64(d, r.uncompressed);
  } else {
    Put32(d, static_cast<std::uint32_t>(r.compressed));
    Put32(d, static_cast<std::uint32_t>(r.uncompressed));
  }
}

Status ZipWriter::Add(const ZipEntry& entry) {
  if (Status s = FinishEntry(); !s.ok()) {
    return s;
  }
  // Checked before any byte of the new entry is produced, because the header stores the name's
  // length in 16 bits.
  if (entry.name.size() > kMax16) {
    return Status::Error("zip entry name too long: " + entry.name);
  }
  // Only after FinishEntry: the previous entry's descriptor moves offset_.
  Record r = Start(entry);
  std::size_t before = buffer_.size();
  PutLocalHeader(buffer_, r);
  records_.push_back(std::move(r));
  open_entry_ = true;
  if (Status s = Emitted(before); !s.ok()) {
    return s;
  }
  return entry.folder ? Status::Ok() : deflater_->Begin();
}

Status ZipWriter::Write(std::string_view data) {
  Record& r = records_.back();
  if (!open_entry_ || r.method != kDeflate || r.deflated_ahead) {
    return Status::Error("zip: no file entry open");
  }
  if (data.empty()) {
    return Status::Ok();
  }
  r.uncompressed += data.size();
  // The checksum runs over the plain bytes, carried from call to call and starting at 0.
  r.crc = Crc32(r.crc, data);
  std::size_t before = buffer_.size();
  if (Status s = deflater_->Deflate(data, false, buffer_); !s.ok()) {
    return s;
  }
  // Counts what the deflater handed over in this call, which can be less than its share of the
  // data; FinishEntry adds the rest.
  r.compressed += buffer_.size() - before;
  return Emitted(before);
}

// The plain data is not seen here, so crc and size come from the caller. The ZIP64 choice still
// rests on entry.size_hint.
Status ZipWriter::AddDeflated(const ZipEntry& entry, std::uint32_t crc, std::uint64_t size) {
  if (entry.folder) {
    return Status::Error("zip: a folder has no data");
  }
  if (Status s = Add(entry); !s.ok()) {
    return s;
  }
  Record& r = records_.back();
  r.deflated_ahead = true;
  r.crc = crc;
  r.uncompressed = size;
  return Status::Ok();
}

// The pieces must add up to one complete Deflate stream, as FinishEntry adds no final block to it.
Status ZipWriter::WriteDeflated(std::string_view stream) {
  Record& r = records_.back();
  if (!open_entry_ || !r.deflated_ahead) {
    return Status::Error("zip: no entry open for a Deflate stream");
  }
  std::size_t before = buffer_.size();
  buffer_.append(stream);
  r.compressed += stream.size();
  return Emitted(before);
}

Status ZipWriter::FinishEntry() {
  if (!open_entry_) {
    return Status::Ok();
  }
  open_entry_ = false;
  Record& r = records_.back();
  std::size_t before = buffer_.size();
  // The stream's last bytes must be counted before the descriptor is appended, since it records
  // the compressed size. Folders and streams deflated ahead have nothing to flush.
  if (r.method == kDeflate && !r.deflated_ahead) {
    if (Status s = deflater_->Deflate({}, true, buffer_); !s.ok()) {
      return s;
    }
    r.compressed += buffer_.size() - before;
  }
  PutDescriptor(buffer_, r);
  return Emitted(before);
}

// The stream must already lie in the file from PlacedHeaderSize on, with the file's writing
// position at its end; the header then fills the gap in front.
Status ZipWriter::Place(const ZipEntry& entry, std::uint32_t crc, std::uint64_t size,
                        std::uint64_t compressed) {
  const std::uint64_t reserved = PlacedHeaderSize(entry.name);
  if (entry.folder || offset_ != 0 || !records_.empty() || placed_ || !buffer_.empty()) {
    return Status::Error("zip: a placed entry comes first");
  }
  ZipEntry sized = entry;
  sized.size_hint = size;
  Record r = Start(sized);
  r.deflated_ahead = true;
  r.crc = crc;
  r.uncompressed = size;
  r.compressed = compressed;
  r.offset = 0;
  std::string header;
  PutLocalHeader(header, r);
  if (header.size() > reserved) {
    // The ZIP64 header is longer than the reserved one: the stream moves up
    // behind it, its last bytes written where the archive goes on.
    const std::uint64_t shift = header.size() - reserved;
    std::string chunk(1 << 20, '\0');
    // With reserved 44, compressed 5000000000 and shift 20, the tail is the 20 bytes from
    // 5000000024. The loop moves the rest up to end at 5000000044, the old end of the stream,
    // where the tail is appended.
    std::uint64_t end = reserved + compressed - shift;
    std::string tail(static_cast<size_t>(shift), '\0');
    auto [got, err] = out_.ReadAt(end, tail.data(), tail.size());
    if (err || got != tail.size()) {
      return Status::Error(err ? *err : "read " + out_.path() + ": ended early");
    }
    // Back to front, because source and target overlap: going forward would overwrite bytes not
    // yet read.
    while (end > reserved) {
      const std::uint64_t from = end - std::min<std::uint64_t>(end - reserved, chunk.size());
      const size_t n = static_cast<size_t>(end - from);
      auto [read, read_err] = out_.ReadAt(from, chunk.data(), n);
      if (read_err || read != n) {
        return Status::Error(read_err ? *read_err : "read " + out_.path() + ": ended early");
      }
      if (Status s = out_.WriteAt(from + shift, std::string_view(chunk.data(), n)); !s.ok()) {
        return s;
      }
      end = from;
    }
    if (Status s = out_.Write(tail); !s.ok()) {
      return s;
    }
  }
  if (Status s = out_.WriteAt(0, header); !s.ok()) {
    return s;
  }
  offset_ = header.size() + compressed;
  PutDescriptor(buffer_, r);
  offset_ += buffer_.size();
  // Kept out of records_ until AddPlaced, so its place in the directory is chosen apart from its
  // place in the file.
  placed_ = std::make_unique<Record>(std::move(r));
  return Status::Ok();
}

Status ZipWriter::AddPlaced() {
  if (!placed_) {
    return Status::Error("zip: no placed entry");
  }
  // Must precede the push: FinishEntry works on records_.back() and would otherwise describe the
  // placed entry instead of the open one.
  if (Status s = FinishEntry(); !s.ok()) {
    return s;
  }
  records_.push_back(std::move(*placed_));
  placed_.reset();
  return Status::Ok();
}

Status ZipWriter::Close() {
  if (closed_) {
    return Status::Ok();
  }
  closed_ = true;
  if (placed_) {
    return Status::Error("zip: the placed entry was never listed");
  }
  if (Status s = FinishEntry(); !s.ok()) {
    return s;
  }
  // Taken after FinishEntry, so that the last descriptor lies before the directory.
  std::uint64_t cd_start = offset_;
  if (Status s = WriteCentralDirectory(); !s.ok()) {
    return s;
  }
  if (Status s = WriteEndRecords(cd_start, offset_ - cd_start); !s.ok()) {
    return s;
  }
  Status s = out_.Write(buffer_);
  buffer_.clear();
  return s;
}

Status ZipWriter::WriteCentralDirectory() {
  for (const Record& r : records_) {
    const bool big_sizes = r.WideSizes();
    const bool big_offset = r.offset >= kMax32;
    // Holds only the values whose 32-bit fields are set to the marker, in the fixed order
    // uncompressed, compressed, offset. A far offset alone makes 8 bytes, and an extra length of 9
    // + 4 + 8 = 21.
    std::string z64;
    if (big_sizes) {
      Put64(z64, r.uncompressed);
      Put64(z64, r.compressed);
    }
    if (big_offset) {
      Put64(z64, r.offset);
    }
    const bool zip64 = !z64.empty();
    const std::uint16_t version = zip64 ? kVersion45 : kVersion20;
    std::size_t before = buffer_.size();
    std::string& h = buffer_;
    Put32(h, kCentralSig);
    Put16(h, kCreatorUnix | version);
    Put16(h, version);
    Put16(h, r.flags);
    Put16(h, r.method);
    Put16(h, r.dos_time);
    Put16(h, r.dos_date);
    Put32(h, r.crc);
    Put32(h, big_sizes ? kMax32 : static_cast<std::uint32_t>(r.compressed));
    Put32(h, big_sizes ? kMax32 : static_cast<std::uint32_t>(r.uncompressed));
    Put16(h, static_cast<std::uint16_t>(r.name.size()));
    Put16(h, static_cast<std::uint16_t>(9 + (zip64 ? 4 + z64.size() : 0)));
    Put16(h, 0);  // comment
    Put16(h, 0);  // disk
    Put16(h, 0);  // internal attributes
    Put32(h, r.external);
    Put32(h, big_offset ? kMax32 : static_cast<std::uint32_t>(r.offset));
    h.append(r.name);
    if (zip64) {
      Put16(h, 0x0001);
      Put16(h, static_cast<std::uint16_t>(z64.size()));
      h.append(z64);
    }
    PutExtendedTime(h, r.unix_time);
    if (Status s = Emitted(before); !s.ok()) {
      return s;
    }
  }
  return Status::Ok();
}

Status ZipWriter::WriteEndRecords(std::uint64_t cd_start, std::uint64_t cd_size) {
  std::uint64_t count = records_.size();
  std::size_t before = buffer_.size();
  std::string& e = buffer_;
  if (count >= kMax16 || cd_size >= kMax32 || cd_start >= kMax32) {
    // offset_ does not move until Emitted at the end, so this is still where the ZIP64 end record
    // starts, as the locator needs.
    const std::uint64_t end64 = offset_;
    Put32(e, kEnd64Sig);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8.
    Put64(e, 44);
    Put16(e, kCreatorUnix | kVersion45);
    Put16(e, kVersion45);
    Put32(e, 0);
    Put32(e, 0);
    Put64(e, count);
    Put64(e, count);
    Put64(e, cd_size);
    Put64(e, cd_start);
    Put32(e, kEnd64LocatorSig);
    Put32(e, 0);
    Put64(e, end64);
    Put32(e, 1);
    // The classic record keeps markers that send readers to the ZIP64 one: 70000 entries show as
    // 65535 here.
    count = kMax16;
    cd_size = std::min<std::uint64_t>(cd_size, kMax32);
    cd_start = kMax32;
  }
  Put32(e, kEndSig);
  Put16(e, 0);
  Put16(e, 0);
  Put16(e, static_cast<std::uint16_t>(count));
  Put16(e, static_cast<std::uint16_t>(count));
  Put32(e, static_cast<std::uint32_t>(cd_size));
  Put32(e, static_cast<std::uint32_t>(cd_start));
  Put16(e, 0);
  return Emitted(before);
}

}  // namespace code
