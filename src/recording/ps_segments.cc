// The segment building rule shared by the writer and the rebuilding reader.
#include <cstring>

#include "recording/ps_format.h"

namespace norv {

void CSegmentBuilder::Clear() {
  finished.clear();
  std::memset(open_, 0, sizeof open_);
  for (bool& b : isOpen_) b = false;
}

void CSegmentBuilder::Add(int s, uint8_t flags, uint16_t date,
                          uint32_t timeOfDay) {
  if (s < 0 || s >= kPSStreamCount) return;
  // Callers pass the whole type byte; masking keeps a change of frame type in the low bits from
  // splitting a segment.
  flags &= 0xE0;
  PSSegmentEntry& seg = open_[s];
  // The unsigned difference also splits when time runs backwards: after 5000, 6000 continues the
  // segment, while 6001 and 4999 (which wraps to 4294967295) end it.
  if (isOpen_[s] &&
      (flags != seg.flags || date != seg.lastDate ||
       static_cast<uint32_t>(timeOfDay - seg.lastTime) > 1000)) {
    finished.push_back(seg);
    isOpen_[s] = false;
  }
  if (!isOpen_[s]) {
    std::memset(&seg, 0, sizeof seg);
    seg.streamIndex = static_cast<uint8_t>(s);
    seg.firstDate = date;
    seg.firstTime = timeOfDay;
    isOpen_[s] = true;
  }
  seg.flags |= flags;
  seg.lastDate = date;
  seg.lastTime = timeOfDay;
}

// Open segments are appended in stream order, so the list need not be sorted by time; a repeated
// call adds nothing.
void CSegmentBuilder::CloseAll() {
  for (int s = 0; s < kPSStreamCount; ++s) {
    if (isOpen_[s]) finished.push_back(open_[s]);
    isOpen_[s] = false;
  }
}

int CSegmentBuilder::OpenCount() const {
  int n = 0;
  for (bool b : isOpen_) n += b ? 1 : 0;
  return n;
}

}  // namespace norv
