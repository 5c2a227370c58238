// Turning the fates of a player's pictures into the record's lines.
#include "playback/sent_tracker.h"

#include <algorithm>

#include "playback/sent_line.h"

namespace norv {

// Turns the fates of single pictures into JSON lines by joining equal neighbours into ranges. Each
// pair of device and stream has a Track whose open range grows while the fate stays the same and
// is written once it changes. The order is BeginStart, then for each pass BeginPass, the joins and
// fates, WithheldRest for pictures not reached, and EndPass. Joins and fates go through TrackOf,
// which finds or makes the track and writes the lines that open its pass. Lines gather in text
// until Flush hands them over.
const char* HoldCauseText(HoldCause cause) {
  switch (cause) {
    case HoldCause::kNone:
      return "";
    case HoldCause::kOffline:
      return "offline";
    case HoldCause::kFreeze:
      return "freeze";
    case HoldCause::kDrop:
      return "drop";
    case HoldCause::kStop:
      return "stop";
    case HoldCause::kReadFailure:
      return "read failure";
  }
  return "";
}

void CSentTracker::BeginStart(const std::string& recording, int codeCamera) {
  recordingName = recording;
  camera = codeCamera;
  startedDevices.clear();
  for (StreamPass& s : streams) s = StreamPass();
  // Ranges still open vanish with their tracks, so EndPass or Flush has to come before a new
  // start.
  tracks.clear();
  cursor = 0;
}

bool CSentTracker::Started(int32_t device) const {
  return std::find(startedDevices.begin(), startedDevices.end(), device) !=
         startedDevices.end();
}

void CSentTracker::StartDevice(int32_t device, int64_t atMs) {
  if (!Started(device)) WriteStart(device, atMs);
}

void CSentTracker::WriteStart(int32_t device, int64_t atMs) {
  // From here Started holds for the device, which keeps its start line single, and ConditionEvent
  // reports to it.
  startedDevices.push_back(device);
  BeginLine(&text, "start");
  AppendKey(&text, "device");
  AppendInteger(&text, device);
  if (camera >= 0) {
    AppendKey(&text, "camera");
    AppendInteger(&text, camera);
  }
  AppendKey(&text, "recording");
  AppendString(&text, recordingName);
  AppendKey(&text, "at");
  AppendCalendarTime(&text, atMs);
  EndLine(&text);
}

void CSentTracker::BeginPass(uint16_t stream, uint32_t pass, int64_t atMs,
                             int64_t clockMs, uint32_t pictures) {
  // The number indexes streams, so one out of range is ignored here and in TrackOf.
  if (stream >= kPSVideoStreamCount) return;
  StreamPass& s = streams[stream];
  s.open = true;
  s.pass = pass;
  s.atMs = atMs;
  s.clockMs = clockMs;
  s.pictures = pictures;
}

void CSentTracker::JoinPass(int32_t device, uint16_t stream) {
  TrackOf(device, stream);
}

CSentTracker::Track* CSentTracker::TrackOf(int32_t device, uint16_t stream) {
  if (stream >= kPSVideoStreamCount || !streams[stream].open) return nullptr;
  // Lookups come in the order of the subscriptions, which is the order the
  // tracks were made in: the track after the last one found is tried
  // first, then the first one.
  Track* t = nullptr;
  // With three tracks and the cursor at 2, index 3 is out of range and 0 is tried next, so a round
  // in order needs no scan.
  for (size_t at : {cursor + 1, size_t{0}, cursor}) {
    if (at < tracks.size() && tracks[at].device == device &&
        tracks[at].stream == stream) {
      cursor = at;
      t = &tracks[at];
      break;
    }
  }
  if (t == nullptr) {
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].device == device && tracks[i].stream == stream) {
        cursor = i;
        t = &tracks[i];
        break;
      }
    }
  }
  if (t == nullptr) {
    // Growing the vector can move the tracks, so a pointer from an earlier lookup must not be used
    // after this.
    tracks.emplace_back();
    cursor = tracks.size() - 1;
    t = &tracks.back();
    t->device = device;
    t->stream = stream;
  }
  const StreamPass& s = streams[stream];
  // A new pass number makes the track join again. The join resets the track without writing its
  // open range, so EndPass has to come before the stream's next BeginPass.
  if (t->inPass && t->pass == s.pass) return t;
  // The device joins the stream's pass.
  if (!Started(device)) WriteStart(device, s.atMs);
  *t = Track();
  t->device = device;
  t->stream = stream;
  t->inPass = true;
  t->pass = s.pass;
  BeginTrackLine("pass", *t);
  AppendKey(&text, "at");
  AppendCalendarTime(&text, s.atMs);
  AppendKey(&text, "clock");
  AppendInteger(&text, s.clockMs);
  AppendKey(&text, "pictures");
  AppendInteger(&text, s.pictures);
  EndLine(&text);
  return t;
}

