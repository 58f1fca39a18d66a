#include "code/Zip.h"

#include <zlib.h>

#include <chrono>
#include <cstring>

namespace code {

namespace {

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
constexpr std::size_t kBufferSize = 1 << 18;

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

bool NonAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) {
      return true;
    }
  }
  return false;
}

void PutExtendedTime(std::string& s, std::uint32_t unix_time) {
  Put16(s, 0x5455);
  Put16(s, 5);
  s.push_back(1);  // flags: modification time present
  Put32(s, unix_time);
}

z_stream* Stream(void* p) { return static_cast<z_stream*>(p); }

}  // namespace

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
  if (year > 2107) {
    year = 2107;
  }
  *date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                     static_cast<unsigned>(ymd.day()));
  *time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                     (hms.seconds().count() / 2));
}

ZipWriter::ZipWriter(platform::WriteFile& out, DeflateParams deflate)
    : out_(out), deflate_(deflate) {
  buffer_.reserve(kBufferSize + 1024);
}

ZipWriter::~ZipWriter() {
  if (stream_) {
    deflateEnd(Stream(stream_));
    delete Stream(stream_);
  }
}

std::optional<std::string> ZipWriter::FlushOut() {
  if (buffer_.empty()) {
    return std::nullopt;
  }
  auto err = out_.Write(buffer_);
  buffer_.clear();
  return err;
}

std::optional<std::string> ZipWriter::Emit(std::string_view bytes) {
  buffer_.append(bytes);
  offset_ += bytes.size();
  if (buffer_.size() >= kBufferSize) {
    return FlushOut();
  }
  return std::nullopt;
}

std::optional<std::string> ZipWriter::Add(const ZipEntry& entry) {
  if (auto err = FinishEntry()) {
    return err;
  }
  Record r{};
  r.name = entry.name;
  r.method = entry.folder ? kStore : kDeflate;
  r.flags = kFlagDescriptor | (NonAscii(entry.name) ? kFlagUtf8 : 0);
  DosDateTime(entry.mtime, &r.dos_date, &r.dos_time);
  r.unix_time = static_cast<std::uint32_t>(entry.mtime);
  r.offset = offset_;
  r.external = (entry.mode << 16) | (entry.folder ? 0x10u : 0u) | ((entry.mode & 0200) ? 0u : 0x01u);
  // A size near 4 GiB may deflate past it; the local header must say ZIP64 up front.
  r.zip64_local = !entry.folder && entry.size_hint >= kMax32 - (kMax32 >> 6);

  std::string h;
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
  Put16(h, static_cast<std::uint16_t>(9 + (r.zip64_local ? 20 : 0)));
  h.append(r.name);
  PutExtendedTime(h, r.unix_time);
  if (r.zip64_local) {
    Put16(h, 0x0001);
    Put16(h, 16);
    Put64(h, 0);
    Put64(h, 0);
  }
  if (r.name.size() > kMax16) {
    return "zip entry name too long: " + r.name;
  }
  records_.push_back(std::move(r));
  open_entry_ = true;
  if (auto err = Emit(h)) {
    return err;
  }
  if (!entry.folder) {
    auto* zs = new z_stream{};
    if (deflateInit2(zs, deflate_.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
        (deflate_.chain > 0 &&
         deflateTune(zs, deflate_.good, deflate_.lazy, deflate_.nice, deflate_.chain) != Z_OK)) {
      deflateEnd(zs);
      delete zs;
      return "deflate: initialisation failed";
    }
    stream_ = zs;
  }
  return std::nullopt;
}

std::optional<std::string> ZipWriter::Deflate(const unsigned char* data, std::size_t size,
                                              bool finish) {
  z_stream* zs = Stream(stream_);
  Record& r = records_.back();
  unsigned char out[1 << 16];
  // zlib counts in uInt; feed large inputs in slices.
  do {
    std::size_t slice = size > (1u << 30) ? (1u << 30) : size;
    zs->next_in = const_cast<unsigned char*>(data);
    zs->avail_in = static_cast<uInt>(slice);
    bool last = finish && slice == size;
    int rc;
    do {
      zs->next_out = out;
      zs->avail_out = sizeof out;
      rc = deflate(zs, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        return std::string("deflate: ") + zError(rc);
      }
      std::size_t produced = sizeof out - zs->avail_out;
      r.compressed += produced;
      if (auto err = Emit(std::string_view(reinterpret_cast<char*>(out), produced))) {
        return err;
      }
    } while (zs->avail_out == 0 || (last && rc != Z_STREAM_END));
    data += slice;
    size -= slice;
  } while (size > 0);
  return std::nullopt;
}

std::optional<std::string> ZipWriter::Write(std::string_view data) {
  if (!open_entry_ || !stream_) {
    return "zip: no file entry open";
  }
  Record& r = records_.back();
  r.uncompressed += data.size();
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t left = data.size(); left > 0;) {
    std::size_t slice = left > (1u << 30) ? (1u << 30) : left;
    r.crc = static_cast<std::uint32_t>(crc32(r.crc, p, static_cast<uInt>(slice)));
    p += slice;
    left -= slice;
  }
  if (data.empty()) {
    return std::nullopt;
  }
  return Deflate(reinterpret_cast<const unsigned char*>(data.data()), data.size(), false);
}

std::optional<std::string> ZipWriter::FinishEntry() {
  if (!open_entry_) {
    return std::nullopt;
  }
  open_entry_ = false;
  Record& r = records_.back();
  if (stream_) {
    auto err = Deflate(nullptr, 0, true);
    deflateEnd(Stream(stream_));
    delete Stream(stream_);
    stream_ = nullptr;
    if (err) {
      return err;
    }
  }
  bool wide = r.zip64_local || r.compressed >= kMax32 || r.uncompressed >= kMax32;
  std::string d;
  Put32(d, kDescriptorSig);
  Put32(d, r.crc);
  if (wide) {
    Put64(d, r.compressed);
    Put64(d, r.uncompressed);
  } else {
    Put32(d, static_cast<std::uint32_t>(r.compressed));
    Put32(d, static_cast<std::uint32_t>(r.uncompressed));
  }
  return Emit(d);
}

std::optional<std::string> ZipWriter::Close() {
  if (closed_) {
    return std::nullopt;
  }
  closed_ = true;
  if (auto err = FinishEntry()) {
    return err;
  }
  std::uint64_t cd_start = offset_;
  for (const Record& r : records_) {
    bool big_sizes = r.zip64_local || r.compressed >= kMax32 || r.uncompressed >= kMax32;
    bool big_offset = r.offset >= kMax32;
    std::string z64;
    if (big_sizes) {
      Put64(z64, r.uncompressed);
      Put64(z64, r.compressed);
    }
    if (big_offset) {
      Put64(z64, r.offset);
    }
    bool zip64 = !z64.empty();
    std::uint16_t version = zip64 ? kVersion45 : kVersion20;
    std::string h;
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
    if (auto err = Emit(h)) {
      return err;
    }
  }
  std::uint64_t cd_size = offset_ - cd_start;
  std::uint64_t count = records_.size();
  std::string e;
  if (count >= kMax16 || cd_size >= kMax32 || cd_start >= kMax32) {
    std::uint64_t end64 = offset_;
    Put32(e, kEnd64Sig);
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
  if (auto err = Emit(e)) {
    return err;
  }
  return FlushOut();
}

}  // namespace code
