// quorvane-rec info and export: both read a recording through CPSFile.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "rec_options.h"
#include "rec_tool.h"
#include "recording/ps_file.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

// Reads a recording through one CPSFile, which the functions hand on by pointer, and either prints
// what it holds or copies one stream's payloads into a file. RunInfo opens the recording, reads
// its first and last records as a test, and only then prints the header lines, the streams, the
// segments and, if asked, the records. RunExport walks one stream's records into a working file
// and commits it once that is closed without error. The helpers that can fail print their own
// error line and return false or an exit code, so callers pass the result on without a second
// message; -1 means go on.
std::string FieldText(const char* field) {
  if (field == nullptr) return "";
  // The scan stops at 32 bytes because a name that fills its field has no terminating zero; such a
  // name comes back with all 32 bytes.
  size_t n = 0;
  while (n < 32 && field[n] != '\0') ++n;
  return std::string(field, n);
}

// Names beside the numbers of the format, as the tool writes and the
// player reads them.
const char* StandardName(StreamKind kind, int standard) {
  // The same number means different things by kind: 4 is H.264 for video but G.711 mu-law for
  // audio. The kind must therefore come from the same stream as the standard.
  if (kind == StreamKind::kVideo) {
    switch (standard) {
      case 0: return "MPEG-4 part 2";
      case 4: return "H.264";
      case 5: return "H.265";
      case 6: return "played as H.265";
      default: return "not played";
    }
  }
  switch (standard) {
    case 1: return "MPEG audio";
    case 2: return "AAC";
    case 3: return "AC-3";
    case 4: return "G.711 mu-law";
    case 5: return "G.711 A-law";
    default: return "unnamed";
  }
}

// Types 0 and 1 count as key frames, anything above as a delta frame; import itself writes 0 and
// 2.
const char* FrameTypeName(int type) {
  return type <= 1 ? "key" : "delta";
}

// Gives the number and then the names of the bits: 0x00 becomes "0x00 (none)", 0x80 becomes "0x80
// (motion)". A bit outside both masks shows only in the number.
std::string FlagsText(uint8_t flags) {
  char text[64];
  std::snprintf(text, sizeof(text), "0x%02X", flags);
  std::string names;
  if (flags & kPSFlagMotion) names = "motion";
  if (flags & kPSFlagEvents) {
    // The longest text, ", event 0xFF", takes 12 characters and its zero, well within the buffer.
    // The comma appears only when motion was named before it.
    char other[32];
    std::snprintf(other, sizeof(other), "%sevent 0x%02X",
                  names.empty() ? "" : ", ", flags & kPSFlagEvents);
    names += other;
  }
  return std::string(text) + " (" + (names.empty() ? "none" : names) + ")";
}

// A recording whose index names more than its files hold reads short.
bool Damaged(int rc) { return rc == kPSErrShortRead || rc == kPSErrInvalid; }

// Years count from 1900 and months from 0, as in struct tm: year 124, month 4, day 9 prints as
// 2024-05-09.
std::string CalendarText(const PSCalendarTime& t) {
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d",
                t.year + 1900, t.month + 1, t.day, t.hour, t.minute, t.second);
  return text;
}

// Opens `path` for reading; prints the error line and returns false when
// it is not a readable file or the reader refuses it.
bool OpenRecording(CPSFile* file, const std::string& path) {
  // Problems with the path itself are reported here, so what fails further down is about the
  // content or the reading.
  std::string problem = InputProblem(path);
  if (!problem.empty()) {
    Fail("cannot open " + path + ": " + problem);
    return false;
  }
  // Cleared so that a value left by an earlier call is not taken for the cause of this failure.
  errno = 0;
  int rc = file->OpenForReading(path);
  if (rc == kPSOk) return true;
  // Without its index the data file is read alone; what failed then is the
  // data file, not the missing index that errno may still name.
  std::error_code ec;
  const std::string index = path + "i";
  if (!std::filesystem::exists(FsPath(index), ec)) {
    errno = 0;
    Fail(path + ": not a recording: the reader refuses it (" +
         ResultText(rc) + "), and there is no index file " + index);
    return false;
  }
  // Here an index exists. A short read or an invalid structure is called damage, any other result
  // a failure to read.
  Fail(Damaged(rc) ? path + ": damaged: the recording reader refuses it (" +
                         ResultText(rc) + ")"
                   : "cannot read " + path + ": " + ResultText(rc));
  return false;
}

