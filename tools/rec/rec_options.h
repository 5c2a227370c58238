// Command-line parsing for quorvane-rec: a small option scanner shared by
// every command, and the parsers of the option values (stream selections,
// time ranges, start times, number lists).  Pure functions, no I/O.
#ifndef QUORVANE_TOOLS_REC_REC_OPTIONS_H_
#define QUORVANE_TOOLS_REC_REC_OPTIONS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace norv {

// One option a command accepts: "--name" alone (a switch) or "--name VALUE"
// / "--name=VALUE".
struct OptionRule {
  const char* name;  // without the leading "--"
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // last one given wins
  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback) const;
};

// Splits argv[first..argc) into options and positional arguments.  A lone
// "--" ends the options.  False with *error set on an unknown option or a
// missing value.
bool ParseArgs(int argc, char** argv, int first,
               const std::vector<OptionRule>& rules, ParsedArgs* out,
               std::string* error);

// A decimal integer within [0, max].
bool ParseUint(const std::string& text, uint64_t max, uint64_t* out);

// "all", "none" or a comma list of distinct numbers, each below `limit`.
struct StreamSelection {
  bool all = true;
  std::vector<int> list;  // when !all, in the order given
};
bool ParseSelection(const std::string& text, int limit, StreamSelection* out,
                    std::string* error);

// "A-B,C-D,..." in seconds (decimals allowed, e.g. "1.5-2"), each range
// start < end, as half-open millisecond ranges [A, B).
typedef std::vector<std::pair<int64_t, int64_t>> TimeRanges;
bool ParseTimeRanges(const std::string& text, TimeRanges* out,
                     std::string* error);
bool InRanges(const TimeRanges& ranges, int64_t ms);

// A duration: seconds with up to three decimals, optionally followed by a
// unit s, m or h ("90", "90s", "1.5m", "1h"), as milliseconds; at most
// 100,000,000 of the unit.
bool ParseDuration(const std::string& text, int64_t* ms);

// "WxH" with both numbers even, from 2 to 4080 (a recording describes
// pictures up to 4080x4080).
bool ParseSize(const std::string& text, int* width, int* height);

// Bits per second: a number, optionally with k or M ("800k", "2M",
// "1500000"), from 10k to 1000M.
bool ParseBitrate(const std::string& text, int64_t* bitsPerSecond);

// "YYYY-MM-DDTHH:MM:SS[.mmm][Z]" (a space may stand for the T; the time is
// always UTC) as milliseconds since 1970.
bool ParseStartTime(const std::string& text, int64_t* epochMs);

// Comma-separated items; an empty text gives no items.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_OPTIONS_H_
