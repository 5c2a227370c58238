// A pass's record of what was sent: the moments of a playback that the
// record marks (its start, each pass's beginning and end, the conditions'
// changes), and the lines the tracker gathers going to the file about once
// a second on the play clock.  Without a file nothing here runs.
#include <string>

#include "platform/platform.h"
#include "playback/pass.h"

namespace norv {

namespace {

// How often the pass hands its lines to the file.  With the file's own
// period of 200 ms, what a power cut can lose stays within the last second.
constexpr uint64_t kFlushIntervalMs = 800;

// The data file's name without its folders.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CPlaybackPass::SetSentFile(CSentFile* file) {
  sentFile = file;
  outlet.tracker = file != nullptr ? &sent : nullptr;
}

void CPlaybackPass::RecordStart(CPSFile& reader) {
  passNumber = 0;
  passBegun = false;
  if (sentFile == nullptr) return;
  sent.BeginStart(BaseName(path), reader.CodeCamera());
  outlet.VideoSubscribers(kNoStream, &sentDevices);
  const int64_t now = platform::CalendarMilliseconds();
  for (int32_t device : sentDevices) sent.StartDevice(device, now);
  nextFlush = playClock.Now() + kFlushIntervalMs;
}

void CPlaybackPass::NoteVideoStreams(CPSFile& reader) {
  if (sentFile == nullptr) return;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kPSVideoStreamCount); ++i) {
    videoPictures[i] = reader.RecordCount(i);
    videoStreamNumbers[i] = kNoStream;
    PSStreamHeader h = PSStreamHeader();
    if (videoPictures[i] != 0 && reader.ReadStreamHeader(i, h) == kPSOk) {
      videoStreamNumbers[i] = h.streamNumber;
    }
  }
}

void CPlaybackPass::RecordPassBegins() {
  ++passNumber;
  passBegun = true;
  if (sentFile == nullptr) return;
  const int64_t at = platform::CalendarMilliseconds();
  const int64_t clock =
      static_cast<int64_t>(timing.anchor - conditionsOrigin);
  for (uint16_t i = 0; i < kPSVideoStreamCount; ++i) {
    if (videoPictures[i] == 0 || videoStreamNumbers[i] == kNoStream) continue;
    sent.BeginPass(i, passNumber, at, clock, videoPictures[i]);
    outlet.VideoSubscribers(videoStreamNumbers[i], &sentDevices);
    for (int32_t device : sentDevices) sent.JoinPass(device, i);
  }
}

void CPlaybackPass::RecordPassEnds(HoldCause rest) {
  if (!passBegun) return;
  passBegun = false;
  if (sentFile == nullptr) return;
  if (rest != HoldCause::kNone) sent.WithheldRest(rest);
  sent.EndPass(platform::CalendarMilliseconds());
  FlushRecordAt(kForever);
}

void CPlaybackPass::RecordConditionLine(const Condition& c,
                                        const std::string& words,
                                        bool begins) {
  if (sentFile == nullptr || !conditionsRunning) return;
  sent.ConditionEvent(c.line, words, begins,
                      static_cast<int64_t>(conditionsAt - conditionsOrigin),
                      platform::CalendarMilliseconds());
}

void CPlaybackPass::FlushRecordAt(uint64_t now) {
  if (sentFile == nullptr || now < nextFlush) return;
  if (now != kForever) nextFlush = now + kFlushIntervalMs;
  sent.Flush(&sentText);
  if (sentText.empty()) return;
  sentFile->Append(sentText);
  sentText.clear();
}

}  // namespace norv
