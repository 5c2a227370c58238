// quorvane-rec audit: decodes every picture of one or more videos (any file
// FFmpeg's libraries read), reads each picture's frame code (rec_code.h) and
// accounts the pictures of every camera (rec_tally.h).  The files are taken
// as one export, in the order given; every video stream of each is read.
//
// With --sent, each camera found in the record of what was sent is joined
// with it (rec_audit_sent.h) and accounted by what the server lost,
// doubled, reordered or kept broken.
//
// Exit status: 0 when nothing is missing, doubled or out of order (with the
// record: nothing lost by the server, doubled, reordered or broken); 3 when
// something is, or when no picture carried a readable code; 1 when an input
// cannot be read, or grew while it was read; 2 on wrong usage.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/console.h"
#include "rec_audit_sent.h"
#include "rec_code.h"
#include "rec_code_read.h"
#include "rec_media.h"
#include "rec_options.h"
#include "rec_sent.h"
#include "rec_tally.h"
#include "rec_tool.h"

namespace norv {

namespace {

constexpr int kExitFindings = 3;
// The bound also keeps the later cast to int in range. 0 is refused as an argument because it is
// the inner value for one thread per core.
constexpr uint64_t kMaxAuditJobs = 256;
// Items of a list shown on a report line; the JSON holds all.
constexpr size_t kShownItems = 10;

// Decodes the video streams of one input and reads the code of every
// picture into the tally.
class CAuditReader {
 public:
  // Either allocation can fail and a constructor has no way to report it, so Read tests both for
  // null before anything uses them.
  CAuditReader() : frame_(av_frame_alloc()), packet_(av_packet_alloc()) {}
  ~CAuditReader() {
    // The reader owns its decoder contexts. OpenDecoders stores each one before setting it up, so
    // one that failed to open is freed here as well.
    for (AVCodecContext*& d : decoders_) avcodec_free_context(&d);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  // A copy would hold the same raw pointers, and both destructors would free them.
  CAuditReader(const CAuditReader&) = delete;
  CAuditReader& operator=(const CAuditReader&) = delete;

  // Reads all of `path` into *tally, with `threads`
  // decoding threads per stream (0: one per core).  0, or -1 with *error
  // set.
  int Read(const std::string& path, bool quiet, int threads,
           CFrameTally* tally, uint64_t* pictures, std::string* error) {
    // These pointers are borrowed from the caller and must stay valid until Read returns. The
    // count behind pictures is added to and not reset, so it runs on over several inputs.
    tally_ = tally;
    threads_ = threads;
    pictures_ = pictures;
    if (frame_ == nullptr || packet_ == nullptr) {
      *error = "out of memory";
      return -1;
    }
    CMediaSource source;
    if (source.Open(path, error) != 0 || OpenDecoders(&source, error) != 0) {
      return -1;
    }
    CProgressBar bar(!quiet, "auditing");
    MediaFrame f;
    int r = 0;
    // r serves two callees here. Next gives 1 for a frame in hand, and Decode then sets r back to
    // 0 for another round. A 0 from Next is the end of the input, while a negative value from
    // either leaves the loop and skips the draining below.
    while (r == 0 && (r = source.Next(&f, error)) == 1) {
      if (Interrupted()) {
        *error = "interrupted";
        r = -1;
      } else {
        r = Decode(slotOfInput_[static_cast<size_t>(f.inputIndex)], &f, error);
        bar.Update(source.Progress(), *pictures_);
      }
    }
    // A decoder holds pictures back to put them in display order and to keep its threads busy.
    // Without this null frame to each one, the last pictures of a stream would not come out and
    // would be accounted as missing.
    for (size_t slot = 0; r == 0 && slot < decoders_.size(); ++slot) {
      r = Decode(slot, nullptr, error);
    }
    bar.Finish();
    return r;
  }

 private:
  // A decoder for every video stream, threaded as the ffmpeg program's
  // (one thread per core) unless told.  0, or -1 with *error set.
  int OpenDecoders(CMediaSource* source, std::string* error) {
    // Two numberings meet here: i is the position in Streams(), which Parameters and Select take,
    // while info.inputIndex is the number that the frames from Next carry.
    for (size_t i = 0; i < source->Streams().size(); ++i) {
      const MediaStreamInfo& info = source->Streams()[i];
      if (!info.video) continue;
      const AVCodecParameters* par = source->Parameters(i);
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      if (codec == nullptr) {
        *error = "this FFmpeg cannot decode " + info.codecName;
        return -1;
      }
      AVCodecContext* d = avcodec_alloc_context3(codec);
      if (d == nullptr) {
        *error = "out of memory";
        return -1;
      }
      // Stored before the steps that can fail, so that the early returns below need no clean-up of
      // their own.
      decoders_.push_back(d);
      int r = avcodec_parameters_to_context(d, par);
      if (r >= 0) {
        // Packet times are given in milliseconds, so the decoder must be told that unit;
        // ReadPicture counts on it when it divides by 1000.
        d->pkt_timebase = AVRational{1, 1000};
        d->thread_count = threads_;
        r = avcodec_open2(d, codec, nullptr);
      }
      // The stream is selected only once its decoder is open. A failure in Select has its own text
      // in *error, so it returns before the decoder message could replace it.
      if (r >= 0 && source->Select(i, true, error) != 0) return -1;
      if (r < 0) {
        *error = std::string(codec->name) + " decoder: " + LibraryError(r);
        return -1;
      }
      const size_t in = static_cast<size_t>(info.inputIndex);
      // Entries for streams that are not video stay 0 and name no decoder. With audio as input
      // stream 0 and video as 1, the list becomes {0, 0}, and only entry 1, slot 0, means
      // something.
      if (slotOfInput_.size() <= in) slotOfInput_.resize(in + 1, 0);
      slotOfInput_[in] = decoders_.size() - 1;
    }
    if (decoders_.empty()) {
      *error = "no video stream";
      return -1;
    }
    return 0;
  }

  // Feeds one coded frame (or, with null, the end) to a decoder and reads
  // every picture it gives.  Frames the decoder refuses are left out: their
  // pictures are missing.  0, or -1 with *error set.
  int Decode(size_t slot, const MediaFrame* f, std::string* error) {
    AVCodecContext* d = decoders_[slot];
    int r = 0;
    // A null packet puts the decoder into draining: it takes no more input and gives out what it
    // still holds.
    if (f == nullptr) {
      r = avcodec_send_packet(d, nullptr);
    } else {
      // The packet only borrows the frame's bytes. It carries no buffer reference, so the library
      // makes its own copy of what it keeps, and the bytes need to last only for this call.
      av_packet_unref(packet_);
      packet_->data = const_cast<uint8_t*>(f->data);
      packet_->size = static_cast<int>(f->size);
      packet_->pts = f->hasPts ? f->ptsMs : AV_NOPTS_VALUE;
      packet_->dts = f->hasDts ? f->dtsMs : AV_NOPTS_VALUE;
      packet_->flags = f->key ? AV_PKT_FLAG_KEY : 0;
      r = avcodec_send_packet(d, packet_);
      // Cleared so that the packet does not go on pointing at bytes it does not own once f moves
      // to the next frame.
      packet_->data = nullptr;
      packet_->size = 0;
    }
    // Only lack of memory ends the audit here. After other refusals the loop below still collects
    // pictures from frames sent earlier.
    if (r == AVERROR(ENOMEM)) {
      *error = LibraryError(r);
      return -1;
    }
    // One coded frame may give no picture or several. EAGAIN means that the decoder wants more
    // input, and EOF that a drained decoder has given its last picture; both are a normal end.
    for (;;) {
      r = avcodec_receive_frame(d, frame_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
      if (r == AVERROR(ENOMEM)) {
        *error = LibraryError(r);
        return -1;
      }
      if (r < 0) return 0;  // a picture that does not decode
      ReadPicture();
      av_frame_unref(frame_);
    }
  }

  void ReadPicture() {
    // Counted before the code is read, so the total printed when no code was found includes the
    // unreadable pictures.
    ++*pictures_;
    FrameCode code;
    // The time stamp is in milliseconds, so 2500 becomes 2.5 seconds. -1 stands for no time, which
    // is why the reports test for a value of at least 0 before they print one.
    const double at = frame_->best_effort_timestamp != AV_NOPTS_VALUE
                          ? frame_->best_effort_timestamp / 1000.0
                          : -1;
    // Unreadable pictures go to the tally too, in the order they are decoded. That order is what
    // lets it place each one between the readable pictures around it.
    if (reader_.Read(frame_, &code) == kCodeRead) {
      tally_->AddCode(code.camera, code.picture, at);
    } else {
      tally_->AddUnreadable(at);
    }
  }

  AVFrame* frame_;
  AVPacket* packet_;
  std::vector<AVCodecContext*> decoders_;
  std::vector<size_t> slotOfInput_;  // input stream index -> decoder
  CPictureCodeReader reader_;
  CFrameTally* tally_ = nullptr;
  int threads_ = 0;
  uint64_t* pictures_ = nullptr;
};

// A camera's pictures as the join takes them, the unreadable ones among
// them in their places.
std::vector<ShownPicture> Shown(const CameraPictures& c) {
  // numbers and times run in parallel, one entry for each readable picture.
  std::vector<ShownPicture> out;
  size_t gap = 0;
  for (size_t i = 0; i < c.numbers.size(); ++i) {
    // before is the index of the number that the unreadable picture precedes, and the gaps must be
    // sorted by it because gap only moves forward. Numbers 5 and 7 with one gap whose before is 1
    // give 5, unreadable, 7. Several gaps at one place keep their order.
    for (; gap < c.gaps.size() && c.gaps[gap].before == i; ++gap) {
      out.push_back(ShownPicture{false, 0, c.gaps[gap].atSeconds});
    }
    out.push_back(ShownPicture{true, c.numbers[i], c.times[i]});
  }
  return out;
}

// The size of the file at `path`, or -1.
int64_t FileLength(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = std::filesystem::file_size(FsPath(path), ec);
  // A file without a readable length gives -1 both before and after the audit, so RunAudit's
  // comparison does not take it for one that grew.
  return ec ? -1 : static_cast<int64_t>(n);
}

// " (1,200-1,209, 3,000)" for the first items of a list, or "".
std::string ShownRanges(const std::vector<std::pair<uint32_t, uint32_t>>& r) {
  if (r.empty()) return "";
  std::string out = " (";
  for (size_t i = 0; i < r.size() && i < kShownItems; ++i) {
    if (i > 0) out += ", ";
    out += Thousands(r[i].first);
    if (r[i].second != r[i].first) out += "-" + Thousands(r[i].second);
  }
  // The loop stops after kShownItems ranges, so an eleventh range shows only as the dots.
  if (r.size() > kShownItems) out += ", ...";
  return out + ")";
}

// Each number becomes a range of one, to share the form and the limit of ShownRanges. Neighbours
// are not merged: 7 and 8 print as " (7, 8)".
std::string ShownNumbers(const std::vector<uint32_t>& n) {
  std::vector<std::pair<uint32_t, uint32_t>> r;
  for (uint32_t v : n) r.emplace_back(v, v);
  return ShownRanges(r);
}

// " (pass 2: 125-199; pass 3: 250-299, 7-24)" for the missing ranges.
std::string MissingByPass(const CameraTally& t) {
  if (t.missing.empty()) return "";
  std::string out = " (";
  for (size_t i = 0; i < t.missing.size() && i < kShownItems; ++i) {
    // missingPass runs in parallel with missing. A label is written only where the pass differs
    // from the one before, so the ranges of a pass must stand together. Passes 2, 3, 3 give two
    // labels for three ranges. The limit counts ranges over all passes, not per pass.
    if (i == 0 || t.missingPass[i] != t.missingPass[i - 1]) {
      out += (i > 0 ? "; pass " : "pass ") + Thousands(t.missingPass[i]) + ": ";
    } else {
      out += ", ";
    }
    out += Thousands(t.missing[i].first);
    if (t.missing[i].second != t.missing[i].first) {
      out += "-" + Thousands(t.missing[i].second);
    }
  }
  if (t.missing.size() > kShownItems) out += ", ...";
  return out + ")";
}

// Words the tally's own findings, for a camera that has no account from the record. The missing
// figure comes from missingCount because one range can hold many pictures: 1,200-1,209 is one
// entry but counts 10. Doubled and out of order hold one entry per picture, so their sizes do. The
// line has no line end; the caller adds it after a possible remark.
std::string ReportLine(const CameraTally& t) {
  std::string line =
      "camera " + std::to_string(t.camera) + ": " + Thousands(t.frames) +
      (t.frames == 1 ? " frame, " : " frames, ") + Thousands(t.passes) +
      (t.passes == 1 ? " pass" : " passes") + "; missing " +
      Thousands(t.missingCount) + MissingByPass(t) + "; doubled " +
      Thousands(t.doubled.size()) + ShownNumbers(t.doubled) +
      "; out of order " + Thousands(t.outOfOrder.size()) +
      ShownNumbers(t.outOfOrder);
  if (!t.unreadable.empty()) {
    line += "; unreadable " + Thousands(t.unreadable.size()) + " (";
    for (size_t i = 0; i < t.unreadable.size() && i < kShownItems; ++i) {
      const TallyUnreadable& u = t.unreadable[i];
      // Seconds are rounded to the nearest millisecond by adding a half before the cast cuts the
      // rest: 12.3456 becomes 12346.1 and then 12346. A picture with no time, marked -1, leaves
      // the " at" part out.
      line += (i > 0 ? ", pass " : "pass ") + Thousands(u.pass) + " between " +
              Thousands(u.after) + " and " + Thousands(u.before) +
              (u.atSeconds >= 0
                   ? " at " + SecondsText(static_cast<int64_t>(
                                  u.atSeconds * 1000 + 0.5))
                   : "");
    }
    line += t.unreadable.size() > kShownItems ? ", ...)" : ")";
  }
  return line;
}

// Numbers are written in plain digits, since the commas of Thousands would split a JSON number in
// two.
std::string JsonNumbers(const std::vector<uint32_t>& n) {
  std::string out = "[";
  for (size_t i = 0; i < n.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(n[i]);
  }
  return out + "]";
}

// Writes the lists in full, without the limit of the report lines. The members that come from the
// record are placed inside the object of the same camera.
std::string Json(const TallyResult& result,
                 const std::map<uint32_t, SentAccount>& accounts) {
  std::string out = "{\"cameras\": [";
  for (size_t i = 0; i < result.cameras.size(); ++i) {
    const CameraTally& t = result.cameras[i];
    if (i > 0) out += ", ";
    out += "{\"camera\": " + std::to_string(t.camera) +
           ", \"frames\": " + std::to_string(t.frames) +
           ", \"passes\": " + std::to_string(t.passes) + ", \"missing\": [";
    for (size_t j = 0; j < t.missing.size(); ++j) {
      if (j > 0) out += ", ";
      out += "[" + std::to_string(t.missing[j].first) + ", " +
             std::to_string(t.missing[j].second) + "]";
    }
    out += "], \"doubled\": " + JsonNumbers(t.doubled) +
           ", \"outOfOrder\": " + JsonNumbers(t.outOfOrder) +
           ", \"first\": " + std::to_string(t.first) +
           ", \"last\": " + std::to_string(t.last);
    // SentJsonMembers starts its text with a comma, so it can only follow a member already written
    // and must come before the closing brace.
    const auto a = accounts.find(t.camera);
    if (a != accounts.end()) out += SentJsonMembers(a->second);
    out += "}";
  }
  return out + "], \"unreadable\": " + std::to_string(result.unreadable) +
         "}\n";
}

// Writes `text` to `path` beside its final name, or to standard output for
// "-".  False with *error set.
bool WriteJson(const std::string& path, const std::string& text,
               std::string* error) {
  if (path == "-") {
    std::fputs(text.c_str(), stdout);
    return true;
  }
  if (!OutputPathUsable(path, error)) return false;
  // The text goes to output.path(), not to path itself. Commit is the step that finishes the
  // output, so each failure before it returns without calling it.
  CPartialOutput output(path, false);
  std::FILE* f = platform::OpenStream(output.path(), "w");
  if (f == nullptr) {
    *error = "cannot create " + output.path() + ": " + std::strerror(errno);
    return false;
  }
  std::fputs(text.c_str(), f);
  if (std::ferror(f) != 0 || std::fclose(f) != 0) {
    *error = "cannot write " + output.path() + ": " + std::strerror(errno);
    return false;
  }
  // Reached only when the text was written and the stream closed without an error. Closing writes
  // out what is still buffered, so a full disk may not show before then.
  return output.Commit(error);
}

// Reads the picture number of option `name` when given.  False after the
// usage error.
bool ParseLimit(const ParsedArgs& args, const std::string& name, bool* has,
                uint32_t* value) {
  // When the option is absent, both outputs keep the values they had. The separate flag is needed
  // because 0 is a valid picture number and cannot mean "not given".
  if (!args.Has(name)) return true;
  uint64_t v = 0;
  if (!ParseUint(args.Get(name, ""), kCodeMaxPicture, &v)) {
    UsageError("audit", "--" + name + " needs a picture number from 0 to " +
                            std::to_string(kCodeMaxPicture));
    return false;
  }
  *has = true;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Reads --from and --to.  -1, or the exit code after the usage error.
int ParseLimits(const ParsedArgs& args, TallyLimits* limits) {
  // ParseLimit has already printed the usage error, so only the exit code is returned here.
  // Calling UsageError again would print a second message.
  if (!ParseLimit(args, "from", &limits->hasFrom, &limits->from) ||
      !ParseLimit(args, "to", &limits->hasTo, &limits->to)) {
    return kExitUsage;
  }
  // Equal limits are allowed: --from 5 --to 5 audits picture 5 of every pass.
  if (limits->hasFrom && limits->hasTo && limits->from > limits->to) {
    return UsageError("audit", "--from must not be above --to");
  }
  return -1;
}

}  // namespace

// The option list, the number ranges and the exit statuses are written out by hand here, so a
// change to the options or return values in RunAudit has to be made in this text as well.
const char* AuditHelp() {
  return "usage: quorvane-rec audit FILE [FILE...] [options]\n"
         "\n"
         "Decodes every picture of the video streams of FILE (any file\n"
         "FFmpeg can open: a server's MP4, MKV, TS or AVI export, a raw\n"
         "H.264 or H.265 stream), reads the frame code that import --code\n"
         "and fleet --code paint into every picture, and prints for every\n"
         "camera found:\n"
         "\n"
         "  camera 17: 8,994 frames, 2 passes; missing 10 (pass 2:\n"
         "  1,200-1,209); doubled 1 (3,301); out of order 0\n"
         "  unreadable pictures: 0\n"
         "\n"
         "Several files are taken as one export, in the order given.  The\n"
         "numbers are the pictures' numbers in their recording, from 0; a\n"
         "pass begins where they start again (the player loops the\n"
         "recording), and every pass is accounted on its own: a number seen\n"
         "twice in a pass is doubled, one below a number shown before it\n"
         "out of order, and one that never appears missing.  The export's\n"
         "first and last passes are taken to begin and end where they do.\n"
         "A picture whose code does not read, or whose check value\n"
         "disagrees, is unreadable; between two pictures of one camera it\n"
         "is shown with its pass, the numbers around it and its time.  With\n"
         "the export's time stamps, a gap as long as a pass or more counts\n"
         "the passes lost whole (an estimate, with a note); a pass ends at\n"
         "the highest number seen unless --pictures says more.\n"
         "\n"
         "With --sent, the audit joins the record of what each camera sent\n"
         "(the folder quorvane-sent beside quorvane.xml, or files in it) and\n"
         "reports per camera:\n"
         "\n"
         "  camera 3: sent 35; withheld 15 (offline 15); lost by the server:"
         " 0;\n"
         "  doubled 0; reordered 0; broken 0\n"
         "\n"
         "with the withheld and lost ranges of each pass on lines of their\n"
         "own.  Without it the audit cannot tell frames a camera withheld on\n"
         "purpose from frames the server lost, nor see passes lost whole.\n"
         "\n"
         "options:\n"
         "  --sent PATH[,PATH...]      the record of what was sent: a folder\n"
         "                             (its sent-*.jsonl) or files\n"
         "  --jobs N                   decode on at most N threads per video\n"
         "                             stream (default: one per core)\n"
         "  --pictures N               a pass holds N pictures (the\n"
         "                             recording's count, as info shows it):\n"
         "                             pictures lost before each loop point\n"
         "                             above the highest number seen count\n"
         "  --from N                   audit only the picture numbers from\n"
         "                             N on, in every pass, the first one\n"
         "                             included\n"
         "  --to M                     and up to M, the last pass included\n"
         "  --json FILE                write the findings as JSON to FILE\n"
         "                             (- for standard output, instead of\n"
         "                             the lines above)\n"
         "  --quiet                    no progress bar\n"
         "  --help                     this text\n"
         "\n"
         "Exit status: 0 nothing missing, doubled or out of order (with\n"
         "--sent: nothing lost by the server, doubled, reordered or broken);\n"
         "3 when something is, or no picture carried a readable code; 1 when\n"
         "a file cannot be read or grew while it was read; 2 wrong usage.\n";
}

// Arguments, the JSON path and the record are checked before the first file is decoded, so that
// mistakes show at once and not after a long read. All files then feed one tally, which is
// finished once. The findings go to standard output and the notes to standard error; the JSON
// follows, and the exit status is settled last.
int RunAudit(int argc, char** argv) {
  const std::vector<OptionRule> options = {
      {"json", true}, {"from", true},  {"to", true},     {"sent", true},
      {"jobs", true}, {"pictures", true}, {"quiet", false}, {"help", false}};
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argc, argv, 1, options, &args, &error)) {
    return UsageError("audit", error);
  }
  // Looked at before the test for files, so that --help works with no FILE given.
  if (args.Has("help")) {
    std::fputs(AuditHelp(), stdout);
    return kExitOk;
  }
  if (args.positional.empty()) {
    return UsageError("audit", "audit needs at least one FILE");
  }
  TallyLimits limits;
  int early = ParseLimits(args, &limits);
  if (early >= 0) return early;
  // Left at 0 when --jobs is not given, which Read takes as one thread per core. A typed 0 is
  // refused by the test below.
  uint64_t jobs = 0;
  if (args.Has("jobs") && (!ParseUint(args.Get("jobs", ""), kMaxAuditJobs,
                                      &jobs) ||
                           jobs == 0)) {
    return UsageError("audit", "--jobs needs a number from 1 to " +
                                   std::to_string(kMaxAuditJobs));
  }
  if (args.Has("pictures")) {
    uint64_t n = 0;
    // The bound is one more than the highest picture number because numbers start from 0: a pass
    // of 100 pictures holds 0 to 99.
    if (!ParseUint(args.Get("pictures", ""), uint64_t{kCodeMaxPicture} + 1,
                   &n) ||
        n == 0) {
      return UsageError("audit", "--pictures needs the count of a pass's "
                                 "pictures, from 1 to " +
                                     std::to_string(kCodeMaxPicture + 1));
    }
    limits.pictures = static_cast<uint32_t>(n);
  }
  const bool withRecord = args.Has("sent");
  if (withRecord && (limits.hasFrom || limits.hasTo)) {
    return UsageError("audit", "--sent tells the passes itself; it does not "
                               "go with --from or --to");
  }
  const std::string json = args.Get("json", "");
  // Tested here, although WriteJson tests it again, so that an unusable path does not cost a whole
  // audit first.
  if (args.Has("json") && json != "-" && !OutputPathUsable(json, &error)) {
    return Fail(error);
  }
  // The accounts made below point into this record, so it must live, unchanged, for as long as
  // they are used.
  SentRecord record;
  if (withRecord &&
      !ReadSentRecord(SplitList(args.Get("sent", "")), &record, &error)) {
    return Fail(error);
  }

