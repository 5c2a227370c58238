// The folder of the record of what was sent: the names of its files, the
// calendar times its lines carry, and the cap on how many files it keeps.
//
// A file is named "sent-YYYYMMDD-HHMMSS-N.jsonl": the calendar time (UTC)
// of the session's start to the second, and N = 1, 2, ... within it.  Only
// names of the form "sent-*.jsonl" belong to the record; nothing else in the
// folder is ever touched.
//
// Threading: pure functions, except RemoveOldestSentFiles, which removes
// files; all may be called from any thread.
#ifndef QUORVANE_PLAYBACK_SENT_FOLDER_H_
#define QUORVANE_PLAYBACK_SENT_FOLDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace norv {

// "sent-20270103-170211-" for the same moment: the name of the session's
// files up to their number.
std::string SentFilePrefix(int64_t calendarMs);

// True for "sent-*.jsonl".
bool IsSentFileName(const std::string& name);

// The order of the record's files, oldest first: by name, except that a
// run of digits right before ".jsonl" compares as a number, so that file
// 10 of a session follows its file 9.
bool SentFileBefore(const std::string& a, const std::string& b);

// The first number from `from` on for which `prefix` + N + ".jsonl" is not
// among `names`.
int FreeSentFileNumber(const std::vector<std::string>& names,
                       const std::string& prefix, int from);

// Removes the oldest record files among `names` (the entries of `folder`)
// until at most `keep` of them remain.  A file that cannot be removed is
// left; it still counts as one of the oldest.
void RemoveOldestSentFiles(const std::string& folder,
                           const std::vector<std::string>& names, int keep);

}  // namespace norv

#endif  // QUORVANE_PLAYBACK_SENT_FOLDER_H_
