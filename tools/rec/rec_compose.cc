// Compose: a recording made of a clip's records, rotated and repeated.
//
// The leading stream is the first video stream, or without video the first
// audio stream.  Clip time t of a record is its time counted from the
// clip's start; with startAtKey, from the leading stream's first key frame,
// and what comes before it is left out, and so are the frames of further
// video streams before their first key frame from there on.  One pass of
// the clip lasts P, the end of its latest frame; with startAtKey, the end of
// the leading stream's last frame, and what lies beyond it is left out, so
// that the leading stream goes on from pass to pass one frame interval
// apart.
//
// A rotation R picks the split point tk: the leading stream's first key
// frame at or after R.  Each pass of the recording is the records from tk
// to the end (part A), then those before tk (part B), so each stream's times
// keep rising and part B begins with the clip's first key frame:
//
//   out = t - tk          + r * P    (part A, t >= split of its stream)
//   out = t - tk + P      + r * P    (part B, t <  split of its stream)
//
// for pass r = 0, 1, ... while r * P < the duration; records at or after the
// duration are left out.  The split of the leading stream and of audio is
// tk; a further video stream splits at its own first key frame from tk on.
// Hence t = (out + tk) mod P for every record, which is how the clip time of
// a re-encoded (labelled) frame is found again.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rec_clip.h"
#include "rec_tool.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

// One record of the clip, as the scan finds it.
struct ClipRecord {
  uint16_t stream;
  bool key;
  int64_t ms;  // clip time
};

int64_t MomentMs(const PSRecordDescriptor& d) {
  return CPSFile::RecordTime(d.year, d.month, d.day, d.hour, d.minute,
                             d.second) *
             1000 +
         d.millisecond;
}

MediaCodec CodecOfStandard(int standard) {
  switch (standard) {
    case 0:
      return kCodecMpeg4;
    case 4:
      return kCodecH264;
    case 5:
    case 6:
      return kCodecHevc;
    default:
      return kCodecOther;
  }
}

// The clip's records and how one pass of it is laid out.
struct ClipLayout {
  const ClipStream* streamAt[kPSStreamCount] = {};  // streams with records
  int lead = -1;                                    // the leading stream
  std::vector<ClipRecord> records;
  std::vector<bool> keep;       // by record: part of a pass
  int64_t period = 0;           // one pass
  int64_t split = 0;            // tk, where the leading stream splits
  std::vector<int64_t> splitOf;  // by stream
};

// The output's stream headers and names, and the encoders of the labelled
// streams (null: copied).
struct OutputStreams {
  PSStreamHeader headers[kPSStreamCount];
  std::vector<std::string> names;
  std::vector<std::unique_ptr<CTranscoder>> coders;
};

// Which clip stream has records at each index, and the leading one.  False
// with *error set when the clip holds none.
bool FindLeadingStream(const ClipInfo& clip, ClipLayout* l,
                       std::string* error) {
  for (const ClipStream& s : clip.streams) {
    if (s.records > 0) l->streamAt[s.index] = &s;
  }
  for (int i = 0; i < kPSStreamCount && l->lead < 0; ++i) {
    if (l->streamAt[i] != nullptr) l->lead = i;
  }
  if (l->lead >= 0) return true;
  *error = "the clip holds no records";
  return false;
}

// Reads every record's stream, key flag and clip time.  False with *error
// set.
bool ScanClip(CPSFile* in, const std::string& clipPath, int64_t startMs,
              std::vector<ClipRecord>* records, std::string* error) {
  const uint32_t count = in->RecordCount(kPSSelectOverall);
  records->reserve(count);
  for (uint32_t n = 0; n < count; ++n) {
    PSRecordDescriptor d;
    int rc = ReadRecordAt(in, kPSSelectOverall, n, nullptr, &d);
    if (rc != kPSOk) {
      *error = "cannot read " + clipPath + ": " + ResultText(rc);
      return false;
    }
    records->push_back(
        ClipRecord{d.stream, d.frameType <= 1, MomentMs(d) - startMs});
  }
  return true;
}

