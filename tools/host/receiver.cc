/*
 * Turns the request blocks the plug-in passes to the host into console lines, catalog entries,
 * frame counts and dump files. Handle checks a block and routes it by type: HandleFrame and then
 * Frame for media, HandleLogLine for log text, Document for XML. An unreadable block is rejected
 * with -1, while an unexpected format word is counted as an error and the block is still
 * processed. Frame works on a channel's counters under that channel's lock and lets it go around
 * the catalog lookup and error printing.
 */
#include "receiver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "abi.h"
#include "documents.h"
#include "dump.h"
#include "log_words.h"
#include "table.h"

namespace norv {

namespace {

// After this many error lines further errors are only counted.
constexpr uint64_t kPrintedErrors = 20;

bool IsVideoFormat(uint32_t format) {
  return format == abi::kFormatVideoStd0 || format == abi::kFormatVideoStd4 ||
         format == abi::kFormatVideoStd56;
}

// The text at data: length bytes, cut at the first zero byte.
std::string CopyText(const void* data, uint32_t length) {
  const char* text = static_cast<const char*>(data);
  // The search ends at length, so text without a zero byte is read within its bounds; "ab", a zero
  // and "cd" with length 5 gives "ab".
  const void* zero = std::memchr(text, 0, length);
  return std::string(text, zero ? static_cast<const char*>(zero) - text
                                : static_cast<ptrdiff_t>(length));
}

}  // namespace

int64_t Receiver::SinceStartUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now() - options_.start)
      .count();
}

void Receiver::Error(const std::string& text) {
  // The atomic increment gives concurrent callers distinct numbers: the 20th prints its text and
  // the notice, the 21st prints nothing.
  uint64_t n = ++errors_;
  if (n <= kPrintedErrors) console_->Line("error: " + text);
  if (n == kPrintedErrors)
    console_->Line("error: further errors are only counted");
}

int Receiver::Handle(const void* request) {
  if (!request) {
    Error("request block is null");
    return -1;
  }
  // The size is tested first because the other fields may be read only from a block of at least
  // kRequestSize bytes.
  uint32_t size = abi::ReadU32(request, abi::kReqSize);
  if (size < abi::kRequestSize) {
    Error("request block of " + std::to_string(size) + " bytes");
    return -1;
  }
  uint32_t type = abi::ReadU32(request, abi::kReqType);
  uint32_t format = abi::ReadU32(request, abi::kReqFormat);
  uint32_t length = abi::ReadU32(request, abi::kReqDataLength);
  uint32_t source = abi::ReadU32(request, abi::kReqSourceId);
  const void* data = abi::ReadPointer(request, abi::kReqData);
  // A late request is reported but still handled like any other.
  if (closed_) Error("request of type " + std::to_string(type) +
                     " after Close returned");
  // Null data passes for a frame of length 0; the text types need a pointer even then.
  if (!data && (length != 0 || type == abi::kTypeLog ||
                type == abi::kTypeStatus || type == abi::kTypeDocument)) {
    Error("request of type " + std::to_string(type) + " without data");
    return -1;
  }
  switch (type) {
    case abi::kTypeVideo:
    case abi::kTypeAudio:
      return HandleFrame(request, type, format, source, data, length);
    case abi::kTypeLog:
      return HandleLogLine(format, data, length);
    case abi::kTypeStatus:
    case abi::kTypeDocument:
      // Documents' lengths do not count the terminating zero.
      if (format != abi::kFormatXml) Error("document with another format word");
      Document(type, CopyText(data, length));
      return 0;
    default:
      Error("request of unknown type " + std::to_string(type));
      return -1;
  }
}

int Receiver::HandleFrame(const void* request, uint32_t type,
                          uint32_t format, uint32_t source, const void* data,
                          uint32_t length) {
  // Checked before the time stamp is read; a mismatch drops the frame before it reaches the
  // counters.
  if (abi::ReadU32(request, abi::kReqMediaSize) != abi::kMediaPartSize) {
    Error("frame request with media part size " +
          std::to_string(abi::ReadU32(request, abi::kReqMediaSize)));
    return -1;
  }
  bool formatOk = type == abi::kTypeAudio ? format == abi::kFormatAudio
                                          : IsVideoFormat(format);
  if (!formatOk) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s frame with format word 0x%08X",
                  type == abi::kTypeAudio ? "audio" : "video", format);
    Error(buf);
  }
  Frame(type, source, format, data, length,
        abi::ReadU32(request, abi::kReqSeconds),
        abi::ReadU16(request, abi::kReqMilliseconds));
  return 0;
}

