// The deflater on ISA-L, for hosts that have it.

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <vector>

#include "code/Deflate.h"

namespace code {

namespace {

// Measured on 1,000,000 min lines of a 193-byte template (352 MB), CPU time:
// level 1 with the extra-large level buffer deflates them in 0.30 s to 61.77 MB
// (1.029 x a default zip, inside 1.03 with the other entries); the default
// buffer gives 61.79 MB, level 2 0.49 s and 61.98 MB (over), level 3 1.3 s and
// 60.03 MB. zlib at the tuned level 4 took 2.2 s for 61.3 MB.
constexpr std::uint32_t kLevel = 1;
constexpr std::size_t kLevelBuffer = ISAL_DEF_LVL1_EXTRA_LARGE;

// ISA-L counts in uint32_t: larger inputs go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

class IsalDeflater final : public Deflater {
 public:
  IsalDeflater() : level_buffer_(kLevelBuffer) {}

  Status Begin() override {
    isal_deflate_init(&stream_);
    stream_.level = kLevel;
    stream_.level_buf = level_buffer_.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
    stream_.gzip_flag = IGZIP_DEFLATE;
    begun_ = true;
    return Status::Ok();
  }

  Status Deflate(std::string_view data, bool finish, std::string& out) override {
    if (!begun_) {
      return Status::Error("deflate: no stream begun");
    }
    do {
      std::size_t slice = std::min(data.size(), kSlice);
      stream_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
      stream_.avail_in = static_cast<std::uint32_t>(slice);
      const bool last = finish && slice == data.size();
      stream_.end_of_stream = last ? 1 : 0;
      do {
        stream_.next_out = chunk_;
        stream_.avail_out = sizeof chunk_;
        if (int rc = isal_deflate(&stream_); rc != COMP_OK) {
          return Status::Error("deflate: ISA-L error " + std::to_string(rc));
        }
        out.append(reinterpret_cast<char*>(chunk_), sizeof chunk_ - stream_.avail_out);
      } while (stream_.avail_in > 0 || stream_.avail_out == 0 ||
               (last && stream_.internal_state.state != ZSTATE_END));
      data.remove_prefix(slice);
    } while (!data.empty());
    if (finish) {
      begun_ = false;
    }
    return Status::Ok();
  }

 private:
  isal_zstream stream_{};
  bool begun_ = false;
  std::vector<std::uint8_t> level_buffer_;
  std::uint8_t chunk_[1 << 16];
};

}  // namespace

std::unique_ptr<Deflater> NewArchiveDeflater() { return std::make_unique<IsalDeflater>(); }

std::uint32_t Crc32(std::uint32_t crc, std::string_view data) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

}  // namespace code
