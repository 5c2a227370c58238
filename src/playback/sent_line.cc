// Building the record's lines: keys, integers, escaped strings and
// calendar times.
#include "playback/sent_line.h"

#include "recording/ps_format.h"
#include "xml/utf8.h"

namespace norv {

namespace {

// Appends the pieces of a JSON line to a string the caller owns. BeginLine opens the object,
// AppendKey puts the comma before each further member, one value has to follow each key, and
// EndLine closes the object. Nothing here checks that order or clears the string, so several lines
// can gather in one buffer.
constexpr int64_t kMsPerDay = 86400000;

// `value`, at least `width` digits, zeros in front.
void AppendDigits(std::string* line, uint64_t value, int width) {
  // Digits come out lowest first and are read back in reverse: 7 at width 2 is stored as 7, 0 and
  // appended as 07. A 64-bit value needs at most 20 places.
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) line->push_back(digits[--n]);
}

}  // namespace

void BeginLine(std::string* line, const char* kind) {
  line->append("{\"kind\":\"");
  line->append(kind);
  line->push_back('"');
}

void AppendKey(std::string* line, const char* key) {
  line->append(",\"");
  line->append(key);
  line->append("\":");
}

void AppendInteger(std::string* line, int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    line->push_back('-');
    // Unsigned arithmetic wraps, so the lowest int64_t also gets its magnitude, which negating the
    // signed value would overflow.
    magnitude = 0 - magnitude;
  }
  AppendDigits(line, magnitude, 1);
}

void AppendString(std::string* line, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  line->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      line->push_back('\\');
      line->push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      line->append("\\u00");
      line->push_back(kHex[c >> 4]);
      line->push_back(kHex[c & 15]);
      ++i;
    } else if (c < 0x80) {
      line->push_back(static_cast<char>(c));
      ++i;
    } else if (const size_t n = Utf8SequenceAt(text, i)) {
      line->append(text, i, n);
      i += n;
    } else {
      line->append("\xEF\xBF\xBD");  // U+FFFD
      // Only one byte is passed over, so a valid sequence right after a bad byte is still kept.
      ++i;
    }
  }
  line->push_back('"');
}

void AppendCalendarTime(std::string* line, int64_t ms) {
  // Days and the moment within the day, rounding towards the past.
  int64_t days = ms / kMsPerDay;
  int64_t inDay = ms % kMsPerDay;
  // For -1 ms this gives day -1 and 86399999, the last millisecond of 1969.
  if (inDay < 0) {
    inDay += kMsPerDay;
    --days;
  }
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  // Years before 1 or after 9999 have no four-digit form; a clock that far
  // off is written at the nearest end.
  if (year < 1) year = 1;
  // Only the year is clamped; month, day and time stay as computed.
  if (year > 9999) year = 9999;
  line->push_back('"');
  AppendDigits(line, static_cast<uint64_t>(year), 4);
  line->push_back('-');
  AppendDigits(line, static_cast<uint64_t>(month), 2);
  line->push_back('-');
  AppendDigits(line, static_cast<uint64_t>(day), 2);
  line->push_back('T');
  AppendDigits(line, static_cast<uint64_t>(inDay / 3600000), 2);
  line->push_back(':');
  AppendDigits(line, static_cast<uint64_t>(inDay / 60000 % 60), 2);
  line->push_back(':');
  AppendDigits(line, static_cast<uint64_t>(inDay / 1000 % 60), 2);
  line->push_back('.');
  AppendDigits(line, static_cast<uint64_t>(inDay % 1000), 3);
  line->append("Z\"");
}

void EndLine(std::string* line) { line->append("}\n"); }

std::string CalendarTimeText(int64_t ms) {
  std::string line;
  AppendCalendarTime(&line, ms);
  // Drops the two quotes: 26 characters become 24.
  return line.substr(1, line.size() - 2);
}

}  // namespace norv
