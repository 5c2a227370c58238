// The audit's account of one camera against the record of what it sent
// (rec_sent.h): the sent sequence of its first video stream through every
// pass, joined with what the export shows (rec_join.h), and what it
// withheld within the part of the test the export covers.  Pure functions;
// no I/O.
#ifndef QUORVANE_TOOLS_REC_REC_AUDIT_SENT_H_
#define QUORVANE_TOOLS_REC_REC_AUDIT_SENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "rec_join.h"
#include "rec_sent.h"

namespace norv {

struct WithheldRange {
  uint32_t pass = 0;  // index into the camera's passes
  uint32_t from = 0;
  uint32_t to = 0;
  std::string cause;
};

struct SentAccount {
  const SentCamera* camera = nullptr;
  std::vector<uint32_t> passes;  // the indexes of the joined stream's passes
  JoinResult join;               // its pass fields index `passes`
  std::vector<WithheldRange> withheld;  // within the span; pass as join's
  uint64_t withheldCount = 0;
};

// Joins `shown` (the camera's pictures in the export's order) with
// `camera`'s record.
SentAccount AccountCamera(const SentCamera& camera,
                          const std::vector<ShownPicture>& shown);

// The report's lines for the camera (each ending in a line end), and its
// JSON members (",\"sent\": ..." to follow today's keys).
std::string SentReportLines(const SentAccount& a);
std::string SentJsonMembers(const SentAccount& a);

// "8,994".
std::string Thousands(uint64_t n);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_AUDIT_SENT_H_
