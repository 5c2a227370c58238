// A player's conditions while it plays: reading the conditions file beside
// the recording, following the schedule on the play clock, and holding
// back, losing or delaying the records the active conditions call for.
#include <cstring>
#include <string>
#include <vector>

#include "link/host_request.h"
#include "platform/platform.h"
#include "playback/condition_lines.h"
#include "playback/pass.h"

namespace norv {

namespace {

// The text of the file at `path`, at most kConditionsReadLimit bytes of it
// (`*cut` says the file is longer); false when it cannot be read.
bool ReadText(const std::string& path, std::string* text, bool* cut) {
  const int fd = platform::OpenFile(path, platform::kOpenRead);
  if (fd < 0) return false;
  int64_t length = platform::FileLength(fd);
  bool ok = length >= 0;
  if (ok) {
    *cut = length > kConditionsReadLimit;
    if (*cut) length = kConditionsReadLimit;
    text->assign(static_cast<size_t>(length), '\0');
    ok = length == 0 ||
         platform::ReadFile(fd, &(*text)[0], static_cast<uint64_t>(length)) ==
             length;
  }
  platform::CloseFile(fd);
  if (!ok) {
    // A read that failed leaves nothing to parse or to report as cut.
    text->clear();
    *cut = false;
  }
  return ok;
}

// "offline", "drop 30%", "jitter 80 ms".
std::string Describe(const Condition& c) {
  std::string text = ConditionName(c.kind);
  if (c.kind == ConditionKind::kDrop) {
    text += " " + std::to_string(c.dropPercent) + "%";
  } else if (c.kind == ConditionKind::kJitter) {
    text += " " + std::to_string(c.jitterMs) + " ms";
  }
  return text;
}

uint64_t NextRandom(uint64_t* state) {
  // xorshift64*: plenty for choosing lost frames and delays.
  uint64_t x = *state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *state = x;
  return (x * 0x2545F4914F6CDD1DULL) >> 32;
}

}  // namespace

void CPlaybackPass::LoadConditions() {
  conditionsPath = path + ".conditions";
  conditionsStamp = platform::FileModificationStamp(conditionsPath);
  std::vector<Condition> list;
  if (conditionsStamp >= 0) {
    std::string text;
    bool cut = false;
    if (platform::KindOfPath(conditionsPath) !=
        platform::PathKind::kRegularFile) {
      // Never opened: a FIFO would wait for a writer, a device never end.
      LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
                 "%s is not a regular file; no conditions apply.",
                 conditionsPath.c_str());
    } else if (!ReadText(conditionsPath, &text, &cut)) {
      LogMessage(kModuleId, StoredHostCallback(), kLogLevel,
                 "%s cannot be read; no conditions apply.",
                 conditionsPath.c_str());
    }
    std::vector<std::string> notes;
    list = ReadConditions(conditionsPath, text, cut, &notes);
    for (const std::string& note : notes) {
      LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "%s",
                 note.c_str());
    }
  }
  std::vector<size_t> ended;
  for (size_t i = 0; i < conditions.active.size(); ++i) {
    if (conditions.active[i]) ended.push_back(i);
  }
  LogConditionLines(ended, "ends");
  conditions.Set(std::move(list), &ended);
}

void CPlaybackPass::ReloadChangedConditions() {
  if (platform::FileModificationStamp(path + ".conditions") ==
      conditionsStamp) {
    return;
  }
  // The conditions of the old reading that were active end now.
  if (conditionsRunning) conditionsAt = playClock.Now();
  LoadConditions();
  if (!conditionsRunning) return;
  ApplyConditionsAt(conditionsAt);
  for (const std::string& line :
       PassedLines(conditionsPath, conditions.conditions,
                   conditionsAt - conditionsOrigin)) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "%s",
               line.c_str());
  }
}

uint64_t CPlaybackPass::NextConditionChange() const {
  if (!conditionsRunning) return kForever;
  const uint64_t next =
      conditions.NextChange(conditionsAt - conditionsOrigin);
  return next == kForever ? kForever : conditionsOrigin + next;
}

void CPlaybackPass::EndConditions() {
  // The next Start counts its conditions from its own first frame.
  std::vector<size_t> ended;
  conditions.Set(conditions.conditions, &ended);
  conditionsRunning = false;
}

void CPlaybackPass::StartConditions(uint64_t at) {
  conditionsRunning = true;
  for (CStreamLosses& losses : videoLosses) losses = CStreamLosses();
  conditionsOrigin = at;
  conditionsAt = at;
  ApplyConditionsAt(at);
}

void CPlaybackPass::ApplyConditionsAt(uint64_t at) {
  const bool wasOffline = conditions.Effect().offline;
  std::vector<size_t> begun;
  std::vector<size_t> ended;
  conditions.Update(at - conditionsOrigin, &begun, &ended);
  conditionsAt = at;
  LogConditionLines(ended, "ends");
  LogConditionLines(begun, "begins");
  if (const uint32_t held = conditionLog.TakeHeldBack(NextConditionChange())) {
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "%s",
               HeldBackLine(conditionsPath, held).c_str());
  }
  if (!wasOffline && conditions.Effect().offline) {
    // The reports of a closing recording, stamped like the frames.
    outlet.ReportVideoDisconnected(timing.StampAt(at));
  }
}

void CPlaybackPass::LogConditionLines(const std::vector<size_t>& which,
                                      const char* what) {
  bool named = false;  // the cameras, looked up for the first line out
  std::string cameras;
  for (size_t i : which) {
    if (!conditionLog.Admit(conditionsAt)) continue;
    if (!named) {
      named = true;
      cameras = CamerasText(outlet.DeviceNumbers());
    }
    const Condition& c = conditions.conditions[i];
    const std::string words = Describe(c);
    LogMessage(kModuleId, StoredHostCallback(), kLogLevel, "%s",
               ConditionChangeLine(conditionsPath, c.line, words, what,
                                   conditionsAt - conditionsOrigin, cameras,
                                   timing.StampAt(conditionsAt))
                   .c_str());
    // The record of what was sent has the changes the log has.
    RecordConditionLine(c, words, std::strcmp(what, "begins") == 0);
  }
}

HoldCause CPlaybackPass::HeldBack(const PSRecordDescriptor& record,
                                  uint64_t* jitterTarget, uint64_t target) {
  if (!conditionsRunning) return HoldCause::kNone;
  const ConditionEffect effect = conditions.Effect();
  if (KindOfStreamIndex(record.stream) != StreamKind::kVideo) {
    // Sound refers to nothing before it: it stops only while the camera is
    // offline.
    return effect.offline ? HoldCause::kOffline : HoldCause::kNone;
  }
  const HoldCause window = effect.offline  ? HoldCause::kOffline
                           : effect.freeze ? HoldCause::kFreeze
                                           : HoldCause::kNone;
  const uint32_t random =
      effect.dropPercent > 0 ? static_cast<uint32_t>(NextRandom(&randomState))
                             : 0;
  const HoldCause cause = videoLosses[record.stream].Next(
      IsKeyFrameType(record.frameType), window, effect.dropPercent, random);
  if (cause != HoldCause::kNone) return cause;
  if (effect.jitterMs > 0) {
    *jitterTarget = target + NextRandom(&randomState) % (effect.jitterMs + 1);
  }
  return HoldCause::kNone;
}

}  // namespace norv