void CSentTracker::Sent(int32_t device, uint16_t stream, uint32_t picture) {
  Withheld(device, stream, picture, HoldCause::kNone);
}

void CSentTracker::Withheld(int32_t device, uint16_t stream,
                            uint32_t picture, HoldCause cause) {
  Track* t = TrackOf(device, stream);
  if (t == nullptr) return;
  // Each channel of a device on the stream has the picture in turn.
  if (t->any && picture == t->last) return;
  Mark(*t, picture, picture, cause);
}

void CSentTracker::Mark(Track& t, uint32_t from, uint32_t to,
                        HoldCause fate) {
  // If 0 to 24 were sent and 25 is withheld, the range 0 to 24 is written and a new one opens at
  // 25. A skipped number also ends the range, so no line claims a picture that had no fate.
  if (t.open && t.fate == fate && from == t.to + 1) {
    t.to = to;
  } else {
    if (t.open) WriteRange(t);
    t.open = true;
    t.from = from;
    t.to = to;
    t.fate = fate;
  }
  // Tells a real last picture 0 from the initial 0; without it the first picture of a pass would
  // pass for a repeat.
  t.any = true;
  t.last = to;
  t.reached = std::max(t.reached, to + 1);
}

void CSentTracker::WithheldRest(HoldCause cause) {
  for (Track& t : tracks) {
    if (!t.inPass) continue;
    const uint32_t pictures = streams[t.stream].pictures;
    // With 1500 pictures and 25 reached, 25 to 1499 are marked. The comparison also keeps pictures
    // - 1 from wrapping when there are none.
    if (t.reached < pictures) Mark(t, t.reached, pictures - 1, cause);
  }
}

void CSentTracker::EndPass(int64_t atMs) {
  for (Track& t : tracks) {
    if (!t.inPass) continue;
    // The range is written first so that the end line closes the track's pass.
    if (t.open) WriteRange(t);
    BeginTrackLine("end", t);
    AppendKey(&text, "at");
    AppendCalendarTime(&text, atMs);
    EndLine(&text);
    // The track itself stays, which preserves the order that the cursor in TrackOf relies on.
    t.inPass = false;
  }
  // Until the next BeginPass, TrackOf returns null for these streams and fates given for them are
  // ignored.
  for (StreamPass& s : streams) s.open = false;
}

void CSentTracker::ConditionEvent(int line, const std::string& words,
                                  bool begins, int64_t clockMs,
                                  int64_t atMs) {
  for (int32_t device : startedDevices) {
    BeginLine(&text, "condition");
    AppendKey(&text, "device");
    AppendInteger(&text, device);
    AppendKey(&text, "line");
    AppendInteger(&text, line);
    AppendKey(&text, "condition");
    AppendString(&text, words);
    AppendKey(&text, "event");
    AppendString(&text, begins ? "begins" : "ends");
    AppendKey(&text, "clock");
    AppendInteger(&text, clockMs);
    AppendKey(&text, "at");
    AppendCalendarTime(&text, atMs);
    EndLine(&text);
  }
}

void CSentTracker::Flush(std::string* out) {
  for (Track& t : tracks) {
    // WriteRange closes the range, so after a flush at 24 the next picture, 25, opens a new one.
    if (t.open) WriteRange(t);
  }
  out->append(text);
  text.clear();
}

void CSentTracker::BeginTrackLine(const char* kind, const Track& t) {
  BeginLine(&text, kind);
  AppendKey(&text, "device");
  AppendInteger(&text, t.device);
  AppendKey(&text, "stream");
  AppendInteger(&text, t.stream);
  AppendKey(&text, "pass");
  AppendInteger(&text, t.pass);
}

void CSentTracker::WriteRange(Track& t) {
  BeginTrackLine(t.fate == HoldCause::kNone ? "sent" : "withheld", t);
  AppendKey(&text, "from");
  AppendInteger(&text, t.from);
  AppendKey(&text, "to");
  AppendInteger(&text, t.to);
  if (t.fate != HoldCause::kNone) {
    AppendKey(&text, "cause");
    AppendString(&text, HoldCauseText(t.fate));
  }
  EndLine(&text);
  // Without this, the next Flush or EndPass would write the same range again.
  t.open = false;
}

}  // namespace norv
