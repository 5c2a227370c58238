/*
 * Turns the figures of a run into text in three forms: a summary for people, a JSON document and
 * CSV lines. RenderSummary and StatsJson work from finished figures and keep nothing between
 * calls; StatsJson nests JsonChannel, which in turn nests JsonGaps and JsonEvents, and the pieces
 * are joined as plain strings, so each builder must leave separators where its caller expects
 * them. SecondsCsv::Sample does keep state, the totals and time of the previous sample, so its
 * calls must come in time order.
 */
#include "report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace norv {

namespace {

// Each unit is kept up to ten of the next one, so small values stay exact: 10239 gives "10239 B",
// 10240 gives "10.0 KiB" and 10485760 gives "10.0 MiB".
std::string Bytes(uint64_t bytes) {
  char buf[32];
  if (bytes < 10 * 1024)
    std::snprintf(buf, sizeof buf, "%" PRIu64 " B", bytes);
  else if (bytes < 10 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return buf;
}

double Seconds(int64_t us) { return us / 1e6; }

std::string Fixed(double value, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The flag argument becomes the key of the boolean, so one builder serves both connection and
// motion changes; no events give "[]".
std::string JsonEvents(const std::vector<StatusEvent>& events,
                       const char* flag) {
  std::string out = "[";
  for (size_t i = 0; i < events.size(); i++) {
    const StatusEvent& e = events[i];
    out += std::string(i ? ", " : "") + "{\"atSeconds\": " +
           Fixed(Seconds(e.atUs), 3) + ", \"" + flag +
           "\": " + (e.on ? "true" : "false") +
           ", \"time\": " + std::to_string(e.seconds) +
           ", \"milliseconds\": " + std::to_string(e.milliseconds) + "}";
  }
  return out + "]";
}

// The count can exceed the length of the list, because the list is capped at kMaxListedGaps and
// the count is not.
std::string JsonGaps(const FrameDistribution& d) {
  std::string out = "{\"count\": " + std::to_string(d.gaps) +
                    ", \"longestMs\": " + Fixed(d.longestGapMs, 1) +
                    ", \"list\": [";
  for (size_t i = 0; i < d.gapList.size(); i++) {
    out += std::string(i ? ", " : "") + "{\"atSeconds\": " +
           Fixed(Seconds(d.gapList[i].atUs), 3) +
           ", \"ms\": " + std::to_string(d.gapList[i].ms) + "}";
  }
  return out + "]}";
}

// Ends without a newline or comma, since StatsJson knows whether another channel follows.
std::string JsonChannel(const ChannelFigures& f) {
  const ChannelRow& r = f.row;
  const FrameSnapshot& s = r.frames;
  const FrameDistribution& d = f.distribution;
  char id[16];
  std::snprintf(id, sizeof id, "0x%X", r.id);
  std::string out = "    {\"id\": " + std::to_string(r.id) +
                    ", \"idHex\": \"" + id + "\", \"device\": " +
                    std::to_string(r.device) + ", \"kind\": \"" +
                    (r.audio ? "audio" : "video") + "\", \"index\": " +
                    std::to_string(r.index) + ",\n     \"name\": " +
                    JsonString(r.name) + ", \"standard\": " +
                    JsonString(r.standard) + ", \"size\": " +
                    JsonString(r.size) + ", \"checked\": " +
                    (IsChecked(f) ? "true" : "false") + ",\n";
  // Without frames the first arrival is still -1, so null is written instead of a negative time.
  out += "     \"frames\": " + std::to_string(s.frames) +
         ", \"bytes\": " + std::to_string(s.bytes) +
         ", \"firstFrameSeconds\": " +
         (s.frames ? Fixed(Seconds(s.firstArrivalUs), 3) : "null") +
         ",\n     \"steadySeconds\": " + Fixed(f.steadySeconds, 3) +
         ", \"steadyFrames\": " + std::to_string(f.steadyFrames) +
         ", \"fps\": " + Fixed(f.fps, 2) + ", \"kbitPerSecond\": " +
         Fixed(f.kbps, 1) + ",\n";
  out += "     \"frameIntervalMs\": " + std::to_string(d.frameIntervalMs) +
         ", \"gaps\": " + JsonGaps(d) +
         ", \"lateMs\": {\"p50\": " + std::to_string(d.lateP50Ms) +
         ", \"p99\": " + std::to_string(d.lateP99Ms) + ", \"max\": " +
         std::to_string(s.maxLatenessMs) + "},\n";
  out += "     \"connection\": " +
         JsonEvents(f.history.connections, "connected") +
         ",\n     \"motion\": " + JsonEvents(f.history.motions, "on") +
         ", \"changesNotKept\": " + std::to_string(f.history.dropped) + "}";
  return out;
}

// The summary's line for a device without frames.
std::string DeviceLine(const DeviceOutcome& d) {
  std::string out = "  device " + std::to_string(d.number) + " (" +
                    d.address + "): ";
  // The failure text matters only for a device that did not open; one that opened after failed
  // attempts is reported as opened.
  if (d.opened) return out + "opened, no frames\n";
  if (d.failure.empty())
    return out + "never opened (the plug-in reported no attempt)\n";
  return out + "never opened: " + d.failure + "\n";
}

}  // namespace

std::string RenderSummary(const std::vector<ChannelFigures>& figures,
                          const std::vector<DeviceOutcome>& devices,
                          const RunTimes& times, uint64_t errors,
                          const std::vector<std::string>& failures,
                          bool checksAsked) {
  // The lines of channels and devices by device number, each kind in its
  // own order.
  std::vector<std::pair<int, std::string>> lines;
  uint64_t frames = 0, bytes = 0;
  char line[256];
  for (const ChannelFigures& f : figures) {
    const ChannelRow& r = f.row;
    // A silent channel gets no line of its own; its device is named by the loop below if the
    // device had no frames at all.
    if (r.frames.frames == 0) continue;
    frames += r.frames.frames;
    bytes += r.frames.bytes;
    std::snprintf(line, sizeof line,
                  "  device %d %s %d (0x%X): %" PRIu64
                  " frames, %s, %.1f fps average\n",
                  r.device, r.audio ? "audio" : "video", r.index, r.id,
                  r.frames.frames, Bytes(r.frames.bytes).c_str(), f.fps);
    lines.emplace_back(r.device, line);
  }
  for (const DeviceOutcome& d : devices)
    if (d.frames == 0) lines.emplace_back(d.number, DeviceLine(d));
  // Only device numbers are compared, and the stable sort keeps lines of one device in the order
  // they were added. Channels of devices 3, 1 and 3 plus a silent device 2 come out as 1, 2, 3, 3,
  // with the two lines of device 3 in their former order.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::pair<int, std::string>& a,
                      const std::pair<int, std::string>& b) {
                     return a.first < b.first;
                   });
  std::string out = "summary:\n";
  for (const auto& l : lines) out += l.second;
  // Playing time ends where the close begins. With the first frame at 2000000 us, the close at
  // 12000000 and the end at 12500000, the total line says 12.5 s, 10.0 s playing and 0.50 s for
  // the close.
  std::string playing =
      times.firstFrameUs < 0
          ? std::string("no frame arrived")
          : Fixed(Seconds(times.closeStartUs - times.firstFrameUs), 1) +
                " s playing from the first frame";
  std::snprintf(line, sizeof line,
                "total: %" PRIu64 " frames, %" PRIu64 " bytes, %" PRIu64
                " errors in %.1f s (%s; the close took %.2f s)\n",
                frames, bytes, errors, Seconds(times.endUs), playing.c_str(),
                Seconds(times.endUs - times.closeStartUs));
  out += line;
  for (const std::string& failure : failures)
    out += "failed: " + failure + "\n";
  if (failures.empty() && checksAsked) out += "checks: passed\n";
  return out;
}

