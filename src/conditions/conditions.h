// Conditions on a schedule: what a camera suffers while it plays (it goes
// offline, freezes, loses frames, delivers them late), read from a text file
// beside its recording, one condition a line:
//
//   at 60s offline 20s            # 20 s without frames, reported disconnected
//   at 2m freeze 5s               # no video frames; still connected
//   every 5m drop 30% for 20s     # that share of video frames lost
//   every 90s jitter 80ms for 30s # each video frame up to 80 ms late
//   at 10m offline forever
//
// Times count from the player's first frame: "at T" is active from T for its
// duration, "every P" from P, 2P, 3P, ... for its duration each time, and
// "every P from T" from T, T + P, T + 2P, ...
// Times and durations are whole numbers with the unit ms, s, m or h
// (seconds without one), or such numbers run together with their units
// largest first, each unit once ("1m30s", "1h5m", "2s500ms").  '#' starts
// a comment; "for" before the duration may be left out.
// A period or a duration shorter than kShortestWindowMs is refused: a
// condition cannot change more often than that.
//
// Threading: plain data and pure functions; a player's schedule belongs to
// whichever thread holds the player (see ps_thread.h).
#ifndef QUORVANE_CONDITIONS_CONDITIONS_H_
#define QUORVANE_CONDITIONS_CONDITIONS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norv {

enum class ConditionKind { kOffline, kFreeze, kDrop, kJitter };

constexpr uint64_t kForever = UINT64_MAX;

// The shortest period of "every" and the shortest duration.  Each line then
// changes at most 20 times a second (a start and an end every 100 ms), and
// a window holds a frame at any frame rate down to 10 per second.
constexpr uint64_t kShortestWindowMs = 100;

// How much of a conditions file is read: a file of a few lines has room to
// spare.  A longer file is read this far, up to its last whole line.
constexpr int64_t kConditionsReadLimit = 1 << 20;

// How many lines that do not parse one reading names; the others are
// counted.
constexpr uint32_t kProblemsNamed = 10;

struct Condition {
  ConditionKind kind = ConditionKind::kOffline;
  bool repeats = false;         // "every": from startMs every periodMs
  uint64_t startMs = 0;
  uint64_t periodMs = 0;
  uint64_t durationMs = 0;      // or kForever
  uint32_t dropPercent = 0;     // kDrop: 0..100
  uint32_t jitterMs = 0;        // kJitter: the largest delay
  int line = 0;                 // line number in its file, from 1
  std::string startText;        // the start as the line writes it ("5s")
};

// "offline", "freeze", "drop", "jitter".
const char* ConditionName(ConditionKind kind);

// The conditions of a file's text, in line order.  Of the lines that do
// not parse, the first kProblemsNamed each add one text to `problems`
// ("line N: what is wrong"), and the others are counted in `*unnamed`.
// A word of the file quoted in a problem is valid UTF-8 (see EscapedUtf8).
std::vector<Condition> ParseConditions(const std::string& text,
                                       std::vector<std::string>* problems,
                                       uint32_t* unnamed);

// One reading of the conditions file at `path`: `text` is what was read of
// it, and `cut` says that the file is longer than kConditionsReadLimit.
// Returns the conditions; `*notes` gets the log lines that say what was
// wrong with the file, each ending in a full stop: that it was cut (its
// last, partial line is then not read), the lines that do not parse, and
// how many more did not.
std::vector<Condition> ReadConditions(const std::string& path,
                                      const std::string& text, bool cut,
                                      std::vector<std::string>* notes);

// One line (comment and all); true with `*condition` set when it holds a
// condition, true with `*empty` set when it holds none, false with
// `*problem` set when it does not parse.
bool ParseConditionLine(const std::string& line, Condition* condition,
                        bool* empty, std::string* problem);

// A duration ("90", "90s", "80ms", "10m", "1h", "1m30s", "2s500ms") in
// milliseconds; false when it is not one.  A number without a unit stands
// alone; each part has at most 12 digits.
bool ParseDurationMs(const std::string& text, uint64_t* ms);

// The line of a condition, in the form ParseConditionLine reads, each time
// in its largest whole unit: "every 5m from 7m drop 30% for 20s".
std::string FormatCondition(const Condition& c);

// Whether `c` is active `t` ms after the first frame.
bool IsActive(const Condition& c, uint64_t t);
// The first moment after `t` at which `c` starts or ends; kForever when it
// never changes again.
uint64_t NextChange(const Condition& c, uint64_t t);

// What the active conditions add up to at one moment.
struct ConditionEffect {
  bool offline = false;
  bool freeze = false;
  uint32_t dropPercent = 0;  // the largest active share
  uint32_t jitterMs = 0;     // the largest active delay
};

// A player's conditions and which of them are active: Update moves the
// schedule to a moment and says which conditions began or ended there.
// Each query costs little however many conditions there are: the
// conditions that will still change wait in a heap ordered by their next
// change, so that Update looks only at those whose change has come, and
// the effect is kept up to date by counts of the active conditions.
// Moving back in time (an Update before the last one) is allowed and looks
// at every condition again.
//
// Fields other than `conditions` and `active` are the schedule's own;
// code outside reads those two only.
class CConditionSchedule {
 public:
  // Replaces the conditions; every one starts inactive.  The conditions
  // that were active are listed in `*ended`.
  void Set(std::vector<Condition> conditions, std::vector<size_t>* ended);
  // Marks the conditions active at `t`; those that became active are
  // listed in `*begun`, those that stopped in `*ended` (positions in
  // conditions, ascending).
  void Update(uint64_t t, std::vector<size_t>* begun,
              std::vector<size_t>* ended);
  // The first moment after `t` at which any condition changes; kForever
  // when none will.  At once for the moment of the last Update, a walk
  // over every condition for any other.
  uint64_t NextChange(uint64_t t) const;
  ConditionEffect Effect() const { return effect; }
  bool Empty() const { return conditions.empty(); }

  std::vector<Condition> conditions;
  std::vector<bool> active;

  // The moment of the last Update, when there was one since Set.
  bool updated = false;
  uint64_t updatedAt = 0;
  // (next change, position) of every condition that changes after
  // updatedAt, as a heap whose top is the earliest.
  std::vector<std::pair<uint64_t, size_t>> changes;
  // The active conditions by kind (drops by share, jitters by delay) and
  // what they add up to.
  uint32_t offlineCount = 0;
  uint32_t freezeCount = 0;
  std::map<uint32_t, uint32_t> dropShares;
  std::map<uint32_t, uint32_t> jitterDelays;
  ConditionEffect effect;

 private:
  // Marks condition i active or not, keeping the counts.
  void Mark(size_t i, bool now);
  // Brings condition i to moment t, listing it in `*begun` or `*ended`
  // when it changed; its next change after t, or kForever.
  uint64_t Follow(size_t i, uint64_t t, std::vector<size_t>* begun,
                  std::vector<size_t>* ended);
};

}  // namespace norv

#endif  // QUORVANE_CONDITIONS_CONDITIONS_H_