// Where clip time 0 lies: with startAtKey the leading stream's first key
// frame, else the clip's start.  False with *error set when there is no
// such key frame.
bool FindStart(const ComposePlan& plan, const ClipLayout& l, int64_t* base,
               std::string* error) {
  *base = 0;
  if (!plan.startAtKey) return true;
  for (const ClipRecord& r : l.records) {
    if (r.stream == l.lead && r.key) {
      *base = r.ms;
      return true;
    }
  }
  *error = "the clip's " + l.streamAt[l.lead]->name + " has no key frame";
  return false;
}

// Counts the records' times from `base`, marks those a pass keeps and
// finds how long a pass lasts.
void KeepOnePass(const ComposePlan& plan, int64_t base, ClipLayout* l) {
  std::vector<ClipRecord>& records = l->records;
  l->keep.assign(records.size(), true);
  std::vector<bool> started(kPSStreamCount, !plan.startAtKey);
  std::vector<int64_t> lastMs(kPSStreamCount, -1);
  std::vector<int64_t> stepMs(kPSStreamCount, 0);
  for (size_t i = 0; i < records.size(); ++i) {
    ClipRecord& r = records[i];
    r.ms -= base;
    bool video = KindOfStreamIndex(r.stream) == StreamKind::kVideo;
    if (!started[r.stream] && r.ms >= 0 && (r.key || !video)) {
      started[r.stream] = true;
    }
    l->keep[i] = started[r.stream];
    if (!l->keep[i]) continue;
    if (lastMs[r.stream] >= 0) stepMs[r.stream] = r.ms - lastMs[r.stream];
    lastMs[r.stream] = r.ms;
  }
  l->period = 0;
  for (int s = 0; s < kPSStreamCount; ++s) {
    if (lastMs[s] < 0 || (plan.startAtKey && s != l->lead)) continue;
    const ClipStream* c = l->streamAt[s];
    int64_t frame = c != nullptr && c->frameMs > 0
                        ? static_cast<int64_t>(c->frameMs + 0.5)
                    : stepMs[s] > 0 ? stepMs[s]
                                    : 40;
    l->period = std::max(l->period, lastMs[s] + std::max<int64_t>(frame, 1));
  }
  // Repeats follow the leading stream seamlessly; what other streams hold
  // beyond its end is left out.
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].ms >= l->period) l->keep[i] = false;
  }
}

// The first kept key frame of stream s at or after `from`, or `otherwise`.
int64_t FirstKeyFrom(const ClipLayout& l, int s, int64_t from,
                     int64_t otherwise) {
  for (size_t i = 0; i < l.records.size(); ++i) {
    const ClipRecord& r = l.records[i];
    if (l.keep[i] && r.stream == s && r.key && r.ms >= from) return r.ms;
  }
  return otherwise;
}

// The split point of every stream for a rotation of `rotationMs`.
void FindSplits(int64_t rotationMs, ClipLayout* l) {
  const int64_t rotation = l->period > 0 ? rotationMs % l->period : 0;
  l->split = rotation > 0 ? FirstKeyFrom(*l, l->lead, rotation, 0) : 0;
  l->splitOf.assign(kPSStreamCount, l->split);
  for (int s = 0; s < kPSVideoStreamCount; ++s) {
    if (s == l->lead || l->split == 0 || l->streamAt[s] == nullptr) continue;
    // No key frame from the split on: all in part B.
    l->splitOf[s] = FirstKeyFrom(*l, s, l->split, l->period);
  }
}

// Reads the clip and lays out one pass of it.  False with *error set.
bool LayOutClip(CPSFile* in, const std::string& clipPath, const ClipInfo& clip,
                const ComposePlan& plan, ClipLayout* l, std::string* error) {
  int64_t base = 0;
  if (!FindLeadingStream(clip, l, error) ||
      !ScanClip(in, clipPath, clip.startMs, &l->records, error) ||
      !FindStart(plan, *l, &base, error)) {
    return false;
  }
  KeepOnePass(plan, base, l);
  FindSplits(plan.rotationMs, l);
  return true;
}

