/*
 * Joins each row with its distribution, history and counters at close by channel ID, keeping row
 * order. The maps point into the caller's vectors, and the results hold copies.
 */
#include "figures.h"

#include <map>

namespace norv {

std::vector<ChannelFigures> ComputeFigures(
    const std::vector<ChannelRow>& rows,
    const std::vector<FrameDistribution>& distributions,
    const std::vector<FrameSnapshot>& atClose, const RunTimes& times,
    ChannelCatalog* catalog) {
  std::map<uint32_t, const FrameDistribution*> distributionOf;
  for (const FrameDistribution& d : distributions)
    distributionOf[d.state.id] = &d;
  std::map<uint32_t, const FrameSnapshot*> closeOf;
  for (const FrameSnapshot& s : atClose) closeOf[s.id] = &s;

  std::vector<ChannelFigures> out;
  for (const ChannelRow& row : rows) {
    ChannelFigures f;
    f.row = row;
    auto d = distributionOf.find(row.id);
    if (d != distributionOf.end()) f.distribution = *d->second;
    if (catalog) f.history = catalog->History(row.id);
    auto c = closeOf.find(row.id);
    // A channel whose first frame came after the close began has no steady part, so its rates stay
    // 0.
    if (c != closeOf.end() && c->second->frames > 0) {
      const FrameSnapshot& s = *c->second;
      f.steadyFrames = s.frames;
      f.steadySeconds = (times.closeStartUs - s.firstArrivalUs) / 1e6;
      // n frames span n - 1 intervals; the first frame's bytes arrived at
      // the start of the span.
      if (s.frames >= 2 && f.steadySeconds > 0) {
        // For 251 frames, the first at 2 s and the close at 12 s, this is 250 / 10 = 25 fps.
        f.fps = (s.frames - 1) / f.steadySeconds;
        f.kbps = (s.bytes - s.firstBytes) * 8.0 / 1000.0 / f.steadySeconds;
      }
    }
    out.push_back(f);
  }
  return out;
}

}  // namespace norv
