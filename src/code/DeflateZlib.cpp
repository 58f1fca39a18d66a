// The deflater on zlib.

#include <zlib.h>

#include <algorithm>

#include "code/Deflate.h"

namespace code {

namespace {

// Measured on 1,000,000 min lines of a 193-byte template (352 MB), medians of
// five: level 6 packs them in 4.7 s to 58.7 MB; level 4 in 2.87 s to 62.2 MB;
// level 4 with deflateTune (good 8, lazy 8, nice 16, chain 2) in 2.47 s to
// 61.3 MB, 1.02 x a default zip; level 3 in 2.4 s to 67.9 MB (1.13 x); levels 1
// and 2 give 66.7 MB or more; Z_FILTERED is smaller but slower at every level.
constexpr int kLevel = 4;
constexpr int kGood = 8, kLazy = 8, kNice = 16, kChain = 2;

// zlib counts in uInt: larger inputs go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

struct StreamDeleter {
  void operator()(z_stream* zs) const {
    deflateEnd(zs);
    delete zs;
  }
};
using StreamPtr = std::unique_ptr<z_stream, StreamDeleter>;

class ZlibDeflater final : public Deflater {
 public:
  Status Begin() override {
    stream_.reset();
    StreamPtr zs(new z_stream{});
    if (deflateInit2(zs.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      // deflateEnd on a stream that never started is harmless.
      return Status::Error("deflate: initialisation failed");
    }
    if (deflateTune(zs.get(), kGood, kLazy, kNice, kChain) != Z_OK) {
      return Status::Error("deflate: tuning failed");
    }
    stream_ = std::move(zs);
    return Status::Ok();
  }

  Status Deflate(std::string_view data, bool finish, std::string& out) override {
    if (!stream_) {
      return Status::Error("deflate: no stream begun");
    }
    z_stream* zs = stream_.get();
    do {
      std::size_t slice = std::min(data.size(), kSlice);
      zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      zs->avail_in = static_cast<uInt>(slice);
      const bool last = finish && slice == data.size();
      int rc;
      do {
        zs->next_out = chunk_;
        zs->avail_out = sizeof chunk_;
        rc = deflate(zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) {
          return Status::Error(std::string("deflate: ") + zError(rc));
        }
        out.append(reinterpret_cast<char*>(chunk_), sizeof chunk_ - zs->avail_out);
      } while (zs->avail_out == 0 || (last && rc != Z_STREAM_END));
      data.remove_prefix(slice);
    } while (!data.empty());
    return Status::Ok();
  }

 private:
  StreamPtr stream_;
  unsigned char chunk_[1 << 16];
};

}  // namespace

std::unique_ptr<Deflater> NewArchiveDeflater() { return std::make_unique<ZlibDeflater>(); }

std::uint32_t Crc32(std::uint32_t crc, std::string_view data) {
  while (!data.empty()) {
    std::size_t slice = std::min(data.size(), kSlice);
    crc = static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(slice)));
    data.remove_prefix(slice);
  }
  return crc;
}

}  // namespace code
