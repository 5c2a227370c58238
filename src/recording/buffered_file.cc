// CBufferedFile's buffers: the read-ahead window, refilled by positional
// reads, the gathered writes, and the logical position kept apart from the
// descriptor's so that a seek costs no system call until a write needs one.
#include "recording/buffered_file.h"

#include <cstring>

#include "platform/platform.h"

namespace norv {

// Serves reads and writes in turn from one 64 KiB buffer: Write discards read-ahead, and reading
// or seeking away flushes pending bytes first, so bufLen_ and writeLen_ are never both nonzero.
// pos_ moves with the bytes copied, while osPos_ lets Flush skip a redundant seek. Attach must
// come first, since it allocates the buffer; without a descriptor, reads and writes return 0.
CBufferedFile::CBufferedFile()
    : fd_(-1),
      readOnly_(false),
      pos_(0),
      osPos_(-1),
      bufStart_(0),
      bufLen_(0),
      writeLen_(0) {}

CBufferedFile::~CBufferedFile() { Close(); }

void CBufferedFile::Attach(int fd, bool readOnly) {
  // Must run before the fields are overwritten, because pending bytes belong to the old
  // descriptor.
  Close();
  fd_ = fd;
  readOnly_ = readOnly;
  pos_ = 0;
  osPos_ = -1;
  bufStart_ = 0;
  bufLen_ = 0;
  writeLen_ = 0;
  if (fd_ >= 0) {
    if (!buf_) buf_.reset(new uint8_t[kBufferSize]);
    const int64_t p = readOnly_ ? 0 : platform::TellFile(fd_);
    if (p >= 0) pos_ = osPos_ = p;
  }
}

bool CBufferedFile::Close() {
  if (fd_ < 0) return true;
  bool ok = Flush();
  platform::CloseFile(fd_);
  fd_ = -1;
  pos_ = 0;
  osPos_ = -1;
  bufLen_ = 0;
  writeLen_ = 0;
  return ok;
}

void CBufferedFile::DropReadBuffer() {
  bufLen_ = 0;
  bufStart_ = pos_;
}

bool CBufferedFile::SeekOutside(int64_t pos) {
  if (fd_ < 0 || pos < 0) return false;
  if (pos == pos_) return true;
  // The end itself is accepted: with 500 bytes held from offset 1000, a seek to 1500 succeeds here
  // and the next read refills.
  if (writeLen_ == 0 && bufLen_ > 0 && pos >= bufStart_ &&
      pos <= bufStart_ + static_cast<int64_t>(bufLen_)) {
    pos_ = pos;  // inside the read-ahead buffer: no system call
    return true;
  }
  if (!Flush()) return false;
  if (platform::SeekFile(fd_, pos) != pos) {
    osPos_ = -1;
    return false;
  }
  osPos_ = pos_ = pos;
  DropReadBuffer();
  return true;
}

size_t CBufferedFile::ReadThroughBuffer(void* out, size_t n) {
  if (fd_ < 0 || n == 0) return 0;
  if (writeLen_ > 0 && !Flush()) return 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    // Zero or negative once a read-only Seek has moved pos_ past the window, hence the signed type
    // and the tests below.
    int64_t avail = bufStart_ + static_cast<int64_t>(bufLen_) - pos_;
    if (bufLen_ > 0 && pos_ >= bufStart_ && avail > 0) {
      size_t take = static_cast<size_t>(avail) < n - done
                        ? static_cast<size_t>(avail) : n - done;
      std::memcpy(dst + done, buf_.get() + (pos_ - bufStart_), take);
      done += take;
      pos_ += static_cast<int64_t>(take);
      continue;
    }
    // Large reads go straight to the caller; small ones refill the buffer.
    // A positional read leaves the descriptor's position unknown.
    osPos_ = -1;
    if (n - done >= kBufferSize) {
      int64_t r = platform::ReadFileAt(fd_, dst + done, n - done, pos_);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
      pos_ += r;
      DropReadBuffer();
      continue;
    }
    int64_t r = platform::ReadFileAt(fd_, buf_.get(), kBufferSize, pos_);
    if (r <= 0) {
      // The failed read may have touched buf_, so its old contents can no longer be served.
      DropReadBuffer();
      break;
    }
    bufStart_ = pos_;
    bufLen_ = static_cast<size_t>(r);
  }
  return done;
}

size_t CBufferedFile::Write(const void* in, size_t n) {
  if (fd_ < 0 || readOnly_) return 0;
  if (bufLen_ > 0) DropReadBuffer();
  const uint8_t* src = static_cast<const uint8_t*>(in);
  size_t done = 0;
  while (done < n) {
    // Flushes only when another byte needs room, so an exactly full buffer stays pending.
    if (writeLen_ == kBufferSize && !Flush()) break;
    size_t room = kBufferSize - writeLen_;
    size_t take = room < n - done ? room : n - done;
    std::memcpy(buf_.get() + writeLen_, src + done, take);
    writeLen_ += take;
    done += take;
    pos_ += static_cast<int64_t>(take);
  }
  return done;
}

bool CBufferedFile::Flush() {
  if (fd_ < 0 || writeLen_ == 0) return true;
  // Pending bytes end at pos_: 32 bytes written from offset 100 leave pos_ at 132, giving start
  // 100.
  int64_t start = pos_ - static_cast<int64_t>(writeLen_);
  size_t len = writeLen_;
  // Cleared before any I/O, so bytes of a failed flush are discarded and not retried by Close.
  writeLen_ = 0;
  if (osPos_ != start) {
    if (platform::SeekFile(fd_, start) != start) {
      osPos_ = -1;
      return false;
    }
  }
  int64_t w = platform::WriteFile(fd_, buf_.get(), len);
  if (w < 0) {
    osPos_ = -1;
    return false;
  }
  osPos_ = start + w;
  DropReadBuffer();
  return static_cast<size_t>(w) == len;
}

}  // namespace norv