// Date and time of record `index` of stream s (or overall), as text; prints
// the error line and returns false when the index cannot give it.
bool RecordMoment(CPSFile* file, const std::string& path, uint16_t s,
                  uint32_t index, std::string* out) {
  // No buffer is passed, as only the descriptor's date and time are wanted. The index must be
  // below the record count of the selection.
  PSRecordDescriptor d;
  int rc = ReadRecordAt(file, s, index, nullptr, &d);
  if (rc != kPSOk) {
    // Names the record the way the caller asked for it: "record 5" of the whole recording, or
    // "record 5 of stream 16".
    std::string which = s == kPSSelectOverall
                            ? "record " + std::to_string(index)
                            : "record " + std::to_string(index) +
                                  " of stream " + std::to_string(s);
    Fail(Damaged(rc) ? path + ": damaged: " + which +
                           " is beyond what its files hold"
                     : "cannot read " + which + " of " + path + ": " +
                           ResultText(rc));
    return false;
  }
  *out = FormatMoment(d.date, d.timeOfDay);
  return true;
}

// Reads what the index says the files hold at their ends: the first and
// last record of the recording and of every stream, and the bytes of the
// last record.  Prints the one error line and returns false when a read
// fails.
bool FilesHoldWhatIndexSays(CPSFile* file, const std::string& path) {
  // Filled by each call and then ignored; only whether the record could be read matters here.
  std::string moment;
  // Runs one step past the last stream on purpose: that extra round stands for the whole
  // recording, so the same body tests both.
  for (uint32_t s = 0; s <= kPSStreamCount; ++s) {
    const uint16_t which = s == kPSStreamCount ? kPSSelectOverall
                                               : static_cast<uint16_t>(s);
    const uint32_t count = file->RecordCount(which);
    // The count is tested first because count - 1 on an unsigned zero would wrap to 4294967295.
    // With a single record, the same one is read twice.
    if (count > 0 && (!RecordMoment(file, path, which, 0, &moment) ||
                      !RecordMoment(file, path, which, count - 1, &moment))) {
      return false;
    }
  }
  const uint32_t total = file->RecordCount(kPSSelectOverall);
  if (total == 0) return true;
  std::vector<uint8_t> buffer;
  PSRecordDescriptor d;
  // The rounds above ask for descriptors only. Passing a buffer here also fetches the last
  // record's bytes, which shows a data file that stops inside that record. Records between the
  // ends are not read by this test.
  int rc = ReadRecordAt(file, kPSSelectOverall, total - 1, &buffer, &d);
  if (rc == kPSOk) return true;
  Fail(Damaged(rc) ? path + ": damaged: the index counts " +
                         std::to_string(total) +
                         " records, but the data file ends before the last"
                   : "cannot read " + path + ": " + ResultText(rc));
  return false;
}

