// CPSFile lifecycle: construction, reset, the low-level openers, entry I/O
// through the index stream, and the calendar function RecordTime.
#include "recording/ps_file.h"

#include <cstring>

#include "platform/platform.h"

namespace norv {

CPSFile::CPSFile() : dataFd_(-1) {
  headerStore_.reset(new uint8_t[kPSHeaderAreaSize]);
  headerArea_ = headerStore_.get();
  Reset();
}

CPSFile::~CPSFile() { CloseFile(); }

void CPSFile::Reset() {
  index_.Close();
  platform::CloseFile(dataFd_);
  dataFd_ = -1;
  indexBase_ = 0;
  dataStart_ = 0;
  dataEnd_ = 0;
  knownDataLength_ = 0;
  secondMemoValid_ = false;
  writable_ = false;
  truncateOnClose_ = false;
  memoryIndex_ = false;
  std::memset(&header_, 0, sizeof header_);
  std::memset(streams_, 0, sizeof streams_);
  std::memset(cached_, 0, sizeof cached_);
  std::memset(cachedPos_, 0, sizeof cachedPos_);
  std::memset(hasCached_, 0, sizeof hasCached_);
  std::memset(keyCounter_, 0, sizeof keyCounter_);
  std::memset(headerArea_, 0, kPSHeaderAreaSize);
  mapLen_ = 0;
  cursorRecord_ = 0;
  cursorStream_ = 0;
  std::memset(cursorCounts_, 0, sizeof cursorCounts_);
  std::memset(&cursorEntry_, 0, sizeof cursorEntry_);
  allEntries_.clear();
  allEntries_.shrink_to_fit();
  for (auto& list : streamEntries_) {
    list.clear();
    list.shrink_to_fit();
  }
  segments_.Clear();
  std::memset(streamIds_, 0, sizeof streamIds_);
  std::memset(lastEntry_, 0, sizeof lastEntry_);
  lastAppendedSize_ = kPSSizeNone;
}

int CPSFile::CloseFile() {
  if (writable_) FinishWriting();
  Reset();
  return kPSOk;
}

int CPSFile::OpenFiles(const std::string& dataPath,
                       const std::string& indexPath, bool writable,
                       int64_t preallocation) {
  CloseFile();
  if (!writable) {
    dataFd_ = platform::OpenFile(dataPath, platform::kOpenRead);
    if (dataFd_ < 0) return kPSErrOpen;
    int fd = platform::OpenFile(indexPath, platform::kOpenRead);
    if (fd >= 0) index_.Attach(fd, true);
    return kPSOk;
  }
  const PSPreallocation shares = SplitPreallocation(preallocation);
  // Creates (truncating) one file and, when a share is given, extends it to
  // that length so later writes do not grow it in small steps.
  // A file whose position cannot be put back at 0 is refused: its header
  // would land at the end of the preallocated space.
  auto create = [this](const std::string& path, int64_t share) {
    int fd = platform::OpenFile(path, platform::kOpenCreate);
    if (fd >= 0 && share > 0 && platform::SeekFile(fd, share) > 0) {
      if (platform::SetFileLength(fd, share)) truncateOnClose_ = true;
      if (platform::SeekFile(fd, 0) != 0) {
        platform::CloseFile(fd);
        fd = -1;
      }
    }
    return fd;
  };
  dataFd_ = create(dataPath, shares.data);
  int indexFd = dataFd_ >= 0 ? create(indexPath, shares.index) : -1;
  if (dataFd_ < 0 || indexFd < 0) {
    Reset();
    return kPSErrOpen;
  }
  index_.Attach(indexFd);
  writable_ = true;
  return kPSOk;
}

int CPSFile::AttachForWriting(int dataFd, int indexFd, const PSFileInfo& info,
                              int count, const PSStreamHeader* headers) {
  CloseFile();
  if (dataFd < 0 || indexFd < 0) {
    platform::CloseFile(dataFd);
    platform::CloseFile(indexFd);
    return kPSErrOpen;
  }
  dataFd_ = dataFd;
  index_.Attach(indexFd);
  writable_ = true;
  return Initialise(info, count, headers);
}

int CPSFile::AttachForReading(int dataFd, int indexFd, int64_t dataOffset,
                              int64_t indexOffset) {
  CloseFile();
  if (dataFd < 0) {
    platform::CloseFile(indexFd);
    return kPSErrOpen;
  }
  dataFd_ = dataFd;
  if (indexFd >= 0) index_.Attach(indexFd, true);
  return Load(dataOffset, indexOffset);
}

int CPSFile::ReadEntry(uint32_t n, PSRecordEntry* e) {
  uint8_t raw[kPSRecordEntrySize];
  if (!index_.Seek(EntryOffset(n))) return kPSErrSeek;
  if (index_.Read(raw, sizeof raw) != sizeof raw) return kPSErrShortRead;
  DecodeRecordEntry(raw, e);
  return kPSOk;
}

int CPSFile::WriteEntry(uint32_t n, const PSRecordEntry& e) {
  uint8_t raw[kPSRecordEntrySize];
  EncodeRecordEntry(e, raw);
  if (!index_.Seek(EntryOffset(n))) return kPSErrSeek;
  if (index_.Write(raw, sizeof raw) != sizeof raw || !index_.Flush())
    return kPSErrShortWrite;
  return kPSOk;
}

// Entry n of the recording, from the index file or the in-memory index;
// kPSErrInvalid when there is no such entry or it is not valid.
int CPSFile::EntryAt(uint32_t n, PSRecordEntry* e) {
  if (memoryIndex_) {
    if (n >= allEntries_.size()) return kPSErrInvalid;
    *e = allEntries_[n];
    return kPSOk;
  }
  if (n >= header_.recordCount) return kPSErrInvalid;
  int rc = ReadEntry(n, e);
  if (rc != kPSOk) return rc;
  return IsValidRecordEntry(*e) ? kPSOk : kPSErrInvalid;
}

int64_t CPSFile::RecordTime(int year, int month, int day, int hour,
                            int minute, int second) {
  if (year < 1900 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return -1;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
         second;
}

}  // namespace norv
