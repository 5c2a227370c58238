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
#include <cstring>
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

// Writes the records of one recording.
class CComposer {
 public:
  CComposer(const ComposePlan& plan, CPSFile* out, ComposeResult* result)
      : plan_(plan), out_(out), result_(result), period_(1), split_(0) {}

  void SetTiming(int64_t period, int64_t split) {
    period_ = period;
    split_ = split;
  }

  // Appends a record at recording time `outMs`.  0, or -1 with *error set.
  int Append(uint16_t stream, uint8_t streamNumber, bool key,
             uint16_t ptsOffset, int64_t outMs, const uint8_t* payload,
             uint32_t size, std::string* error) {
    const int64_t clipMs = (outMs + split_) % period_;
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
            : 0x80;
    d.streamNumber = streamNumber;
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

 private:
  const ComposePlan& plan_;
  CPSFile* out_;
  ComposeResult* result_;
  int64_t period_;
  int64_t split_;
};

}  // namespace

int Compose(const std::string& clipPath, const ClipInfo& clip,
            const ComposePlan& plan, const std::string& path,
            ComposeResult* result, std::string* error) {
  CPSFile in;
  errno = 0;
  int rc = in.OpenForReading(clipPath);
  if (rc != kPSOk) {
    *error = "cannot read " + clipPath + ": " + ResultText(rc);
    return -1;
  }
  const ClipStream* streamAt[kPSStreamCount] = {};
  for (const ClipStream& s : clip.streams) {
    if (s.records > 0) streamAt[s.index] = &s;
  }
  int lead = -1;
  for (int i = 0; i < kPSStreamCount && lead < 0; ++i) {
    if (streamAt[i] != nullptr) lead = i;
  }
  if (lead < 0) {
    *error = "the clip holds no records";
    return -1;
  }

  // Scan the clip's record descriptors.
  const uint32_t count = in.RecordCount(kPSSelectOverall);
  std::vector<ClipRecord> records;
  records.reserve(count);
  for (uint32_t n = 0; n < count; ++n) {
    PSRecordDescriptor d;
    rc = ReadRecordAt(&in, kPSSelectOverall, n, nullptr, &d);
    if (rc != kPSOk) {
      *error = "cannot read " + clipPath + ": " + ResultText(rc);
      return -1;
    }
    records.push_back(
        ClipRecord{d.stream, d.frameType <= 1, MomentMs(d) - clip.startMs});
  }

  // Where the clip starts, how long one pass lasts, the records kept.
  int64_t base = 0;
  if (plan.startAtKey) {
    bool found = false;
    for (const ClipRecord& r : records) {
      if (r.stream == lead && r.key) {
        base = r.ms;
        found = true;
        break;
      }
    }
    if (!found) {
      *error = "the clip's " + streamAt[lead]->name + " has no key frame";
      return -1;
    }
  }
  std::vector<bool> keep(records.size(), true);
  std::vector<bool> started(kPSStreamCount, !plan.startAtKey);
  std::vector<int64_t> lastMs(kPSStreamCount, -1);
  std::vector<int64_t> stepMs(kPSStreamCount, 0);
  int64_t period = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    ClipRecord& r = records[i];
    r.ms -= base;
    bool video = r.stream < kPSVideoStreamCount;
    if (!started[r.stream] && r.ms >= 0 && (r.key || !video)) {
      started[r.stream] = true;
    }
    keep[i] = started[r.stream];
    if (!keep[i]) continue;
    if (lastMs[r.stream] >= 0) stepMs[r.stream] = r.ms - lastMs[r.stream];
    lastMs[r.stream] = r.ms;
  }
  for (int s = 0; s < kPSStreamCount; ++s) {
    if (lastMs[s] < 0 || (plan.startAtKey && s != lead)) continue;
    const ClipStream* c = streamAt[s];
    int64_t frame = c != nullptr && c->frameMs > 0
                        ? static_cast<int64_t>(c->frameMs + 0.5)
                    : stepMs[s] > 0 ? stepMs[s]
                                    : 40;
    period = std::max(period, lastMs[s] + std::max<int64_t>(frame, 1));
  }
  // Repeats follow the leading stream seamlessly; what other streams hold
  // beyond its end is left out.
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].ms >= period) keep[i] = false;
  }

  // The split point of every stream.
  const int64_t rotation = period > 0 ? plan.rotationMs % period : 0;
  int64_t split = 0;
  if (rotation > 0) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (keep[i] && records[i].stream == lead && records[i].key &&
          records[i].ms >= rotation) {
        split = records[i].ms;
        break;
      }
    }
  }
  std::vector<int64_t> splitOf(kPSStreamCount, split);
  for (int s = 0; s < kPSVideoStreamCount; ++s) {
    if (s == lead || split == 0 || streamAt[s] == nullptr) continue;
    splitOf[s] = period;  // no key frame from the split on: all in part B
    for (size_t i = 0; i < records.size(); ++i) {
      if (keep[i] && records[i].stream == s && records[i].key &&
          records[i].ms >= split) {
        splitOf[s] = records[i].ms;
        break;
      }
    }
  }
  const int64_t duration = plan.durationMs > 0 ? plan.durationMs : period;

  // The output's header: the clip's, with the names asked for.
  PSStreamHeader headers[kPSStreamCount];
  std::vector<std::string> names(kPSStreamCount);
  std::vector<std::unique_ptr<CTranscoder>> coders(kPSStreamCount);
  for (int s = 0; s < kPSStreamCount; ++s) {
    std::memset(&headers[s], 0, sizeof(headers[s]));
    in.ReadStreamHeader(static_cast<uint32_t>(s), headers[s]);
    names[s] = headers[s].name != nullptr
                   ? std::string(headers[s].name, strnlen(headers[s].name, 32))
                   : "";
    if (static_cast<size_t>(s) < plan.streamNames.size() &&
        !plan.streamNames[s].empty()) {
      names[s] = plan.streamNames[s];
    }
    headers[s].name = names[s].c_str();
    const ClipStream* c = streamAt[s];
    if (plan.label.empty() || c == nullptr || !c->video) continue;
    coders[s].reset(new CTranscoder);
    if (coders[s]->OpenCodec(CodecOfStandard(c->standard), c->frameRate,
                             plan.encoder, plan.label, plan.font, error) != 0) {
      *error = "cannot label " + names[s] + ": " + *error;
      return -1;
    }
    if (!c->standardGiven) headers[s].streamType = 0x80 + 4;
  }
  PSFileInfo info;
  std::memset(&info, 0, sizeof(info));
  in.ReadFileInfo(info);
  std::string recordingName =
      !plan.recordingName.empty() ? plan.recordingName
      : info.name != nullptr ? std::string(info.name, strnlen(info.name, 32))
                             : "";
  info.name = recordingName.c_str();
  CPSFile out;
  errno = 0;
  rc = out.Create(path, info, kPSStreamCount, headers, 0);
  if (rc != kPSOk) {
    *error = "cannot create " + path + ": " + ResultText(rc);
    return -1;
  }

  *result = ComposeResult();
  result->streamRecords.assign(kPSStreamCount, 0);
  result->clipMs = period;
  result->firstMs = split;
  for (size_t i = 0; i < records.size(); ++i) {
    if (keep[i] && records[i].stream == lead && records[i].key) {
      result->keyMs.push_back(records[i].ms);
    }
  }
  CComposer composer(plan, &out, result);
  composer.SetTiming(period, split);
  CProgressBar bar(!plan.quiet, plan.what);
  std::vector<uint8_t> buffer;
  std::vector<int64_t> repeatOf(kPSStreamCount, -1);
  int64_t end = 0;
  uint64_t pictures = 0;
  // Writes what a labelled stream's encoder has ready.
  auto drain = [&](int s) -> int {
    MediaFrame f;
    int r = 0;
    while ((r = coders[s]->Receive(&f, error)) == 1) {
      if (composer.Append(static_cast<uint16_t>(s), headers[s].streamNumber,
                          f.key, 0, f.dtsMs, f.data,
                          static_cast<uint32_t>(f.size), error) != 0) {
        return -1;
      }
      ++pictures;
    }
    return r;
  };
  for (int64_t repeat = 0; repeat * period < duration; ++repeat) {
    for (int part = 0; part < 2; ++part) {
      for (size_t i = 0; i < records.size(); ++i) {
        if (!keep[i]) continue;
        const ClipRecord& r = records[i];
        const bool inA = r.ms >= splitOf[r.stream];
        if ((part == 0) != inA) continue;
        const int64_t outMs =
            r.ms - split + (part == 1 ? period : 0) + repeat * period;
        if (outMs >= duration) continue;
        if (Interrupted()) {
          *error = "interrupted; nothing written";
          out.CloseFile();
          return -1;
        }
        PSRecordDescriptor d;
        rc = ReadRecordAt(&in, kPSSelectOverall, static_cast<uint32_t>(i),
                          &buffer, &d);
        const uint32_t start = rc == kPSOk ? PayloadStart(buffer, d) : 0;
        if (start == 0) {
          *error = "cannot read " + clipPath + ": " +
                   (rc != kPSOk ? ResultText(rc) : "a record is damaged");
          out.CloseFile();
          return -1;
        }
        const uint64_t pts = GetTimestamp(buffer.data() + kPktPts);
        const uint64_t dts = GetTimestamp(buffer.data() + kPktDts);
        const uint16_t ptsOffset = static_cast<uint16_t>(
            pts > dts ? std::min<uint64_t>((pts - dts) / 90, 0xFFFF) : 0);
        const uint8_t* payload = buffer.data() + start;
        const uint32_t size = d.size - start;
        const int s = r.stream;
        int64_t frameEnd = outMs + 1;
        if (streamAt[s] != nullptr && streamAt[s]->frameMs > 0) {
          frameEnd = outMs + static_cast<int64_t>(streamAt[s]->frameMs + 0.5);
        }
        end = std::max(end, frameEnd);
        if (coders[s] != nullptr) {
          MediaFrame f;
          f.data = payload;
          f.size = size;
          f.key = r.key;
          f.hasDts = f.hasPts = true;
          f.dtsMs = outMs;
          f.ptsMs = outMs + ptsOffset;
          // A repeat begins with a key frame; it is shown first.
          if (repeatOf[s] != repeat) coders[s]->ForceKeyAt(f.ptsMs);
          repeatOf[s] = repeat;
          if (coders[s]->Send(&f, error) != 0 || drain(s) < 0) {
            *error = names[s] + ": " + *error;
            out.CloseFile();
            return -1;
          }
        } else {
          if (composer.Append(static_cast<uint16_t>(s), headers[s].streamNumber,
                              r.key, ptsOffset, outMs, payload, size,
                              error) != 0) {
            out.CloseFile();
            return -1;
          }
          if (s < kPSVideoStreamCount) ++pictures;
        }
        bar.Update(static_cast<double>(outMs) / static_cast<double>(duration),
                   pictures > 0 ? pictures : result->records);
      }
    }
  }
  for (int s = 0; s < kPSStreamCount; ++s) {
    if (coders[s] == nullptr) continue;
    if (coders[s]->Send(nullptr, error) != 0 || drain(s) < 0) {
      *error = names[s] + ": " + *error;
      out.CloseFile();
      return -1;
    }
  }
  bar.Finish();
  out.CloseFile();
  result->durationMs = end;
  return 0;
}

}  // namespace norv