// Needs a count above zero, as it reads record count - 1; PrintStreams skips empty streams before
// calling.
bool PrintStream(CPSFile* file, const std::string& path, uint32_t i,
                 const PSStreamHeader& h, uint32_t count) {
  std::string first;
  std::string last;
  // Both moments are fetched before any printing, so a failure leaves no half-written line for
  // this stream.
  if (!RecordMoment(file, path, static_cast<uint16_t>(i), 0, &first) ||
      !RecordMoment(file, path, static_cast<uint16_t>(i), count - 1, &last)) {
    return false;
  }
  const StreamKind kind = KindOfStreamIndex(i);
  const bool video = kind == StreamKind::kVideo;
  int standard = CodingStandardOf(kind, h.streamType);
  // Only the low four bits of the stream number and the low two of the mode are shown: a stored
  // 0x13 prints as number 3.
  std::printf("  stream %u: stream_id 0x%02X, %s, standard %d (%s), "
              "number %u, mode %u, ",
              i, h.mpegStreamId, video ? "video" : "audio", standard,
              StandardName(kind, standard), h.streamNumber & 0x0F,
              h.mode & 0x03);
  if (video) {
    // Sizes are held in units of 16 pixels: 40 by 23 units print as 640x368, whatever the exact
    // height of the picture was.
    std::printf("%dx%d", h.widthUnits * 16, h.heightUnits * 16);
  } else {
    std::printf("%u Hz, %u samples per buffer, audio flag %u", h.sampleRate,
                h.bufSizeSamples, h.audioFlag);
  }
  std::printf(", name \"%s\", %u records, %s to %s, flags %s\n",
              FieldText(h.name).c_str(), count, first.c_str(), last.c_str(),
              FlagsText(h.streamFlags).c_str());
  return true;
}

// Reads and prints one record at a time. Damage in the middle of a recording, which the test of
// the ends does not reach, ends the list here with an error after the lines already printed.
int PrintRecords(CPSFile* file, const std::string& path) {
  uint32_t count = file->RecordCount(kPSSelectOverall);
  // The column widths are repeated in the row format below; change both together or the headings
  // no longer stand over their values.
  std::printf("records:\n  %8s %6s %-9s %-13s %8s  %s\n", "number",
              "stream", "type", "flags", "size", "date and time");
  for (uint32_t n = 0; n < count; ++n) {
    PSRecordDescriptor d;
    int rc = ReadRecordAt(file, kPSSelectOverall, n, nullptr, &d);
    if (rc != kPSOk) {
      return Fail(Damaged(rc) ? path + ": damaged: record " +
                                    std::to_string(n) +
                                    " is beyond what its files hold"
                              : "cannot read record " + std::to_string(n) +
                                    " of " + path + ": " + ResultText(rc));
    }
    // The type is joined into one string first, so that the number and its name share one padded
    // column, as in "0 (key)".
    std::string type = std::to_string(d.frameType) + " (" +
                       FrameTypeName(d.frameType) + ")";
    std::printf("  %8u %6u %-9s %-13s %8u  %s\n", n, d.stream, type.c_str(),
                FlagsText(d.flags).c_str(), d.size,
                FormatMoment(d.date, d.timeOfDay).c_str());
  }
  return kExitOk;
}

// The lines about the whole recording: its name, file information, index
// and records.  -1, or the exit code after the error line.
int PrintRecordingLines(CPSFile* file, const std::string& path) {
  PSFileInfo info;
  // Zeroed first, so that a field the reader leaves alone prints as zero or empty rather than as
  // stack contents.
  std::memset(&info, 0, sizeof(info));
  int rc = file->ReadFileInfo(info);
  if (rc != kPSOk) {
    return Fail(path + ": damaged: no recording header (" + ResultText(rc) +
                ")");
  }
  uint32_t total = file->RecordCount(kPSSelectOverall);
  std::printf("recording: %s\n", path.c_str());
  std::printf("name: \"%s\"\n", FieldText(info.name).c_str());
  // Byte 0 says which mode the writer gave the records it built; bytes 1 to
  // 3 carry the seamless-loop mark or nothing.
  const uint8_t b0 = info.infoBytes[0];
  const bool seamless = HasSeamlessMark(info.infoBytes);
  char modes[64];
  // The top bit says that records keep their own modes, and the low two bits are then not shown.
  // Without it they are the mode: 0x02 prints as "mode 2".
  if (b0 & 0x80) {
    std::snprintf(modes, sizeof(modes), "each record's own mode");
  } else {
    std::snprintf(modes, sizeof(modes), "records written with mode %u",
                  b0 & 0x03);
  }
  std::printf("file info: %02X %02X %02X %02X (%s; bytes 1 to 3 %s)\n", b0,
              info.infoBytes[1], info.infoBytes[2], info.infoBytes[3], modes,
              seamless ? "the seamless-loop mark" : "unused");
  std::printf("loop: %s\n", seamless ? "seamless" : "rest (1 s between passes)");
  std::printf("index: %s\n", file->HasIndexFile()
                                 ? "yes"
                                 : "none (read from the data file alone)");
  // The camera number a coded recording's pictures carry, as its index
  // header says.
  if (file->CodeCamera() >= 0) {
    std::printf("camera: %d (coded)\n", file->CodeCamera());
  }
  // The dashes remain for an empty recording, which prints "records: 0, - to -" and is no error.
  std::string first = "-";
  std::string last = "-";
  if (total > 0 &&
      (!RecordMoment(file, path, kPSSelectOverall, 0, &first) ||
       !RecordMoment(file, path, kPSSelectOverall, total - 1, &last))) {
    return kExitFailure;
  }
  std::printf("records: %u, %s to %s\n", total, first.c_str(), last.c_str());
  return -1;
}

