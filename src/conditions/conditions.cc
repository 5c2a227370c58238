// Reading conditions from their text and following their schedule.
#include "conditions/conditions.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "xml/utf8.h"

namespace norv {

namespace {

// Beyond this many digits a number cannot be a time a test runs for.
constexpr size_t kMaxDigits = 12;
// Twelve nines, the most that kMaxDigits digits can write, so the two change together.
// ParseDurationMs holds sums of several parts to it: 277777h59m is 1000000740000 ms and is
// refused.
constexpr uint64_t kLargestCombinedMs = 999999999999ULL;

struct Unit {
  const char* suffix;
  uint64_t ms;
};
// ParseDurationMs and TimeText pick these by index (3 is h, 0 is ms), so a unit put in between
// shifts what they read.
const Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}, {"h", 3600000},
                       {"", 1000}};

// Beyond this many bytes a quoted word is cut ("..."): a log line has
// room for a few hundred.
constexpr size_t kQuotedBytes = 40;

// A word of the file as a log line may quote it.
std::string Quoted(const std::string& word) {
  return "\"" + EscapedUtf8(word, kQuotedBytes) + "\"";
}

// What a line that writes a time (or a delay, or a duration) wrongly is
// told: ": a time is a whole number with ...".
std::string WhatATimeIs(const char* noun) {
  return std::string(": ") + noun +
         " is a whole number with ms, s, m or h, and may combine them, "
         "largest first (1m30s)";
}

// Matches against ConditionName, so reading and writing share one spelling. A new kind must be
// added to this list too, or no line can name it.
bool KindOf(const std::string& word, ConditionKind* kind) {
  static const ConditionKind kinds[] = {
      ConditionKind::kOffline, ConditionKind::kFreeze, ConditionKind::kDrop,
      ConditionKind::kJitter};
  for (ConditionKind k : kinds) {
    if (word == ConditionName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

// Takes one to three digits and a '%': the length test admits "0%" to "100%" and keeps the sum far
// from overflow. `percent` is written only on success.
bool ParsePercent(const std::string& text, uint32_t* percent) {
  if (text.size() < 2 || text.back() != '%' || text.size() > 4) return false;
  uint32_t value = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (value > 100) return false;
  *percent = value;
  return true;
}

}  // namespace

// These words are also the keywords of the file, through KindOf: changing one changes which lines
// parse.
const char* ConditionName(ConditionKind kind) {
  switch (kind) {
    case ConditionKind::kOffline: return "offline";
    case ConditionKind::kFreeze: return "freeze";
    case ConditionKind::kDrop: return "drop";
    case ConditionKind::kJitter: return "jitter";
  }
  return "?";
}

// Reads "1m30s" as 1 * 60000 + 30 * 1000 = 90000. `ms` is written only on success; signs, spaces
// and fractions are refused, since each part must begin with a digit and go straight on to its
// unit.
bool ParseDurationMs(const std::string& text, uint64_t* ms) {
  // Parts of digits and a unit, the units in the order of kLargestFirst;
  // a number without a unit is seconds, and then the whole text.
  static const Unit kLargestFirst[] = {kUnits[3], kUnits[2], kUnits[1],
                                       kUnits[0]};
  const size_t units = sizeof kLargestFirst / sizeof kLargestFirst[0];
  uint64_t total = 0;
  size_t nextUnit = 0;  // the largest unit the next part may have
  size_t parts = 0;
  size_t at = 0;
  while (at < text.size()) {
    ++parts;
    const size_t first = at;
    while (at < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[at]))) {
      ++at;
    }
    const size_t digits = at - first;
    // The limit on digits also keeps std::stoull below from throwing on a number out of range.
    if (digits == 0 || digits > kMaxDigits) return false;
    const size_t letters = at;
    while (at < text.size() &&
           std::isalpha(static_cast<unsigned char>(text[at]))) {
      ++at;
    }
    const std::string suffix = text.substr(letters, at - letters);
    uint64_t unitMs = 0;
    if (suffix.empty()) {
      // A bare number must be the whole text: "90" is 90 seconds, but "1m30" is refused because
      // its second part has no unit.
      if (first != 0 || at != text.size()) return false;
      unitMs = 1000;
    } else {
      // The search goes on from the last unit used and never back, so "30s1m" and "1m1m" run off
      // the end of the table.
      while (nextUnit < units && suffix != kLargestFirst[nextUnit].suffix) {
        ++nextUnit;
      }
      if (nextUnit == units) return false;  // unknown, repeated or smaller
      unitMs = kLargestFirst[nextUnit++].ms;
    }
    // Dividing before multiplying keeps the check itself from wrapping, and subtracting `total` is
    // sound because it never exceeds kForever - 1.
    const uint64_t value = std::stoull(text.substr(first, digits));
    // kForever is no duration.
    if (value > (kForever - 1) / unitMs ||
        value * unitMs > kForever - 1 - total) {
      return false;
    }
    total += value * unitMs;
  }
  // An empty text never enters the loop and would otherwise pass as a time of 0.
  if (text.empty()) return false;
  // A time of several parts is written back in one unit, at worst in
  // milliseconds: it must fit in as many digits as one part may have.
  if (parts > 1 && total > kLargestCombinedMs) return false;
  *ms = total;
  return true;
}

