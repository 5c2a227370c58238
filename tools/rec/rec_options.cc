/*
 * Turns the command line and the texts of option values into checked numbers, lists and ranges.
 * ParseArgs sorts the arguments into positionals and a map from option name to text; the other
 * parsers each read the text of one value. They are built in layers: ParseUint handles digits and
 * bounds, ParseSeconds adds decimals, and the range and duration parsers rest on that, with
 * SplitList cutting comma lists first. The Parse functions return a bool, and their results count
 * only when it is true.
 */
#include "rec_options.h"

#include <cctype>
#include <cstdlib>

#include "recording/ps_format.h"

namespace norv {

std::string ParsedArgs::Get(const std::string& name,
                            const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

bool ParseArgs(int argc, char** argv, int first,
               const std::vector<OptionRule>& rules, ParsedArgs* out,
               std::string* error) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // Arguments shorter than three characters or without a leading "--" are positional, so "-" and
    // "-x" are kept as plain arguments.
    if (optionsEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      out->positional.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool hasValue = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& s : rules) {
      if (name == s.name) rule = &s;
    }
    if (rule == nullptr) {
      *error = "unknown option --" + name;
      return false;
    }
    if (rule->takesValue && !hasValue) {
      if (i + 1 >= argc) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      // The next argument is consumed whatever it looks like, even if it begins with "--"; the ++i
      // keeps the loop from reading it again.
      value = argv[++i];
    } else if (!rule->takesValue && hasValue) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    // A switch is stored with an empty text, so Has tells whether it was given.
    out->values[name] = value;
  }
  return true;
}

// Refuses signs, spaces and empty text, and leaves *out alone on failure.
bool ParseUint(const std::string& text, uint64_t max, uint64_t* out) {
  // Nineteen digits reach at most 10^19 - 1, which fits in 64 bits, so the loop cannot wrap before
  // the check against max.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// Empty items are kept: "1,,2" gives three, and ParseUint then refuses the middle one.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // With no comma left the count comes out huge and substr stops at the end of the text, which
    // yields the last item.
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// An empty text ends up like "none". On failure *out may hold the numbers read so far.
bool ParseSelection(const std::string& text, int limit, StreamSelection* out,
                    std::string* error) {
  *out = StreamSelection();
  if (text == "all") return true;
  out->all = false;
  if (text == "none") return true;
  for (const std::string& item : SplitList(text)) {
    uint64_t v = 0;
    if (!ParseUint(item, 1000, &v)) {
      *error = "'" + text + "' is not all, none or a list of stream numbers";
      return false;
    }
    if (static_cast<int64_t>(v) >= limit) {
      *error = "there is no stream " + item + " (the input has " +
               std::to_string(limit) + ")";
      return false;
    }
    for (int seen : out->list) {
      if (seen == static_cast<int>(v)) {
        *error = "stream " + item + " is listed twice";
        return false;
      }
    }
    out->list.push_back(static_cast<int>(v));
  }
  return true;
}

namespace {

// Seconds with up to three decimals, as milliseconds.
bool ParseSeconds(const std::string& text, int64_t* ms) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  uint64_t w = 0;
  // Both sides of a dot need digits, so ".5" fails here and "1." at the next check.
  if (!ParseUint(whole, 100000000, &w)) return false;
  if (dot != std::string::npos && (frac.empty() || frac.size() > 3)) {
    return false;
  }
  uint64_t f = 0;
  if (!frac.empty()) {
    if (!ParseUint(frac, 999, &f)) return false;
    // Pads the decimals to three places: for "1.5" the 5 becomes 500 and the result 1500.
    for (size_t i = frac.size(); i < 3; ++i) f *= 10;
  }
  *ms = static_cast<int64_t>(w * 1000 + f);
  return true;
}

// Reads exactly `digits` decimal digits at text[*pos].
bool Digits(const std::string& text, size_t* pos, int digits, int* out) {
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    // The cast is needed because isdigit is undefined for a negative char.
    if (*pos >= text.size() || !isdigit(static_cast<unsigned char>(text[*pos])))
      return false;
    v = v * 10 + (text[(*pos)++] - '0');
  }
  *out = v;
  return true;
}

// Consumes one character if it is any of those in `choices`, so "T " accepts either separator.
bool Expect(const std::string& text, size_t* pos, const char* choices) {
  if (*pos >= text.size()) return false;
  for (const char* c = choices; *c != '\0'; ++c) {
    if (text[*pos] == *c) {
      ++*pos;
      return true;
    }
  }
  return false;
}

}  // namespace

