// CBufferedFile: a small buffered binary stream over a platform file
// descriptor, used for the index file.  Reads come from a read-ahead buffer
// that each refill fills with one positional read (ReadFileAt), so reading
// never repositions the descriptor; writes gather in a write buffer until
// Flush (or a seek or a read).  The stream keeps its own logical position.
// A stream attached read-only seeks without any system call; one that may
// write asks the operating system to reposition when a wanted position lies
// outside what is buffered, so that a refused seek shows at once.
//
// Ownership: the stream owns its descriptor once attached and closes it in
// Close or on destruction.  Threading: one thread at a time.
#ifndef QUORVANE_RECORDING_BUFFERED_FILE_H_
#define QUORVANE_RECORDING_BUFFERED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace norv {

class CBufferedFile {
 public:
  CBufferedFile();
  ~CBufferedFile();
  CBufferedFile(const CBufferedFile&) = delete;
  CBufferedFile& operator=(const CBufferedFile&) = delete;

  // Takes ownership of `fd` (closing any descriptor held before).  A
  // read-only stream starts at position 0 and never writes.
  void Attach(int fd, bool readOnly = false);
  // Flushes, then closes the descriptor.  Returns false if the flush failed.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

  // Moves the logical position.  False when the operating system refuses.
  bool Seek(int64_t pos) {
    if (readOnly_ && fd_ >= 0 && pos >= 0) {
      // Reads say where they read; the buffer stays for a return to it.
      pos_ = pos;
      return true;
    }
    return SeekOutside(pos);
  }
  // Reads up to n bytes; returns the count read (short only at end of file
  // or on error).  Bytes that are all in the read-ahead buffer (as the
  // entries read one after another mostly are) cost one copy.
  size_t Read(void* buf, size_t n) {
    if (writeLen_ == 0 && pos_ >= bufStart_ && n != 0 &&
        pos_ + static_cast<int64_t>(n) <=
            bufStart_ + static_cast<int64_t>(bufLen_)) {
      std::memcpy(buf, buf_.get() + (pos_ - bufStart_), n);
      pos_ += static_cast<int64_t>(n);
      return n;
    }
    return ReadThroughBuffer(buf, n);
  }
  // Buffers n bytes for writing; returns the count accepted (short when a
  // flush of earlier bytes failed).
  size_t Write(const void* buf, size_t n);
  // Writes buffered bytes out.  False on a short write.
  bool Flush();

 private:
  static constexpr size_t kBufferSize = 64 * 1024;

  bool SeekOutside(int64_t pos);
  size_t ReadThroughBuffer(void* buf, size_t n);
  void DropReadBuffer();

  int fd_;
  bool readOnly_;
  int64_t pos_;          // logical position of the stream
  int64_t osPos_;        // position of the descriptor, -1 when unknown
  std::unique_ptr<uint8_t[]> buf_;
  int64_t bufStart_;     // file offset of buf_[0] for read data
  size_t bufLen_;        // bytes of read data in buf_
  size_t writeLen_;      // bytes of pending write data in buf_ (at pos_ - writeLen_)
};

}  // namespace norv

#endif  // QUORVANE_RECORDING_BUFFERED_FILE_H_