namespace {

// Uses the largest unit that divides the time evenly: 90000 is no whole number of minutes and
// becomes "90s", 1500 becomes "1500ms". Zero is handled first, as every unit divides it and it
// would read "0h".
std::string TimeText(uint64_t ms) {
  if (ms == 0) return "0s";
  for (const Unit& unit : {kUnits[3], kUnits[2], kUnits[1]}) {
    if (ms % unit.ms == 0) return std::to_string(ms / unit.ms) + unit.suffix;
  }
  return std::to_string(ms) + "ms";
}

}  // namespace

// Writes the words in the order ParseConditionLine reads them, from the parsed values and not from
// startText: "every 60s offline 5s" comes out as "every 1m offline for 5s".
std::string FormatCondition(const Condition& c) {
  std::string line;
  if (c.repeats) {
    line = "every " + TimeText(c.periodMs);
    // Without "from" the parser starts a repeating condition one period in, so a start equal to
    // the period needs no words.
    if (c.startMs != c.periodMs) line += " from " + TimeText(c.startMs);
  } else {
    line = "at " + TimeText(c.startMs);
  }
  line += " " + std::string(ConditionName(c.kind));
  if (c.kind == ConditionKind::kDrop) {
    line += " " + std::to_string(c.dropPercent) + "%";
  } else if (c.kind == ConditionKind::kJitter) {
    line += " " + TimeText(c.jitterMs);
  }
  line += c.durationMs == kForever ? " forever"
                                   : " for " + TimeText(c.durationMs);
  return line;
}

