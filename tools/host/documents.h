// Reading the documents the plug-in sends to its host: the module
// registration, device descriptions, channel connection and input motion
// status, and log lines.  Each is turned into readable lines and into the
// facts the frame table needs (channel properties, connected, motion).
//
// Pure functions of the document text; thread-compatible.
#ifndef QUORVANE_TOOLS_HOST_DOCUMENTS_H_
#define QUORVANE_TOOLS_HOST_DOCUMENTS_H_

#include <cstdint>
#include <string>
#include <vector>

class TiXmlDocument;

namespace norv {

// Parses text into doc as the plug-in reads its documents (UTF-8, at most
// kMaxXmlDepth levels of elements).  Returns false with a one-line reason,
// such as "line 1, column 7: Error reading end tag.".
constexpr int kMaxXmlDepth = 100;
bool ParseXml(const std::string& text, TiXmlDocument* doc,
              std::string* reason);

// One channel of a device description.
struct ChannelInfo {
  uint32_t id = 0;  // channel ID as reported
  int device = 0;
  bool audio = false;
  int index = 0;
  std::string name;
  int standard = -1;  // -1: not reported
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  bool enabled = true;        // the channel's own enable
  bool deviceEnabled = true;  // the enable of its device
};

struct DeviceInfo {
  int number = 0;
  bool enabled = true;
  std::string address;
  std::vector<ChannelInfo> channels;  // video by index, then audio by index
};

// A connection (video channel) or motion (video input) report.
struct StatusChange {
  uint32_t module = 0;  // the Devices ID
  int device = 0;
  int index = 0;
  bool on = false;
  uint32_t seconds = 0;
  int milliseconds = 0;
};

struct DocumentSummary {
  bool wellFormed = false;
  std::vector<std::string> lines;  // readable, one per fact, no line ends
  bool isDescription = false;      // devices holds a whole device list
  std::vector<DeviceInfo> devices;
  std::vector<StatusChange> connections;
  std::vector<StatusChange> motions;
};

// Reads a document of request type 4 or 256 that arrived atSeconds after
// the start of the run.  Its connection and motion lines end with that
// time as AtSecondsText gives it ("status: device 1 video 0 connected (at
// 5.100 s)"); with a negative atSeconds they carry no time.
DocumentSummary SummarizeDocument(const std::string& text,
                                  double atSeconds = -1);

// " (at 5.100 s)": the time after the start of the run that the host's
// lines of conditions, connection and motion end with.
std::string AtSecondsText(double atSeconds);

// The readable line of a log request.
std::string LogLine(const std::string& text);

// The line shown, also with --quiet, for the plug-in's log line that a
// condition of a conditions file began or ended, `atSeconds` after the
// start of the run: "lobby.ps.conditions line 2: freeze begins." becomes
// "condition: lobby.ps.conditions line 2: freeze begins (at 5.100 s)"; a
// line that gives the camera's own time after the verb ("... freeze begins
// at 120.000 s of camera 3, ...") keeps it, before the host's.  Empty for
// any other log line.
std::string ConditionLine(const std::string& text, double atSeconds);

// Text of one described device within the "devices:" line, e.g.
// "1 (enabled, /r#1.1.1: video 0 '001-000-cam' 176x144 std 4, audio 0 8000 Hz)".
std::string DescribeDevice(const DeviceInfo& device);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_DOCUMENTS_H_