int Receiver::HandleLogLine(uint32_t format, const void* data,
                            uint32_t length) {
  // A log line's length counts its terminating zero.
  if (length == 0) {
    // Without this test, length - 1 below would wrap to 4294967295.
    Error("log line with length 0");
    return -1;
  }
  if (format != abi::kFormatLog) Error("log line with another format word");
  const std::string text = CopyText(data, length - 1);
  const std::string condition = ConditionLine(text, SinceStartUs() / 1e6);
  // A condition line is shown even in quiet mode and is not passed to opens_.
  if (!condition.empty()) {
    console_->Line(condition);
    return 0;
  }
  const std::string shown = ExplainErrorNumbers(text);
  // Noted before the quiet test, so the record of opens stays current when the line is not
  // printed.
  opens_.Note(shown);
  if (!options_.quiet || IsErrorOrWarningLogLine(text))
    console_->Line(LogLine(shown));
  return 0;
}

void Receiver::Document(uint32_t type, const std::string& text) {
  const int64_t atUs = SinceStartUs();
  DocumentSummary summary = SummarizeDocument(text, atUs / 1e6);
  catalog_.Apply(summary, atUs);
  if (!summary.wellFormed) {
    Error("document of type " + std::to_string(type) +
          " is not well-formed: " + text);
    return;
  }
  if (options_.quiet) return;
  for (const std::string& line : summary.lines) console_->Line(line);
  if (options_.raw) console_->Line("raw: " + text);
}

// Device and index come from the channel ID until the catalog has described the channel, whose
// entry then takes precedence; a negative standard there leaves the one derived from the format
// word.
std::string Receiver::DumpPath(uint32_t source, uint32_t type,
                               uint32_t format) {
  ChannelState state = catalog_.Find(source);
  int device, index;
  bool audio;
  SplitChannelId(source, &device, &audio, &index);
  // The request type, not the ID, decides between audio and video.
  audio = type == abi::kTypeAudio;
  int standard = StandardFromFormat(format);
  if (state.described) {
    device = state.info.device;
    index = state.info.index;
    if (state.info.standard >= 0) standard = state.info.standard;
  }
  return options_.dumpDir + "/" + DumpFileName(device, audio, index, standard);
}

void Receiver::Frame(uint32_t type, uint32_t source, uint32_t format,
                     const void* data, uint32_t length, uint32_t seconds,
                     int milliseconds) {
  int64_t now = CalendarMilliseconds();
  ChannelCounters* c = stats_.Channel(source, type);
  std::unique_lock<std::mutex> hold(c->lock);
  // Taken under the channel's lock, so each channel's arrivals rise.
  int64_t arrivalUs = SinceStartUs();
  c->Count(format, length, seconds, milliseconds, now, arrivalUs);
  stats_.NoteArrival(arrivalUs);
  if (options_.dumpDir.empty() || c->dump.failed) return;
  if (!c->dump.file) {
    // First frame of the channel: name its file from the catalog, which has
    // its own lock, so this one is let go meanwhile.
    hold.unlock();
    std::string path = DumpPath(source, type, format);
    hold.lock();
    // Both flags are tested again because another thread may have opened the file, or failed to,
    // while the lock was released.
    if (!c->dump.file && !c->dump.failed && !c->dump.Open(path)) {
      // Saved at once, since unlocking and building the message may change errno.
      int err = errno;
      hold.unlock();
      Error("cannot create " + path + ": " + std::strerror(err));
      return;
    }
  }
  // The file can still be null here when another thread's attempt to open it failed meanwhile.
  if (c->dump.file && !c->dump.Write(data, length)) {
    int err = errno;
    std::string path = c->dump.path;
    hold.unlock();
    Error("cannot write " + path + ": " + std::strerror(err));
  }
}

}  // namespace norv