std::string StatsJson(const std::vector<ChannelFigures>& figures,
                      const RunTimes& times, uint64_t errors,
                      const std::vector<std::string>& failures,
                      const std::string& program) {
  uint64_t frames = 0;
  for (const ChannelFigures& f : figures) frames += f.row.frames.frames;
  std::string out = "{\n  \"program\": " + JsonString(program) +
                    ",\n  \"wallSeconds\": " + Fixed(Seconds(times.endUs), 3) +
                    ", \"firstFrameSeconds\": " +
                    (times.firstFrameUs < 0
                         ? std::string("null")
                         : Fixed(Seconds(times.firstFrameUs), 3)) +
                    ", \"closeStartSeconds\": " +
                    Fixed(Seconds(times.closeStartUs), 3) +
                    ", \"closeSeconds\": " +
                    Fixed(Seconds(times.endUs - times.closeStartUs), 3) +
                    ",\n  \"frames\": " + std::to_string(frames) +
                    ", \"errors\": " + std::to_string(errors) +
                    ",\n  \"channels\": [\n";
  // JSON allows no comma after the last element, so the last channel gets a bare newline.
  for (size_t i = 0; i < figures.size(); i++)
    out += JsonChannel(figures[i]) + (i + 1 < figures.size() ? ",\n" : "\n");
  // The verdict depends on the failures alone: it is true when no check was asked for, and the
  // error count does not alter it here.
  out += "  ],\n  \"passed\": " +
         std::string(failures.empty() ? "true" : "false") + ", \"failures\": [";
  for (size_t i = 0; i < failures.size(); i++)
    out += (i ? ", " : "") + JsonString(failures[i]);
  return out + "]\n}\n";
}