// Walks the words with `next` as the index of the one expected now. A line that is blank or only a
// comment returns true with `empty` set; a false return always leaves a `problem`. `condition` is
// written only when the whole line has parsed.
bool ParseConditionLine(const std::string& line, Condition* condition,
                        bool* empty, std::string* problem) {
  std::istringstream words(line.substr(0, line.find('#')));
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  *empty = w.empty();
  if (w.empty()) return true;

  Condition c;
  size_t next = 0;
  // Quotes the word at `next` as it stands when called, so `next` must not move past a bad word
  // first. It returns false so that callers can return its result directly.
  auto want = [&](const char* what) {
    *problem = next < w.size() ? "expected " + std::string(what) + ", not " +
                                     Quoted(w[next])
                               : "expected " + std::string(what) +
                                     " at the end of the line";
    return false;
  };
  // The same for a word that should be a time and does not read as one;
  // the problem then says what a time is.
  uint64_t unused = 0;
  auto wantTime = [&](const char* what, const char* noun) {
    want(what);
    // Parsed again because a word can be a proper time and still be refused, such as a duration of
    // "0s"; explaining how to write a time would not help there.
    if (next < w.size() && !ParseDurationMs(w[next], &unused)) {
      *problem += WhatATimeIs(noun);
    }
    return false;
  };
  if (w[0] != "at" && w[0] != "every") return want("\"at\" or \"every\"");
  c.repeats = w[0] == "every";
  next = 1;
  if (next >= w.size() || !ParseDurationMs(w[next], &c.startMs)) {
    return wantTime("a time such as 90s, 10m or 1h", "a time");
  }
  c.startText = w[next];
  ++next;
  if (c.repeats) {
    // The time after "every" is both the period and, unless "from" follows, the first start:
    // "every 2s offline 500ms" first goes offline at 2 s, not at 0.
    c.periodMs = c.startMs;
    // IsActive and NextChange take remainders by periodMs, so a zero must not get past here.
    if (c.periodMs == 0) {
      *problem = "a period of 0 repeats without end";
      return false;
    }
    if (c.periodMs < kShortestWindowMs) {
      *problem = "a period of " + TimeText(c.periodMs) + " is shorter than " +
                 TimeText(kShortestWindowMs);
      return false;
    }
    if (next < w.size() && w[next] == "from") {
      ++next;
      if (next >= w.size() || !ParseDurationMs(w[next], &c.startMs)) {
        return wantTime("a time such as 90s, 10m or 1h", "a time");
      }
      c.startText = w[next];
      ++next;
    }
  }
  if (next >= w.size() || !KindOf(w[next], &c.kind)) {
    return want("offline, freeze, drop or jitter");
  }
  ++next;
  if (c.kind == ConditionKind::kDrop) {
    if (next >= w.size() || !ParsePercent(w[next], &c.dropPercent)) {
      return want("a share from 0% to 100%");
    }
    ++next;
  } else if (c.kind == ConditionKind::kJitter) {
    uint64_t jitter = 0;
    // The upper bound makes the narrowing to 32 bits below lossless.
    if (next >= w.size() || !ParseDurationMs(w[next], &jitter) ||
        jitter > UINT32_MAX) {
      return wantTime("a delay such as 80ms", "a delay");
    }
    c.jitterMs = static_cast<uint32_t>(jitter);
    ++next;
  }
  // The word "for" is optional: "offline 500ms" and "offline for 500ms" mean the same.
  if (next < w.size() && w[next] == "for") ++next;
  if (next < w.size() && w[next] == "forever") {
    c.durationMs = kForever;
  } else if (next >= w.size() || !ParseDurationMs(w[next], &c.durationMs) ||
             c.durationMs == 0) {
    return wantTime("a duration or \"forever\"", "a duration");
  } else if (c.durationMs < kShortestWindowMs) {
    *problem = "a duration of " + TimeText(c.durationMs) +
               " is shorter than " + TimeText(kShortestWindowMs);
    return false;
  }
  ++next;
  if (next < w.size()) {
    *problem = "unexpected " + Quoted(w[next]) + " after the duration";
    return false;
  }
  *condition = c;
  return true;
}

// Bad lines are skipped and the rest kept. The first kProblemsNamed problems are spelled out and
// later ones only counted; `problems` and `unnamed` are added to, not reset, so the caller starts
// them empty and at 0.
std::vector<Condition> ParseConditions(const std::string& text,
                                       std::vector<std::string>* problems,
                                       uint32_t* unnamed) {
  std::vector<Condition> out;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Blank and bad lines count too, so the numbers match what an editor shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Condition c;
    bool empty = false;
    std::string problem;
    if (!ParseConditionLine(line, &c, &empty, &problem)) {
      if (problems->size() < kProblemsNamed) {
        problems->push_back("line " + std::to_string(number) + ": " + problem);
      } else {
        ++*unnamed;
      }
      continue;
    }
    if (empty) continue;
    c.line = number;
    out.push_back(c);
  }
  return out;
}