// Opens the clip and lays out one pass of it.  False with *error set.
bool OpenClip(const std::string& clipPath, const ClipInfo& clip,
              const ComposePlan& plan, CPSFile* in, ClipLayout* l,
              std::string* error) {
  errno = 0;
  int rc = in->OpenForReading(clipPath);
  if (rc != kPSOk) {
    *error = "cannot read " + clipPath + ": " + ResultText(rc);
    return false;
  }
  return LayOutClip(in, clipPath, clip, plan, l, error);
}

// The output's stream headers: the clip's, with the names asked for, and
// an encoder for every labelled video stream.  False with *error set.
bool MakeOutputStreams(CPSFile* in, const ComposePlan& plan,
                       const ClipLayout& l, OutputStreams* o,
                       std::string* error) {
  o->names.assign(kPSStreamCount, "");
  o->coders.resize(kPSStreamCount);
  for (int s = 0; s < kPSStreamCount; ++s) {
    PSStreamHeader& h = o->headers[s];
    std::memset(&h, 0, sizeof(h));
    in->ReadStreamHeader(static_cast<uint32_t>(s), h);
    o->names[s] =
        h.name != nullptr ? std::string(h.name, strnlen(h.name, 32)) : "";
    if (static_cast<size_t>(s) < plan.streamNames.size() &&
        !plan.streamNames[s].empty()) {
      o->names[s] = plan.streamNames[s];
    }
    h.name = o->names[s].c_str();
    const ClipStream* c = l.streamAt[s];
    if ((plan.label.empty() && !plan.code) || c == nullptr || !c->video) {
      continue;
    }
    o->coders[s].reset(new CTranscoder);
    o->coders[s]->SetVariableRate(c->variableRate);
    if (o->coders[s]->OpenCodec(CodecOfStandard(c->standard), c->frameRate,
                                plan.encoder, plan.label, plan.font,
                                error) != 0) {
      *error = "cannot label " + o->names[s] + ": " + *error;
      return false;
    }
    if (plan.code) o->coders[s]->SetCode(plan.camera);
    // Labelled and coded pictures are encoded anew as H.264.
    if (!c->standardGiven) h.streamType = StreamTypeOf(StreamKind::kVideo, 4);
  }
  if (plan.code && std::none_of(o->coders.begin(), o->coders.end(),
                                [](const std::unique_ptr<CTranscoder>& c) {
                                  return c != nullptr;
                                })) {
    *error = "the clip has no video stream to carry the frame code";
    return false;
  }
  return true;
}

// Creates the output with the clip's file information under the recording
// name asked for.  False with *error set.
bool CreateOutput(CPSFile* in, const ComposePlan& plan, const std::string& path,
                  OutputStreams* o, CPSFile* out, std::string* error) {
  PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  in->ReadFileInfo(info);
  std::string recordingName =
      !plan.recordingName.empty() ? plan.recordingName
      : info.name != nullptr ? std::string(info.name, strnlen(info.name, 32))
                             : "";
  info.name = recordingName.c_str();
  errno = 0;
  int rc = out->Create(path, info, kPSStreamCount, o->headers, 0);
  // A coded recording says in its index header which camera it paints.
  if (rc == kPSOk && plan.code) {
    rc = out->SetCodeCamera(static_cast<int>(plan.camera));
  }
  if (rc == kPSOk) return true;
  *error = "cannot create " + path + ": " + ResultText(rc);
  return false;
}

// Writes the records of one recording: copied from the clip, or through a
// labelled stream's encoder.
class CComposer {
 public:
  CComposer(const ComposePlan& plan, const ClipLayout& layout,
            OutputStreams* streams, CPSFile* out, ComposeResult* result)
      : plan_(plan),
        layout_(layout),
        streams_(streams),
        out_(out),
        result_(result),
        repeatOf_(kPSStreamCount, -1),
        end_(0),
        pictures_(0) {}