// A line for every stream that has records.  -1, or the exit code after the
// error line.
int PrintStreams(CPSFile* file, const std::string& path) {
  std::printf("streams:\n");
  bool video = false;
  bool audio = false;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kPSStreamCount); ++i) {
    uint32_t count = file->RecordCount(i);
    // Passing over empty streams is also what keeps count - 1 in PrintStream from wrapping.
    if (count == 0) continue;
    PSStreamHeader h;
    std::memset(&h, 0, sizeof(h));
    int rc = file->ReadStreamHeader(i, h);
    if (rc != kPSOk) {
      return Fail("cannot read " + path + ": no stream description: " +
                  ResultText(rc));
    }
    if (!PrintStream(file, path, i, h, count)) return kExitFailure;
    // Remembers which kinds were printed, so that the notes after the list mention picture sizes
    // only with video and the audio flag only with audio.
    video = video || KindOfStreamIndex(i) == StreamKind::kVideo;
    audio = audio || KindOfStreamIndex(i) == StreamKind::kAudio;
  }
  if (video) {
    std::printf("  (picture sizes are stored in 16-pixel units: a 640x360 "
                "picture reads as 640x368)\n");
  }
  std::printf("  (number: what the player tells a recording's streams of one "
              "kind apart by; mode%s: carried with the records, not used in "
              "playback)\n",
              audio ? " and audio flag" : "");
  return -1;
}

// The segments (runs of one stream's records with the same flags and date,
// none more than a second after the one before): their count per stream,
// and with `list` a line for each.
void PrintSegments(CPSFile* file, bool list) {
  // The segments are gathered before anything is printed, because the line with their totals comes
  // ahead of the list.
  std::vector<PSSegmentInfo> segments;
  // Ordered by key, so the counts come out by rising stream index.
  std::map<uint32_t, size_t> perStream;
  for (uint32_t j = 0;; ++j) {
    PSSegmentInfo seg;
    std::memset(&seg, 0, sizeof(seg));
    // Segments are asked for by number until one is refused. Any result other than kPSOk ends the
    // loop without an error line, so the total is the number read up to that point.
    if (file->ReadSegment(j, seg) != kPSOk) break;
    segments.push_back(seg);
    // A stream's first segment creates its entry at zero, so no stream without segments appears in
    // the counts.
    ++perStream[seg.stream];
  }
  std::string counts;
  for (const auto& entry : perStream) {
    counts += (counts.empty() ? "" : ", ") + std::string("stream ") +
              std::to_string(entry.first) + ": " +
              std::to_string(entry.second);
  }
  // Three segments of stream 0 and one of stream 16 give "segments: 4 (stream 0: 3, stream 16: 1;
  // --segments lists them)". With no segments the counts and the semicolon both drop out.
  std::printf("segments: %zu (%s%s%s)\n", segments.size(), counts.c_str(),
              counts.empty() ? "" : "; ",
              list ? "listed below" : "--segments lists them");
  if (!list) return;
  for (size_t j = 0; j < segments.size(); ++j) {
    const PSSegmentInfo& s = segments[j];
    std::printf("  segment %zu: stream %u, flags 0x%02X, %s to %s\n", j,
                s.stream, s.flags, CalendarText(s.first).c_str(),
                CalendarText(s.last).c_str());
  }
}

