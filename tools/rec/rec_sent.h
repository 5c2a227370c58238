// The record of what each camera sent, as the plug-in writes it into its
// folder "quorvane-sent" (files sent-YYYYMMDD-HHMMSS-N.jsonl, one JSON
// object a line): read back into every camera's passes, each with the
// picture ranges it sent and withheld, for the audit to join with what the
// server kept (rec_join.h).
//
// The lines.  Each is a flat JSON object of string and integer values,
// told apart by "kind": "session" (the first line of every file), "start"
// (a device's player starts: its camera number when the recording paints
// one), "pass" (a pass of a video stream begins, with its calendar time and
// its count of pictures), "sent" and "withheld" (a range of a pass's
// picture numbers, withheld ones with their cause), "condition" (a window
// of the conditions begins or ends) and "end".  Unknown keys and kinds are
// left alone.  A line longer than kSentLineLimit is never trusted.
//
// Faults.  A file's last line may be torn by a power cut (no final line
// end, or cut short): it is left out, with one note.  Any other line that
// does not read, or that contradicts the lines before it (a range beyond
// its pass, ranges out of order), is an error naming the file and line.
// Ranges of a pass whose "pass" line is not in the record (its file was
// removed when the folder was full) are left out, with one note.
//
// Plain values; one thread.
#ifndef QUORVANE_TOOLS_REC_REC_SENT_H_
#define QUORVANE_TOOLS_REC_REC_SENT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace norv {

constexpr size_t kSentLineLimit = 4096;

// Consecutive pictures of a pass with one fate.
struct SentRange {
  uint32_t from = 0;  // inclusive
  uint32_t to = 0;
  bool sent = false;
  std::string cause;  // withheld: "offline", "freeze", "drop", "stop", ...
};

// One pass of one video stream, as one device played it.
struct SentPass {
  uint32_t device = 0;
  uint32_t stream = 0;
  uint32_t pass = 0;       // from 1 within the device's start
  std::string at;          // calendar time as written
  int64_t atMs = 0;        // the same, in milliseconds since 1970
  uint32_t pictures = 0;   // the pass's numbers are 0..pictures-1
  std::string recording;   // the data file's name, from the start line
  std::vector<SentRange> ranges;  // rising, adjacent ones of a fate joined
};

struct SentCondition {
  uint32_t device = 0;
  uint32_t line = 0;
  std::string condition;  // as the conditions file words it
  std::string event;      // "begins" or "ends"
  int64_t clock = 0;      // camera clock, ms
  std::string at;
};

struct SentCamera {
  uint32_t camera = 0;
  std::vector<SentPass> passes;  // in calendar order
  std::vector<SentCondition> conditions;
};

struct SentRecord {
  std::map<uint32_t, SentCamera> cameras;
  std::vector<std::string> notes;  // one line each, for the report
};

// Gathers the record's lines from one file's text into *state, `name`
// naming the file in messages.  Files of one folder are given in the order
// SentFiles returns, since a session's ranges may go on in its next file.
// False with *error set ("NAME line 12: ...") on a line that does not read.
class CSentReader {
 public:
  bool AddText(const std::string& name, const std::string& text,
               std::string* error);
  // Puts every camera's passes in calendar order and returns the record.
  SentRecord Finish();

 private:
  struct Start {
    uint32_t camera = 0;
    std::string recording;
    // (stream, pass) -> index into the camera's passes
    std::map<std::pair<uint32_t, uint32_t>, size_t> passes;
  };
  bool AddLine(const std::string& line, std::string* problem);

  std::map<uint32_t, Start> devices_;  // by device number
  SentRecord record_;
  uint64_t orphanLines_ = 0;
  uint64_t tornFiles_ = 0;
  std::string lastTorn_;
};

// The record files `paths` name: a folder stands for every sent-*.jsonl
// in it, in the order they were written (by name, the session's numbers N
// compared as numbers).  False with *error set when a path is neither.
bool SentFiles(const std::vector<std::string>& paths,
               std::vector<std::string>* files, std::string* error);

// Reads the files `paths` name (as SentFiles) into *record.  False with
// *error set when one cannot be read or holds a line that does not read.
bool ReadSentRecord(const std::vector<std::string>& paths, SentRecord* record,
                    std::string* error);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_SENT_H_