// The column order must match the order in which Sample appends its fields.
const char SecondsCsv::kHeader[] =
    "seconds,device,kind,index,id,frames,kbit_per_s,late_max_ms,"
    "total_frames,connected,motion\n";

std::string SecondsCsv::Sample(double atSeconds,
                               const std::vector<ChannelRow>& rows) {
  std::string out;
  // lastAt_ starts at 0, so the first sample covers the time since the start of the run.
  double span = atSeconds - lastAt_;
  for (const ChannelRow& r : rows) {
    // A channel seen for the first time gets a zero entry here, so everything it has counted so
    // far falls into this sample. The unsigned differences below rely on totals that do not fall.
    Previous& p = previous_[r.id];
    const FrameSnapshot& s = r.frames;
    uint64_t frames = s.frames - p.frames;
    // 250000 bytes in 2 s give 1000.0 kbit/s; a span that is not positive gives 0 instead of a
    // division by zero.
    double kbps = span > 0 ? (s.bytes - p.bytes) * 8.0 / 1000.0 / span : 0;
    char line[200];
    std::snprintf(line, sizeof line, "%.3f,%d,%s,%d,0x%X,%" PRIu64 ",%.1f,",
                  atSeconds, r.device, r.audio ? "audio" : "video", r.index,
                  r.id, frames, kbps);
    out += line;
    // An empty field means no frame arrived, which keeps it apart from 0, a frame with no
    // lateness.
    if (frames > 0 && s.periodMaxLatenessMs >= 0)
      out += std::to_string(s.periodMaxLatenessMs);
    out += "," + std::to_string(s.frames) + ",";
    if (!r.audio && r.connected >= 0) out += std::to_string(r.connected);
    out += ",";
    if (!r.audio && r.motion >= 0) out += std::to_string(r.motion);
    out += "\n";
    p.frames = s.frames;
    p.bytes = s.bytes;
  }
  // Updated after the loop because the rows of one sample share the same span.
  lastAt_ = atSeconds;
  return out;
}

}  // namespace norv
