// The join of an audit: one camera's sent pictures (from the record of what
// was sent, rec_sent.h) against the pictures an export shows, in the order
// it shows them, to tell what the server lost, doubled, reordered or kept
// broken.
//
// Alignment.  The sent sequence runs through every pass in calendar order;
// each shown picture number is matched to a sent picture with that number:
//  - the next one not before the cursor (the sent picture after the last
//    one matched going forward); the sent pictures it skips are lost;
//  - unless an earlier one lies within a few pictures behind the cursor
//    (kJoinBackWindow, at most a quarter of the longest pass, and nearer
//    than the next): matched already, the shown picture is doubled; not yet
//    matched, it is reordered (shown after a picture sent after it).
// When both sides know their times, a forward match that could be in
// several passes takes the pass whose time since the last match is nearest
// the export's own (a gap in the export as long as a pass or more: whole
// passes lost); without times, the nearest pass.
// The export may begin in any pass: of the places where its first number
// was sent, the one whose walk over the first passes' worth of the export
// has the fewest faults (gaps, doubled, reordered and unsent pictures, a
// gap counting once however long) is taken, the earliest of equals.
// Only the sent pictures from the first to the last one matched count, so
// an export that covers part of the test counts only that part.
//
// Broken pictures: a shown picture whose code does not read, between two
// that read, is kept broken at that place.  Such pictures stand for the
// last of the sent pictures between those two that were not shown
// readable (pictures decodable only with lost references follow the
// loss): those are broken, the others lost.
//
// Pure functions; no I/O; one thread.
#ifndef QUORVANE_TOOLS_REC_REC_JOIN_H_
#define QUORVANE_TOOLS_REC_REC_JOIN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv {

constexpr size_t kJoinBackWindow = 50;

struct SentPicture {
  uint32_t pass = 0;    // index of the pass in the camera's passes
  uint32_t number = 0;  // its number within the pass
  double atSeconds = -1;  // when it was sent (any origin), -1 unknown
};

struct ShownPicture {
  bool readable = true;
  uint32_t number = 0;     // when readable
  double atSeconds = -1;   // its time in the file, -1 when unknown
};

// A range of one pass's numbers, inclusive.
struct PassRange {
  uint32_t pass = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  bool operator==(const PassRange& o) const {
    return pass == o.pass && from == o.from && to == o.to;
  }
};

struct PassNumber {
  uint32_t pass = 0;
  uint32_t number = 0;
  bool operator==(const PassNumber& o) const {
    return pass == o.pass && number == o.number;
  }
};

struct BrokenPicture {
  uint32_t pass = 0;
  uint32_t after = 0;   // the numbers of the readable pictures around it
  uint32_t before = 0;
  double atSeconds = -1;
};

struct JoinResult {
  bool matched = false;   // some shown picture matched a sent one
  size_t first = 0;       // the span of the sent sequence that counts
  size_t last = 0;
  uint64_t sent = 0;      // sent pictures within the span
  std::vector<PassRange> lost;         // sent, never shown
  uint64_t lostCount = 0;
  std::vector<PassNumber> doubled;     // one entry per extra copy
  std::vector<PassNumber> reordered;
  std::vector<BrokenPicture> broken;
  uint64_t notSent = 0;   // shown numbers the camera never sent
  bool Clean() const {
    return lostCount == 0 && doubled.empty() && reordered.empty() &&
           broken.empty() && notSent == 0;
  }
};

// `sent` in the order the camera sent them (passes as they began);
// `shown` in the export's order.
JoinResult JoinCamera(const std::vector<SentPicture>& sent,
                      const std::vector<ShownPicture>& shown);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_JOIN_H_
