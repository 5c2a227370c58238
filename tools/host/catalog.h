// What the host knows about the plug-in's channels from its documents: the
// devices of the latest device description and the properties of every
// channel in it, the latest connection and motion report of each video
// channel, and the history of those changes, channels keyed by channel ID.
//
// Threading: every member may be called from any thread; one internal lock,
// held only for the duration of a call.
#ifndef QUORVANE_TOOLS_HOST_CATALOG_H_
#define QUORVANE_TOOLS_HOST_CATALOG_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "documents.h"

namespace norv {

// One change of a channel's connection or motion, as received.
struct StatusEvent {
  int64_t atUs = 0;  // receipt, microseconds since the start of the run
  bool on = false;
  uint32_t seconds = 0;  // the document's own time stamp
  int milliseconds = 0;
};

// A channel's first changes in receipt order.  A report that repeats the
// state already known is no change and is not kept.
struct ChannelHistory {
  std::vector<StatusEvent> connections;
  std::vector<StatusEvent> motions;
  uint64_t dropped = 0;  // changes beyond kMaxEvents per kind, not kept
};

struct ChannelState {
  bool described = false;  // info comes from the latest description
  ChannelInfo info;
  int connected = -1;  // -1 unknown, 0 or 1
  int motion = -1;
};

class ChannelCatalog {
 public:
  // Each channel keeps its first changes of each kind, at most this many;
  // later ones are only counted.  The room for them is taken at the
  // channel's first change, so a run whose conditions change the channels
  // all day long holds no more memory at its end than early on (about
  // 5 KB a channel).
  static constexpr size_t kMaxEvents = 100;

  // Takes in the facts of one document received atUs after the start of
  // the run.  A description replaces every channel's properties; status
  // reports update single channels.
  void Apply(const DocumentSummary& summary, int64_t atUs = 0);

  // The state of one channel; a default state for an unknown one.
  ChannelState Find(uint32_t id);

  // Every channel that was described or reported, by channel ID.
  std::vector<ChannelState> All();

  // The devices of the latest description, in its order.
  std::vector<DeviceInfo> Devices();

  // Number of descriptions received so far.
  int Descriptions();

  // The connection and motion changes of one channel.
  ChannelHistory History(uint32_t id);

 private:
  void ChangeLocked(uint32_t id, int* current, const StatusChange& s,
                    int64_t atUs, bool motion);

  std::mutex lock_;
  std::map<uint32_t, ChannelState> channels_;
  std::map<uint32_t, ChannelHistory> history_;
  std::vector<DeviceInfo> devices_;
  int descriptions_ = 0;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_CATALOG_H_