std::vector<Condition> ReadConditions(const std::string& path,
                                      const std::string& text, bool cut,
                                      std::vector<std::string>* notes) {
  std::string whole = text;
  if (cut) {
    notes->push_back(path + " is larger than 1 MiB; only the first 1 MiB is "
                     "read.");
    // The line the limit cut is not a line of the file.
    const size_t end = whole.rfind('\n');
    // Keeps everything up to the last line end, or nothing if there is none. A cut line could
    // still parse with another meaning: "for 10m" cut to "for 10" would be ten seconds.
    whole.resize(end == std::string::npos ? 0 : end + 1);
  }
  std::vector<std::string> problems;
  uint32_t unnamed = 0;
  std::vector<Condition> list = ParseConditions(whole, &problems, &unnamed);
  for (const std::string& problem : problems) {
    notes->push_back(path + " " + problem + "; the line is ignored.");
  }
  if (unnamed > 0) {
    notes->push_back(path + ": " + std::to_string(unnamed) +
                     (unnamed == 1 ? " more line does" : " more lines do") +
                     " not parse and " + (unnamed == 1 ? "is" : "are") +
                     " ignored.");
  }
  return list;
}

// Windows include their start and exclude their end. With "every 5s drop 30% for 2s", 5000 to 6999
// is active, 7000 is not, and 10000 is again. The first test also keeps the subtraction from
// wrapping.
bool IsActive(const Condition& c, uint64_t t) {
  if (t < c.startMs) return false;
  const uint64_t since = t - c.startMs;
  if (c.durationMs == kForever) return true;
  if (!c.repeats) return since < c.durationMs;
  return since % c.periodMs < c.durationMs;
}

// Gives a time strictly after `t`, or kForever when the state no longer changes. The loop in
// CConditionSchedule::Update relies on this to end.
uint64_t NextChange(const Condition& c, uint64_t t) {
  if (t < c.startMs) return c.startMs;
  if (c.durationMs == kForever) return kForever;
  const uint64_t since = t - c.startMs;
  if (!c.repeats) {
    return since < c.durationMs ? c.startMs + c.durationMs : kForever;
  }
  // Each period from start + k * period is active for its first
  // duration; one that lasts the whole period never ends.
  if (c.durationMs >= c.periodMs) return kForever;
  // With start and period 5000 and duration 2000, t = 11000 lies in the period from 10000 and
  // gives 12000, the window's end; t = 13000 gives 15000, the next start.
  const uint64_t periodStart = t - since % c.periodMs;
  return since % c.periodMs < c.durationMs ? periodStart + c.durationMs
                                           : periodStart + c.periodMs;
}

// The indices in `ended` refer to the old list, which is replaced here. Nothing is reported as
// begun: the next Update does that for whatever is active at its time.
void CConditionSchedule::Set(std::vector<Condition> list,
                             std::vector<size_t>* ended) {
  ended->clear();
  for (size_t i = 0; i < active.size(); ++i) {
    if (active[i]) ended->push_back(i);
  }
  conditions = std::move(list);
  active.assign(conditions.size(), false);
  // Forces the next Update through every condition, since the emptied heap has no entries for the
  // new list.
  updated = false;
  changes.clear();
  offlineCount = 0;
  freezeCount = 0;
  dropShares.clear();
  jitterDelays.clear();
  // Must be reset here, because Update leaves the effect alone when nothing begins or ends.
  effect = ConditionEffect();
}

namespace {

// The heap's order: the earliest change on top.  A type rather than a
// function, so that the heap's steps compare inline.
struct LaterChange {
  // The standard heap calls put the greatest element on top, so the reversed comparison brings up
  // the smallest time, and the lower index among equal times.
  bool operator()(const std::pair<uint64_t, size_t>& a,
                  const std::pair<uint64_t, size_t>& b) const {
    return a > b;
  }
};

// Counts how many active conditions hold each value. A value is erased at zero so that Largest
// sees only active ones; each removal must match an earlier add, or the unsigned count would wrap.
void Count(std::map<uint32_t, uint32_t>* counts, uint32_t value, bool add) {
  if (add) {
    ++(*counts)[value];
  } else if (--(*counts)[value] == 0) {
    counts->erase(value);
  }
}

uint32_t Largest(const std::map<uint32_t, uint32_t>& counts) {
  return counts.empty() ? 0 : counts.rbegin()->first;
}

}  // namespace