// Reads export's --stream.  -1, or the exit code after the usage error.
int ParseStreamOption(const ParsedArgs& args, uint64_t* stream) {
  if (!args.Has("stream")) return UsageError("export", "--stream is missing");
  // The upper limit is the last valid index, 31, so RunExport can narrow the value to 16 bits
  // without loss.
  if (!ParseUint(args.Get("stream", ""), kPSStreamCount - 1, stream)) {
    return UsageError("export", "--stream needs a stream index from 0 to 31");
  }
  return -1;
}

// Writes the payloads of the stream's `count` records to `out`, adding
// their bytes to *bytes.  The exit code, after the error line.
int WritePayloads(CPSFile* file, const std::string& path, uint16_t stream,
                  uint32_t count, std::FILE* out, const std::string& outPath,
                  uint64_t* bytes) {
  // One buffer serves all records; what it holds is good only until the next read.
  std::vector<uint8_t> buffer;
  int result = kExitOk;
  for (uint32_t i = 0; i < count && result == kExitOk; ++i) {
    // Asked once per record, so an interrupt ends a long export between two records. The output
    // name is untouched then, because RunExport commits only on success.
    if (Interrupted()) return Fail("interrupted; nothing written");
    PSRecordDescriptor d;
    int rc = ReadRecordAt(file, stream, i, &buffer, &d);
    if (rc != kPSOk) {
      return Fail("cannot read record " + std::to_string(i) + " of stream " +
                  std::to_string(stream) + " in " + path + ": " +
                  ResultText(rc));
    }
    // Zero means that no payload was found. It cannot be a real position, since a record begins
    // with its headers.
    uint32_t start = PayloadStart(buffer, d);
    if (start == 0) {
      return Fail(path + ": record " + std::to_string(i) + " of stream " +
                  std::to_string(stream) + " is damaged");
    }
    // What is copied runs from the payload's start to the record's end: a size of 1000 with a
    // start of 40 gives 960 bytes.
    size_t n = d.size - start;
    // A short write sets the result, which ends the loop at its next test. The byte total grows by
    // the full length even then, but RunExport prints it only after success.
    if (std::fwrite(buffer.data() + start, 1, n, out) != n) {
      result = Fail("cannot write " + outPath + ": " + std::strerror(errno));
    }
    *bytes += n;
  }
  return result;
}

}  // namespace

const char* InfoHelp() {
  return
      "usage: quorvane-rec info RECORDING [--segments] [--records]\n"
      "\n"
      "Prints the recording's name and file information, every stream that\n"
      "has records (index, stream_id, kind, coding standard with its name,\n"
      "stream number, mode, picture size or sample rate and buffer size,\n"
      "name, record count, first and last date and time, flags), and how\n"
      "many segments it has.  Picture sizes are stored in 16-pixel units, so a 640x360\n"
      "clip shows as 640x368.  A recording whose index counts more than its\n"
      "files hold is reported as damaged (see quorvane-rec check).\n"
      "\n"
      "options:\n"
      "  --segments  also one line per segment (a run of one stream's\n"
      "              records with the same flags and date, none more than a\n"
      "              second after the one before): stream, flags, first and\n"
      "              last date and time\n"
      "  --records   also one line per record: number, stream index, frame\n"
      "              type (0 and 1 key frames, 2 and 3 others), flags\n"
      "              (0x80: motion), size in bytes with stuffing, date and\n"
      "              time\n"
      "  --help      this text\n";
}