  // Writes clip record r, whose payload is `size` bytes at `payload`, at
  // recording time `outMs` in pass `repeat`.  0, or -1 with *error set.
  int Write(const ClipRecord& r, const uint8_t* payload, uint32_t size,
            uint16_t ptsOffset, int64_t outMs, int64_t repeat,
            std::string* error) {
    const int s = r.stream;
    const ClipStream* c = layout_.streamAt[s];
    int64_t frameEnd = outMs + 1;
    if (c != nullptr && c->frameMs > 0) {
      frameEnd = outMs + static_cast<int64_t>(c->frameMs + 0.5);
    }
    end_ = std::max(end_, frameEnd);
    CTranscoder* coder = streams_->coders[s].get();
    if (coder == nullptr) {
      if (Append(static_cast<uint16_t>(s), r.key, ptsOffset, outMs, payload,
                 size, error) != 0) {
        return -1;
      }
      if (KindOfStreamIndex(r.stream) == StreamKind::kVideo) ++pictures_;
      return 0;
    }
    MediaFrame f;
    f.data = payload;
    f.size = size;
    f.key = r.key;
    f.hasDts = f.hasPts = true;
    f.dtsMs = outMs;
    f.ptsMs = outMs + ptsOffset;
    // A repeat begins with a key frame; it is shown first.
    if (repeatOf_[s] != repeat) coder->ForceKeyAt(f.ptsMs);
    repeatOf_[s] = repeat;
    if (coder->Send(&f, error) != 0 || Drain(s, error) < 0) {
      *error = streams_->names[s] + ": " + *error;
      return -1;
    }
    return 0;
  }

  // Writes what the encoders still hold.  0, or -1 with *error set.
  int Flush(std::string* error) {
    for (int s = 0; s < kPSStreamCount; ++s) {
      CTranscoder* coder = streams_->coders[s].get();
      if (coder == nullptr) continue;
      if (coder->Send(nullptr, error) != 0 || Drain(s, error) < 0) {
        *error = streams_->names[s] + ": " + *error;
        return -1;
      }
    }
    return 0;
  }

  // Pictures written, or without video all records.
  uint64_t done() const { return pictures_ > 0 ? pictures_ : result_->records; }
  // The end of the latest frame written.
  int64_t end() const { return end_; }

 private:
  // Writes what a labelled stream's encoder has ready.  0 when it has no
  // more for now, -1 with *error set.
  int Drain(int s, std::string* error) {
    MediaFrame f;
    int r = 0;
    while ((r = streams_->coders[s]->Receive(&f, error)) == 1) {
      if (Append(static_cast<uint16_t>(s), f.key, 0, f.dtsMs, f.data,
                 static_cast<uint32_t>(f.size), error) != 0) {
        return -1;
      }
      ++pictures_;
    }
    return r;
  }

  // Appends a record at recording time `outMs`.  0, or -1 with *error set.
  int Append(uint16_t stream, bool key, uint16_t ptsOffset, int64_t outMs,
             const uint8_t* payload, uint32_t size, std::string* error) {
    const int64_t clipMs = (outMs + layout_.split) % layout_.period;
    PSRecordDescriptor d;
    std::memset(&d, 0, sizeof(d));
    if (!SetRecordMoment(plan_.startMs + outMs, &d)) {
      *error =
          "record times run outside the years 2000 to 2127; choose "
          "--start";
      return -1;
    }
    d.stream = stream;
    d.frameType = key ? 0 : 2;
    d.ptsOffset = ptsOffset;
    d.flags =
        plan_.motion.empty() ||
                !InRanges(plan_.motion, plan_.motionAbsolute ? outMs : clipMs)
            ? 0
            : kPSFlagMotion;
    d.streamNumber = streams_->headers[stream].streamNumber;
    d.payload = payload;
    d.payloadSize = size;
    errno = 0;
    int rc = out_->AppendRecord(d);
    if (rc != kPSOk) {
      *error = "cannot write: " + ResultText(rc);
      return -1;
    }
    ++result_->records;
    ++result_->streamRecords[stream];
    return 0;
  }

  const ComposePlan& plan_;
  const ClipLayout& layout_;
  OutputStreams* streams_;
  CPSFile* out_;
  ComposeResult* result_;
  std::vector<int64_t> repeatOf_;  // by stream: the pass its encoder is in
  int64_t end_;
  uint64_t pictures_;
};

