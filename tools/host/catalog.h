// What the host knows about the plug-in's channels from its documents: the
// properties of every channel of the latest device description, and the
// latest connection and motion report of each video channel, all keyed by
// channel ID.
//
// Threading: every member may be called from any thread; one internal lock,
// held only for the duration of a call.
#ifndef NORV_TOOLS_HOST_CATALOG_H_
#define NORV_TOOLS_HOST_CATALOG_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "documents.h"

namespace norv {

struct ChannelState {
  bool described = false;  // info comes from the latest description
  ChannelInfo info;
  int connected = -1;  // -1 unknown, 0 or 1
  int motion = -1;
};

class ChannelCatalog {
 public:
  // Takes in the facts of one received document.  A description replaces
  // every channel's properties; status reports update single channels.
  void Apply(const DocumentSummary& summary);

  // The state of one channel; a default state for an unknown one.
  ChannelState Find(uint32_t id);

  // Every channel that was described or reported, by channel ID.
  std::vector<ChannelState> All();

  // Number of descriptions received so far.
  int Descriptions();

 private:
  std::mutex lock_;
  std::map<uint32_t, ChannelState> channels_;
  int descriptions_ = 0;
};

}  // namespace norv

#endif  // NORV_TOOLS_HOST_CATALOG_H_
