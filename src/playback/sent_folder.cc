// The names and times of the record's files, and its cap.
#include "playback/sent_folder.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "recording/ps_format.h"

namespace norv {

namespace {

// Builds the names of record files, recognises and orders them, finds a number not yet taken and
// deletes the oldest beyond a cap. The names come in as a list the caller has read; only the
// removal touches the disk. Ordering cuts each name at fixed offsets, so the removal filters with
// IsSentFileName before it sorts with SentFileBefore.
constexpr char kPrefix[] = "sent-";
constexpr char kSuffix[] = ".jsonl";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kSuffixLength = sizeof kSuffix - 1;

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil CivilOf(int64_t calendarMs) {
  // Floor division, so that moments before 1970 still read right.
  int64_t days = calendarMs / 86400000;
  int64_t rest = calendarMs % 86400000;
  // Division truncates towards zero: -1 ms gives day 0 and rest -1, which becomes day -1 and rest
  // 86399999, or 23:59:59.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  Civil c;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rest / 3600000);
  c.minute = static_cast<int>(rest / 60000 % 60);
  c.second = static_cast<int>(rest / 1000 % 60);
  return c;
}

// The digits right before the suffix of a record file's name, as
// [begin, end) offsets; begin == end when there are none.
void NumberOf(const std::string& name, size_t* begin, size_t* end) {
  *end = name.size() - kSuffixLength;
  *begin = *end;
  while (*begin > kPrefixLength && name[*begin - 1] >= '0' &&
         name[*begin - 1] <= '9') {
    --*begin;
  }
}

}  // namespace

std::string SentFilePrefix(int64_t calendarMs) {
  const Civil c = CivilOf(calendarMs);
  // A four-digit year makes 21 characters.
  char text[40];
  std::snprintf(text, sizeof text, "%s%04d%02d%02d-%02d%02d%02d-", kPrefix,
                c.year, c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

bool IsSentFileName(const std::string& name) {
  // The size is tested first so that the subtraction below cannot wrap.
  return name.size() >= kPrefixLength + kSuffixLength &&
         name.compare(0, kPrefixLength, kPrefix) == 0 &&
         name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0;
}

// Both names must pass IsSentFileName, since NumberOf subtracts the suffix length unchecked.
bool SentFileBefore(const std::string& a, const std::string& b) {
  size_t aBegin, aEnd, bBegin, bEnd;
  NumberOf(a, &aBegin, &aEnd);
  NumberOf(b, &bBegin, &bEnd);
  const int heads = a.compare(0, aBegin, b, 0, bBegin);
  // Different heads decide alone: file 12 of an earlier session precedes file 1 of a later one.
  if (heads != 0 || aBegin == aEnd || bBegin == bEnd) {
    return heads != 0 ? heads < 0 : a < b;
  }
  // Leading zeros aside, the longer run of digits is the larger number.
  while (aBegin + 1 < aEnd && a[aBegin] == '0') ++aBegin;
  while (bBegin + 1 < bEnd && b[bBegin] == '0') ++bBegin;
  if (aEnd - aBegin != bEnd - bBegin) return aEnd - aBegin < bEnd - bBegin;
  const int numbers = a.compare(aBegin, aEnd - aBegin, b, bBegin, bEnd - bBegin);
  // Equal numbers padded differently, such as 7 and 07, compare as whole names, so only identical
  // names tie.
  return numbers != 0 ? numbers < 0 : a < b;
}

int FreeSentFileNumber(const std::vector<std::string>& names,
                       const std::string& prefix, int from) {
  int n = from;
  // Gaps are filled: from 1, with 1, 2 and 4 taken, the result is 3.
  while (std::find(names.begin(), names.end(),
                   prefix + std::to_string(n) + kSuffix) != names.end()) {
    ++n;
  }
  return n;
}

void RemoveOldestSentFiles(const std::string& folder,
                           const std::vector<std::string>& names, int keep) {
  std::vector<std::string> record;
  for (const std::string& name : names) {
    if (IsSentFileName(name)) record.push_back(name);
  }
  // A negative keep removes nothing; zero removes every record file listed.
  if (keep < 0 || record.size() <= static_cast<size_t>(keep)) return;
  std::sort(record.begin(), record.end(), SentFileBefore);
  const size_t excess = record.size() - static_cast<size_t>(keep);
  for (size_t i = 0; i < excess; ++i) {
    platform::RemoveFile(folder + "/" + record[i]);
  }
}

}  // namespace norv