// Reads clip record i into `buffer`: its payload's offset and size, and
// its presentation offset in ms.  False with *error set.
bool ReadClipRecord(CPSFile* in, const std::string& clipPath, size_t i,
                    std::vector<uint8_t>* buffer, uint32_t* start,
                    uint32_t* size, uint16_t* ptsOffset, std::string* error) {
  PSRecordDescriptor d;
  int rc = ReadRecordAt(in, kPSSelectOverall, static_cast<uint32_t>(i), buffer,
                        &d);
  *start = rc == kPSOk ? PayloadStart(*buffer, d) : 0;
  if (*start == 0) {
    *error = "cannot read " + clipPath + ": " +
             (rc != kPSOk ? ResultText(rc) : "a record is damaged");
    return false;
  }
  const uint64_t pts = GetTimestamp(buffer->data() + kPktPts);
  const uint64_t dts = GetTimestamp(buffer->data() + kPktDts);
  *ptsOffset = static_cast<uint16_t>(
      pts > dts ? std::min<uint64_t>((pts - dts) / kPSTicksPerMillisecond, 0xFFFF) : 0);
  *size = d.size - *start;
  return true;
}

// Writes the passes of the clip up to `duration`: in each, part A (from the
// split on), then part B.  0, or -1 with *error set.
int WritePasses(CPSFile* in, const std::string& clipPath, const ClipLayout& l,
                const ComposePlan& plan, int64_t duration, CComposer* composer,
                CProgressBar* bar, std::string* error) {
  std::vector<uint8_t> buffer;
  for (int64_t repeat = 0; repeat * l.period < duration; ++repeat) {
    for (int part = 0; part < 2; ++part) {
      for (size_t i = 0; i < l.records.size(); ++i) {
        if (!l.keep[i]) continue;
        const ClipRecord& r = l.records[i];
        const bool inA = r.ms >= l.splitOf[r.stream];
        if ((part == 0) != inA) continue;
        const int64_t outMs =
            r.ms - l.split + (part == 1 ? l.period : 0) + repeat * l.period;
        if (outMs >= duration) continue;
        if (Interrupted()) {
          *error = "interrupted; nothing written";
          return -1;
        }
        if (plan.stop != nullptr && plan.stop->load()) {
          *error = "stopped; nothing written";
          return -1;
        }
        uint32_t start = 0, size = 0;
        uint16_t ptsOffset = 0;
        if (!ReadClipRecord(in, clipPath, i, &buffer, &start, &size,
                            &ptsOffset, error) ||
            composer->Write(r, buffer.data() + start, size, ptsOffset, outMs,
                            repeat, error) != 0) {
          return -1;
        }
        const double fraction =
            static_cast<double>(outMs) / static_cast<double>(duration);
        if (plan.progress != nullptr) {
          plan.progress->fraction.store(fraction);
          plan.progress->done.store(composer->done());
        } else {
          bar->Update(fraction, composer->done());
        }
      }
    }
  }
  return composer->Flush(error);
}

// What the result tells before the records are written.
void StartResult(const ClipLayout& l, ComposeResult* result) {
  *result = ComposeResult();
  result->streamRecords.assign(kPSStreamCount, 0);
  result->clipMs = l.period;
  result->firstMs = l.split;
  for (size_t i = 0; i < l.records.size(); ++i) {
    const ClipRecord& r = l.records[i];
    if (l.keep[i] && r.stream == l.lead && r.key) {
      result->keyMs.push_back(r.ms);
    }
  }
}

}  // namespace

