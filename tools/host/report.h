// What the test host reports about a run: the summary it prints at exit,
// the statistics document (--stats, JSON) and the per-second CSV
// (--stats-csv).
//
// Pure functions of their arguments; SecondsCsv is used by one thread.
#ifndef QUORVANE_TOOLS_HOST_REPORT_H_
#define QUORVANE_TOOLS_HOST_REPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "expect.h"
#include "figures.h"
#include "opens.h"
#include "table.h"

namespace norv {

// The exit summary: a line per channel with frames (its fps average over
// the steady part) and, in the order of device numbers among them, a line
// per device of `devices` without frames, saying whether it opened (with
// the plug-in's reason when it never did); the totals with the run's wall
// time, its playing time and the time the close took, then a "failed:"
// line per failed check, or "checks: passed" when checks were asked for
// and all held.
std::string RenderSummary(const std::vector<ChannelFigures>& figures,
                          const std::vector<DeviceOutcome>& devices,
                          const RunTimes& times, uint64_t errors,
                          const std::vector<std::string>& failures,
                          bool checksAsked);

// The statistics document: the run's times, every channel's figures
// (frames, fps and kbit/s over the steady part, gaps, lateness quantiles,
// connection and motion changes with their times) and the checks' verdict.
std::string StatsJson(const std::vector<ChannelFigures>& figures,
                      const RunTimes& times, uint64_t errors,
                      const std::vector<std::string>& failures,
                      const std::string& program);

// The per-second CSV: after the header line, one line per channel for
// every sample, with the frames and kbit/s since the previous sample, the
// largest lateness among them (empty when none arrived), the total frames,
// and the channel's connection and motion (1, 0, or empty when unknown).
class SecondsCsv {
 public:
  static const char kHeader[];

  // The lines for a sample taken atSeconds after the start of the run, from
  // rows whose counters' period maximum was taken with this sample.
  std::string Sample(double atSeconds, const std::vector<ChannelRow>& rows);

 private:
  struct Previous {
    uint64_t frames = 0;
    uint64_t bytes = 0;
  };
  std::map<uint32_t, Previous> previous_;
  double lastAt_ = 0;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_REPORT_H_