// Ranges keep the order given and may overlap, since InRanges tests them one by one. "1.5-2"
// becomes 1500 and 2000; a second dash stays in the end part and is refused there.
bool ParseTimeRanges(const std::string& text, TimeRanges* out,
                     std::string* error) {
  out->clear();
  for (const std::string& item : SplitList(text)) {
    size_t dash = item.find('-');
    int64_t a = 0;
    int64_t b = 0;
    if (dash == std::string::npos || !ParseSeconds(item.substr(0, dash), &a) ||
        !ParseSeconds(item.substr(dash + 1), &b)) {
      *error = "'" + item + "' is not a range START-END in seconds";
      return false;
    }
    if (a >= b) {
      *error = "range '" + item + "' ends before it starts";
      return false;
    }
    out->push_back(std::make_pair(a, b));
  }
  if (out->empty()) {
    *error = "no time range given";
    return false;
  }
  return true;
}

// "1.5m" loses its m, reads as 1500 and is multiplied by 60 to give 90000. The bound in
// ParseSeconds keeps even the hour product near 3.6 * 10^14, well inside 64 bits.
bool ParseDuration(const std::string& text, int64_t* ms) {
  if (text.empty()) return false;
  int64_t unit = 1;
  std::string number = text;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    // Zero marks a text without a unit letter, so that nothing is cut off it below.
    default: unit = 0; break;
  }
  if (unit != 0) {
    number.pop_back();
  } else {
    unit = 1;
  }
  int64_t value = 0;
  if (!ParseSeconds(number, &value)) return false;
  *ms = value * unit;
  return true;
}

bool ParseSize(const std::string& text, int* width, int* height) {
  size_t x = text.find('x');
  uint64_t w = 0;
  uint64_t h = 0;
  // A second x lands in the height text, where ParseUint refuses it.
  if (x == std::string::npos || !ParseUint(text.substr(0, x), 4080, &w) ||
      !ParseUint(text.substr(x + 1), 4080, &h) || w < 2 || h < 2 || w % 2 ||
      h % 2) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool ParseBitrate(const std::string& text, int64_t* bitsPerSecond) {
  if (text.empty()) return false;
  uint64_t scale = 1;
  std::string number = text;
  if (text.back() == 'k' || text.back() == 'K') scale = 1000;
  if (text.back() == 'M') scale = 1000000;
  if (scale != 1) number.pop_back();
  uint64_t v = 0;
  // The bound before scaling keeps the product within 10^15. The range check then sees the scaled
  // value, so "800k" passes as 800000 and "5k" fails.
  if (!ParseUint(number, 1000000000, &v)) return false;
  v *= scale;
  if (v < 10000 || v > 1000000000) return false;
  *bitsPerSecond = static_cast<int64_t>(v);
  return true;
}

bool InRanges(const TimeRanges& ranges, int64_t ms) {
  for (const auto& r : ranges) {
    if (ms >= r.first && ms < r.second) return true;
  }
  return false;
}

// One cursor moves through the text field by field, and *epochMs is written only after the whole
// text has been accepted.
bool ParseStartTime(const std::string& text, int64_t* epochMs) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!Digits(text, &pos, 4, &year) || !Expect(text, &pos, "-") ||
      !Digits(text, &pos, 2, &month) || !Expect(text, &pos, "-") ||
      !Digits(text, &pos, 2, &day) || !Expect(text, &pos, "T ") ||
      !Digits(text, &pos, 2, &hour) || !Expect(text, &pos, ":") ||
      !Digits(text, &pos, 2, &minute) || !Expect(text, &pos, ":") ||
      !Digits(text, &pos, 2, &second)) {
    return false;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])) &&
           digits < 3) {
      ms = ms * 10 + (text[pos++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    // Scales a short fraction up: ".5" is 5 after one digit and becomes 500.
    for (; digits < 3; ++digits) ms *= 10;
  }
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  // A fourth decimal, or other text left over, is refused here.
  if (pos != text.size()) return false;
  // The month is tested first, so DaysInMonth is called only with 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  int64_t days = DaysFromCivil(year, month, day);
  *epochMs = ((days * 24 + hour) * 60 + minute) * 60000 +
             static_cast<int64_t>(second) * 1000 + ms;
  return true;
}

}  // namespace norv