int Compose(const std::string& clipPath, const ClipInfo& clip,
            const ComposePlan& plan, const std::string& path,
            ComposeResult* result, std::string* error) {
  CPSFile in;
  ClipLayout layout;
  if (!OpenClip(clipPath, clip, plan, &in, &layout, error)) return -1;
  const int64_t duration = plan.durationMs > 0 ? plan.durationMs
                                               : layout.period;
  OutputStreams streams;
  CPSFile out;
  if (!MakeOutputStreams(&in, plan, layout, &streams, error) ||
      !CreateOutput(&in, plan, path, &streams, &out, error)) {
    return -1;
  }
  StartResult(layout, result);
  CComposer composer(plan, layout, &streams, &out, result);
  CProgressBar bar(!plan.quiet && plan.progress == nullptr, plan.what);
  if (WritePasses(&in, clipPath, layout, plan, duration, &composer, &bar,
                  error) != 0) {
    out.CloseFile();
    return -1;
  }
  bar.Finish();
  out.CloseFile();
  result->durationMs = composer.end();
  for (const std::unique_ptr<CTranscoder>& coder : streams.coders) {
    if (coder == nullptr || !plan.code) continue;
    const std::vector<uint32_t> bad = coder->codeUnreadable();
    result->unreadable.insert(result->unreadable.end(), bad.begin(), bad.end());
    result->codesChecked += coder->codeChecked();
  }
  if (!result->unreadable.empty()) {
    *error = "the frame code of " + std::to_string(result->unreadable.size()) +
             " pictures does not read back";
    return -1;
  }
  if (plan.progress != nullptr) {
    plan.progress->fraction.store(1);
    plan.progress->done.store(composer.done());
  }
  return 0;
}

int FindClipKeyFrames(const std::string& clipPath, const ClipInfo& clip,
                      const ComposePlan& plan, std::vector<int64_t>* keyMs,
                      std::string* error) {
  CPSFile in;
  ClipLayout layout;
  if (!OpenClip(clipPath, clip, plan, &in, &layout, error)) return -1;
  ComposeResult result;
  StartResult(layout, &result);
  *keyMs = result.keyMs;
  return 0;
}

uint64_t EstimateRecordingBytes(const std::string& clipPath,
                                int64_t durationMs) {
  std::error_code ec;
  const uint64_t data = std::filesystem::file_size(FsPath(clipPath), ec);
  if (ec) return 0;
  const uint64_t index =
      std::filesystem::file_size(FsPath(clipPath + "i"), ec);
  const uint64_t bytes = data + (ec ? 0 : index);
  if (durationMs <= 0) return bytes;
  CPSFile in;
  if (in.OpenForReading(clipPath) != kPSOk) return bytes;
  const uint32_t count = in.RecordCount(kPSSelectOverall);
  PSRecordDescriptor first, last;
  if (count < 2 || ReadRecordAt(&in, kPSSelectOverall, 0, nullptr, &first) !=
                       kPSOk ||
      ReadRecordAt(&in, kPSSelectOverall, count - 1, nullptr, &last) !=
          kPSOk) {
    return bytes;
  }
  // One pass lasts about as long as its records span plus one of them.
  const int64_t spanMs = MomentMs(last) - MomentMs(first);
  const double passMs =
      static_cast<double>(spanMs) * count / (count - 1) + 1.0;
  const double passes = static_cast<double>(durationMs) / passMs;
  return static_cast<uint64_t>(static_cast<double>(bytes) *
                               std::max(1.0, passes));
}

namespace {

// "3", "0.5", "1.25": seconds as --motion takes them.
std::string RangeSeconds(int64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03d",
                  static_cast<int>(ms % 1000));
    std::string f = fraction;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

}  // namespace

void WarnAboutMotion(const ComposePlan& plan, const ComposeResult& result) {
  // Ranges count in the clip, repeated with it, or in the whole recording.
  const int64_t end = plan.motionAbsolute ? result.durationMs : result.clipMs;
  const std::string what = plan.motionAbsolute ? " recording" : " clip";
  for (const std::pair<int64_t, int64_t>& range : plan.motion) {
    const std::string given = "--motion " + RangeSeconds(range.first) + "-" +
                              RangeSeconds(range.second);
    if (range.first >= end) {
      Warn(given + " begins after the end of the " + SecondsText(end) + what +
           "; it marks nothing");
    } else if (range.second > end) {
      Warn(given + " runs past the end of the " + SecondsText(end) + what +
           "; it ends there");
    }
  }
}

}  // namespace norv
