// The text of one line of the record of what was sent: a JSON object on one
// line, its keys in the order they are appended, integers only, calendar
// times as "2027-01-03T17:02:11.040Z" (UTC, milliseconds).  The builders
// append to a caller's string, so a string kept from line to line keeps
// its room and building a line allocates nothing once it is large enough.
//
//   std::string line;
//   BeginLine(&line, "end");
//   AppendKey(&line, "device"); AppendInteger(&line, 7);
//   EndLine(&line);   // {"kind":"end","device":7}\n
//
// Threading: pure functions.
#ifndef QUORVANE_PLAYBACK_SENT_LINE_H_
#define QUORVANE_PLAYBACK_SENT_LINE_H_

#include <cstdint>
#include <string>

namespace norv {

// `{"kind":"KIND"`.  `kind` is plain ASCII with nothing to escape.
void BeginLine(std::string* line, const char* kind);
// `,"KEY":`.  `key` is plain ASCII with nothing to escape.
void AppendKey(std::string* line, const char* key);
void AppendInteger(std::string* line, int64_t value);
// `text` as a JSON string: quotes, backslashes and control characters
// escaped, well-formed UTF-8 kept, and every byte that is not part of a
// well-formed sequence written as U+FFFD, so that the line stays UTF-8.
void AppendString(std::string* line, const std::string& text);
// `"2027-01-03T17:02:11.040Z"` for `ms` milliseconds since 1970 (UTC).
void AppendCalendarTime(std::string* line, int64_t ms);
// `}` and the line end, "\n" on every system.
void EndLine(std::string* line);

// The calendar time of `ms` milliseconds since 1970 as
// "2027-01-03T17:02:11.040Z".
std::string CalendarTimeText(int64_t ms);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_SENT_LINE_H_
