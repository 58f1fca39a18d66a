// The ahead deflater's thread: it takes the write-outs in order, writes each
// to the batch file, adds it to the CRC-32 and the Deflate stream, and writes
// the stream out in large pieces behind the entry's reserved header bytes.

#include "code/DeflateAhead.h"

#include <algorithm>
#include <utility>

#include "code/Deflate.h"
#include "code/Zip.h"

namespace code {

namespace {

// The stream goes out in pieces of about this size (larger ones were no
// faster), each ending at a page's end, as the batch files' do (BatchFile.cpp).
constexpr std::size_t kStreamWriteSize = 128 * 1024;
constexpr std::uint64_t kPageSize = 4096;
constexpr std::uint64_t kWritebackStep = 8 << 20;

// Writes zeros over `bytes`, on x86-64 with the string store, which takes
// each cache line whole without reading it first (a loop of vector stores,
// such as the memset of Wine's msvcrt, reads every line it writes).
void WriteOver(std::string& bytes) {
#if defined(__x86_64__) && defined(__GNUC__)
  void* at = bytes.data();
  std::size_t size = bytes.size();
  asm volatile("rep stosb" : "+D"(at), "+c"(size) : "a"(0) : "memory");
#else
  std::fill(bytes.begin(), bytes.end(), '\0');
#endif
}

}  // namespace

DeflateAhead::~DeflateAhead() { Abort(); }

bool DeflateAhead::Start(platform::OutputFile* archive, std::string_view name) {
  if (started() || archive == nullptr || !archive->IsOpen()) {
    return false;
  }
  stream_ = archive;
  result_ = DeflatedAhead{};
  result_.name = std::string(name);
  next_ = waiting_ = unwritten_ = 0;
  ending_ = aborted_ = behind_ = false;
  file_ = nullptr;
  write_error_.reset();
  thread_ = std::thread(&DeflateAhead::Run, this);
  return true;
}

Status DeflateAhead::Take(platform::OutputFile& file, std::string& bytes) {
  if (!started()) {
    Status s = file.Write(bytes);
    bytes.clear();
    return s;
  }
  std::unique_lock<platform::Mutex> lock(mutex_);
  if (waiting_ == kSlots) {
    behind_ = true;  // this thread waits for the deflating
  }
  // While behind, the write-outs taken are first all in the file, so that
  // this one can be written here.
  changed_.Wait(lock, [this] { return waiting_ < kSlots && (!behind_ || unwritten_ == 0); });
  if (write_error_) {
    bytes.clear();
    return Status::Error(*write_error_);
  }
  file_ = &file;
  // The writing goes to the thread that has time: to this one while the
  // deflating is what holds the run up and the other thread is at it. Only
  // this thread adds write-outs: with none unwritten, the other thread
  // writes nothing until the next one is added.
  const bool self = behind_ && waiting_ > 0 && unwritten_ == 0;
  if (self) {
    lock.unlock();
    Status s = file.Write(bytes);
    lock.lock();
    if (!s.ok()) {
      write_error_ = s.error;
      bytes.clear();
      return s;
    }
  }
  const int slot = (next_ + waiting_) % kSlots;
  std::swap(bytes, slots_[slot]);
  written_[slot] = self;
  unwritten_ += self ? 0 : 1;
  ++waiting_;
  lock.unlock();
  changed_.NotifyAll();
  // The spare was last read on the Deflate thread's core, whose cache still
  // holds its lines: written over in one sweep, they come to this core far
  // sooner than line by line, where each store waits for the other core (on
  // a host whose two cores sit far apart, 0.07 s in 0.4 s of a
  // 1,000,000-line batch).
  WriteOver(bytes);
  bytes.clear();
  return Status::Ok();
}

Status DeflateAhead::Drain() {
  if (!started()) {
    return Status::Ok();
  }
  std::unique_lock<platform::Mutex> lock(mutex_);
  changed_.Wait(lock, [this] { return unwritten_ == 0; });
  return write_error_ ? Status::Error(*write_error_) : Status::Ok();
}

DeflatedAhead DeflateAhead::Finish() {
  Stop(false);
  return result_;
}

void DeflateAhead::Abort() { Stop(true); }

void DeflateAhead::Stop(bool abort) {
  if (!started()) {
    return;
  }
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    ending_ = true;
    aborted_ = abort;
  }
  changed_.NotifyAll();
  thread_.join();
}

void DeflateAhead::Run() {
  std::unique_ptr<Deflater> deflater = NewArchiveDeflater();
  bool failed = !deflater->Begin().ok();
  std::string out(PlacedHeaderSize(result_.name), '\0');
  const std::uint64_t reserved = out.size();
  out.reserve(kStreamWriteSize + (1 << 16));
  std::uint64_t written = 0;
  std::uint64_t synced = 0;
  // All of `out`, or (`whole_pages`) the part that ends at a page's end.
  auto write_out = [&](bool whole_pages) {
    const std::size_t size =
        whole_pages
            ? static_cast<std::size_t>((written + out.size()) / kPageSize * kPageSize - written)
            : out.size();
    if (!failed && !stream_->Write(std::string_view(out).substr(0, size)).ok()) {
      failed = true;
    }
    written += size;
    out.erase(0, size);
    // The archive's flush before success then waits for little more than the tail.
    if (written - synced >= kWritebackStep) {
      stream_->StartWriteback(written);
      synced = written;
    }
  };
  std::unique_lock<platform::Mutex> lock(mutex_);
  for (;;) {
    if (waiting_ == 0) {
      behind_ = false;  // this thread waits for lines
    }
    changed_.Wait(lock, [this] { return waiting_ > 0 || ending_; });
    if (aborted_) {
      return;
    }
    if (waiting_ == 0) {
      break;
    }
    std::string& bytes = slots_[next_];
    const bool write = !written_[next_];
    // After a failed write nothing more goes into the file; a failed stream
    // only ends the stream, the file is still written whole.
    platform::OutputFile* file = write_error_ ? nullptr : file_;
    lock.unlock();
    // The file's write first: the main thread makes the next lines meanwhile.
    Status written_out = write && file != nullptr ? file->Write(bytes) : Status::Ok();
    if (write) {
      // In the file now: while this thread deflates it, the main thread may
      // write the next write-out itself.
      lock.lock();
      if (!written_out.ok() && !write_error_) {
        write_error_ = written_out.error;
      }
      --unwritten_;
      lock.unlock();
      changed_.NotifyAll();
    }
    failed = failed || !written_out.ok() || file == nullptr;
    if (!failed) {
      result_.crc = Crc32(result_.crc, bytes);
      result_.size += bytes.size();
      failed = !deflater->Deflate(bytes, false, out).ok();
    }
    if (out.size() >= kStreamWriteSize) {
      write_out(true);
    }
    // Left at its size: Take writes it over before handing it back.
    lock.lock();
    next_ = (next_ + 1) % kSlots;
    --waiting_;
    changed_.NotifyAll();
  }
  lock.unlock();
  if (!failed) {
    failed = !deflater->Deflate({}, true, out).ok();
  }
  write_out(false);
  result_.stream = stream_;
  result_.stream_size = written - reserved;
  result_.complete = !failed;
}

}  // namespace code
