#include "recording/ps_file.h"

// Placeholder bodies; replaced by the real reader and writer.
namespace norv {
CPSFile::CPSFile() : dataFd_(-1) {}
CPSFile::~CPSFile() {}
int CPSFile::OpenForReading(const std::string&) { return -1; }
int CPSFile::OpenAt(const std::string&, int64_t, int64_t) { return -1; }
int CPSFile::ReadStreamHeader(uint32_t, PSStreamHeader&) { return -1; }
uint32_t CPSFile::RecordCount(uint32_t) { return 0; }
uint32_t CPSFile::RecordCount(const uint16_t*, uint32_t) { return 0; }
int CPSFile::ReadRecord(PSRecordDescriptor&) { return -1; }
int CPSFile::ReadMergedRecord(PSRecordDescriptor&, const uint16_t*, uint32_t) { return -1; }
int CPSFile::StreamTimeRange(uint32_t, PSRecordDescriptor&, PSRecordDescriptor&) { return -1; }
int CPSFile::ReadSegment(uint32_t, PSSegmentInfo&) { return -1; }
int CPSFile::ReadFileInfo(PSFileInfo&) { return -1; }
int64_t CPSFile::TotalSize() { return -1; }
int64_t CPSFile::RecordTime(int, int, int, int, int, int) { return -1; }
int CPSFile::CloseFile() { return 0; }
int CPSFile::Create(const std::string&, const PSFileInfo&, int, const PSStreamHeader*, int64_t) { return -1; }
int CPSFile::AppendRecord(PSRecordDescriptor&) { return -1; }
int CPSFile::AppendPacket(const uint8_t*, uint32_t) { return -1; }
int CPSFile::WriteIndexHeader() { return -1; }
int CPSFile::OpenFiles(const std::string&, const std::string&, bool, int64_t) { return -1; }
int CPSFile::AttachForWriting(int, int, const PSFileInfo&, int, const PSStreamHeader*) { return -1; }
int CPSFile::AttachForReading(int, int, int64_t, int64_t) { return -1; }
}  // namespace norv