  CFrameTally tally;
  uint64_t pictures = 0;
  for (const std::string& path : args.positional) {
    std::string problem = InputProblem(path);
    if (!problem.empty()) return Fail("cannot open " + path + ": " + problem);
    // The length is taken before reading and compared afterwards. An export still being written
    // would be read only in part, and its unread end would pass for missing pictures. Any change
    // of length stops the audit, not only growth.
    const int64_t before = FileLength(path);
    // Each file needs a new reader: Read adds to the lists of decoders and slots without clearing
    // them, so a second call would mix in the streams of the file before.
    CAuditReader reader;
    if (reader.Read(path, args.Has("quiet"), static_cast<int>(jobs), &tally,
                    &pictures, &error) != 0) {
      return Fail("cannot read " + path + ": " + error);
    }
    if (FileLength(path) != before) {
      return Fail(path + " grew while it was read; audit it again when it is "
                         "complete.");
    }
    tally.EndInput();
  }
  const TallyResult result = tally.Finish(limits);
  std::map<uint32_t, SentAccount> accounts;
  // c must stay a reference. AccountCamera keeps the address of c.second, and a copy would be gone
  // at the end of each round.
  for (const auto& c : record.cameras) {
    // A camera of the record that the tally never saw is joined with an empty list and not
    // skipped, so it still gets an account.
    const auto s = tally.Cameras().find(c.first);
    accounts[c.first] = AccountCamera(
        c.second, s == tally.Cameras().end() ? std::vector<ShownPicture>()
                                             : Shown(s->second));
  }
  // With "-" the JSON has standard output to itself, and a report line among it would make it
  // unreadable to a parser. The notes on standard error are printed either way.
  if (json != "-") {
    for (const std::string& note : record.notes) {
      std::printf("note: %s\n", note.c_str());
    }
    for (const CameraTally& t : result.cameras) {
      // Where the record knows the camera, the lines of the join take the place of the tally's
      // line. A camera absent from a given record keeps the tally's line, with a remark that says
      // so.
      const auto a = accounts.find(t.camera);
      if (a != accounts.end()) {
        std::printf("%s", SentReportLines(a->second).c_str());
      } else {
        std::printf("%s%s\n", ReportLine(t).c_str(),
                    withRecord ? "; not in the record of what was sent" : "");
      }
    }
    for (const auto& a : accounts) {
      if (!a.second.join.matched) {
        std::printf("%s", SentReportLines(a.second).c_str());
      }
    }
    std::printf("unreadable pictures: %s\n",
                Thousands(result.unreadable).c_str());
  }
  for (const CameraTally& t : result.cameras) {
    // These notes belong to the tally's own reckoning, which is not what was reported for a camera
    // with an account.
    if (accounts.count(t.camera) != 0) continue;
    for (const std::string& note : t.notes) {
      std::fprintf(stderr, "quorvane-rec: note: camera %u: %s\n", t.camera,
                   note.c_str());
    }
  }
  if (!withRecord && !result.cameras.empty()) {
    std::fprintf(stderr,
                 "quorvane-rec: note: without --sent the audit cannot tell "
                 "frames a camera withheld on purpose from frames the server "
                 "lost, nor see passes lost whole\n");
  }
  // Written before the findings are turned into an exit status, so the file also exists when
  // something is missing, or with an empty camera list when no code was read. A failed write
  // returns at once and takes precedence over status 3.
  if (args.Has("json") && !WriteJson(json, Json(result, accounts), &error)) {
    return Fail(error);
  }
  // With no camera found the loop below would have nothing to object to and the status would be 0,
  // so this case is caught first.
  if (result.cameras.empty()) {
    std::fprintf(stderr,
                 "quorvane-rec: no picture carried a readable code (%s "
                 "pictures read)\n",
                 Thousands(pictures).c_str());
    return kExitFindings;
  }
  for (const CameraTally& t : result.cameras) {
    const auto a = accounts.find(t.camera);
    // Each camera is judged by the account if it has one and by the tally if not, the same choice
    // as for its report lines. The first one with a finding settles the status.
    const bool clean = a != accounts.end() ? a->second.join.Clean() : t.Clean();
    if (!clean) return kExitFindings;
  }
  return kExitOk;
}

}  // namespace norv