// The checks come first and the printing after, so a recording that cannot be opened, or is cut
// off at its end, gives one error line instead of half a report.
int RunInfo(int argc, char** argv) {
  ParsedArgs args;
  int early = ParseCommand(
      argc, argv,
      {"info", {{"records", false}, {"segments", false}}, InfoHelp, 1,
       "one RECORDING"},
      &args);
  if (early >= 0) return early;
  const std::string& path = args.positional[0];
  CPSFile file;
  if (!OpenRecording(&file, path) || !FilesHoldWhatIndexSays(&file, path)) {
    return kExitFailure;
  }
  int code = PrintRecordingLines(&file, path);
  // The streams follow only if the lines before them succeeded; a code of zero or more is an exit
  // code and ends the command.
  if (code < 0) code = PrintStreams(&file, path);
  if (code >= 0) return code;
  // Runs with or without --segments: the totals are part of the normal report, and the option only
  // adds the list.
  PrintSegments(&file, args.Has("segments"));
  if (args.Has("records")) return PrintRecords(&file, path);
  return kExitOk;
}

const char* ExportHelp() {
  return
      "usage: quorvane-rec export RECORDING --stream N OUTPUT [--quiet]\n"
      "\n"
      "Writes the payloads of stream index N (0 to 31, as info shows them;\n"
      "0 is the first video stream, 16 the first audio stream) one after\n"
      "another to OUTPUT: an elementary stream (H.264/H.265 in start-code\n"
      "form, ADTS AAC, MPEG audio, ...) that FFmpeg reads, e.g.\n"
      "  ffmpeg -i OUTPUT.h264 ...\n"
      "OUTPUT appears only when complete; it may not be the recording or\n"
      "its index.\n"
      "\n"
      "options:\n"
      "  --stream N   the stream index to export (required)\n"
      "  --quiet      no summary line\n"
      "  --help       this text\n";
}

// What can be refused is refused before the working file is created: bad options, a clash of
// names, an unreadable recording, an empty stream, an unusable output path.
int RunExport(int argc, char** argv) {
  ParsedArgs args;
  int early = ParseCommand(argc, argv,
                           {"export", {{"stream", true}, {"quiet", false}},
                            ExportHelp, 2, "RECORDING and OUTPUT"},
                           &args);
  if (early >= 0) return early;
  uint64_t stream = 0;
  early = ParseStreamOption(args, &stream);
  if (early >= 0) return early;
  std::string error;
  const std::string& path = args.positional[0];
  const std::string& outPath = args.positional[1];
  // Made this early for its working name, which the overwrite check below compares with the
  // recording along with the final name.
  CPartialOutput output(outPath, false);
  std::string problem = OverwriteProblem(path,
                                         {outPath, output.path()});
  if (!problem.empty()) return Fail(problem);
  CPSFile file;
  if (!OpenRecording(&file, path)) return kExitFailure;
  uint32_t count = file.RecordCount(static_cast<uint32_t>(stream));
  // An empty stream is an error here, although info merely leaves it out; otherwise the export
  // would end in an empty file.
  if (count == 0) {
    return Fail(path + ": stream " + std::to_string(stream) +
                " has no records (see quorvane-rec info)");
  }
  if (!OutputPathUsable(outPath, &error)) return Fail(error);
  // Writes go to the working name. The requested name is not touched until Commit.
  std::FILE* out = platform::OpenStream(output.path(), "wb");
  if (out == nullptr) {
    return Fail("cannot create " + output.path() + ": " +
                std::strerror(errno));
  }
  uint64_t bytes = 0;
  int result = WritePayloads(&file, path, static_cast<uint16_t>(stream), count,
                             out, output.path(), &bytes);
  // fclose stands first in the condition so that the file is closed even after a failed write. It
  // flushes buffered data and can itself fail, on a full disk for instance. The second test keeps
  // that from adding another error line.
  if (std::fclose(out) != 0 && result == kExitOk) {
    result = Fail("cannot write " + output.path() + ": " +
                  std::strerror(errno));
  }
  if (result != kExitOk) return result;
  // Reached only with every payload written and the file closed, so a partial stream does not
  // appear under the requested name.
  if (!output.Commit(&error)) return Fail(error);
  if (!args.Has("quiet")) {
    std::printf("%s: %u frames, %llu bytes\n", outPath.c_str(), count,
                static_cast<unsigned long long>(bytes));
  }
  return kExitOk;
}

}  // namespace norv