// Call only when the state really changes, as Follow does: a repeated call would count a condition
// twice.
void CConditionSchedule::Mark(size_t i, bool now) {
  active[i] = now;
  const Condition& c = conditions[i];
  switch (c.kind) {
    case ConditionKind::kOffline: now ? ++offlineCount : --offlineCount; break;
    case ConditionKind::kFreeze: now ? ++freezeCount : --freezeCount; break;
    case ConditionKind::kDrop: Count(&dropShares, c.dropPercent, now); break;
    case ConditionKind::kJitter: Count(&jitterDelays, c.jitterMs, now); break;
  }
}

uint64_t CConditionSchedule::Follow(size_t i, uint64_t t,
                                    std::vector<size_t>* begun,
                                    std::vector<size_t>* ended) {
  // Only the state at `t` counts: a window from 5000 to 7000 goes unreported when updates come at
  // 4000 and then 8000.
  const bool now = IsActive(conditions[i], t);
  if (now != active[i]) {
    Mark(i, now);
    (now ? begun : ended)->push_back(i);
  }
  // The qualifier is needed, as the member NextChange hides the free function.
  return norv::NextChange(conditions[i], t);
}

void CConditionSchedule::Update(uint64_t t, std::vector<size_t>* begun,
                                std::vector<size_t>* ended) {
  begun->clear();
  ended->clear();
  // When time goes back the heap is of no use: it holds only changes later than updatedAt, and
  // conditions may have been in another state at the earlier time.
  if (!updated || t < updatedAt) {
    // Every condition, in order.
    changes.clear();
    for (size_t i = 0; i < conditions.size(); ++i) {
      const uint64_t next = Follow(i, t, begun, ended);
      if (next != kForever) changes.emplace_back(next, i);
    }
    std::make_heap(changes.begin(), changes.end(), LaterChange());
  } else {
    // Only the conditions whose change has come; each goes back into the
    // heap at its next change after t.
    while (!changes.empty() && changes.front().first <= t) {
      // Moves the earliest entry to the back, where it is read and removed.
      std::pop_heap(changes.begin(), changes.end(), LaterChange());
      const size_t i = changes.back().second;
      changes.pop_back();
      const uint64_t next = Follow(i, t, begun, ended);
      if (next != kForever) {
        changes.emplace_back(next, i);
        std::push_heap(changes.begin(), changes.end(), LaterChange());
      }
    }
    // The heap yields conditions by time of change; sorting restores the index order that the full
    // pass gives.
    std::sort(begun->begin(), begun->end());
    std::sort(ended->begin(), ended->end());
  }
  updated = true;
  updatedAt = t;
  if (begun->empty() && ended->empty()) return;
  effect.offline = offlineCount > 0;
  effect.freeze = freezeCount > 0;
  // Overlapping conditions do not add up: drops of 30% and 50% give 50%, and 30% again once the
  // larger ends.
  effect.dropPercent = Largest(dropShares);
  effect.jitterMs = Largest(jitterDelays);
}

// At the time of the last Update the top of the heap is the answer, as each condition still to
// change has one entry there. For another time every condition is asked, without touching the
// schedule's state.
uint64_t CConditionSchedule::NextChange(uint64_t t) const {
  if (updated && t == updatedAt) {
    return changes.empty() ? kForever : changes.front().first;
  }
  uint64_t next = kForever;
  for (const Condition& c : conditions) {
    next = std::min(next, norv::NextChange(c, t));
  }
  return next;
}

}  // namespace norv
