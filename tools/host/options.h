// Command line of the test host: the options, their parsing, and the
// configuration documents that short --device options stand for.
//
// Pure functions of their arguments; nothing here touches files or the
// plug-in.
#ifndef QUORVANE_TOOLS_HOST_OPTIONS_H_
#define QUORVANE_TOOLS_HOST_OPTIONS_H_

#include <string>
#include <vector>

#include "expect.h"
#include "table.h"

namespace norv {

// One configuration document to send, in command-line order: either a file
// to read (file not empty) or a document built from a --device option.
struct ConfigItem {
  std::string file;
  std::string text;
};

struct HostOptions {
  std::string plugin;               // empty: libquorvane.so beside the program
  std::vector<ConfigItem> configs;  // --config and --device, in order
  double seconds = -1;  // playing time from the first frame; < 0: until
                        // SIGINT or SIGTERM
  std::string dumpDir;  // empty: no dumping
  std::string statsPath;     // empty: none; "-": standard output
  std::string statsCsvPath;  // empty: none
  Expectations expect;
  TableMode table = TableMode::kAuto;
  bool strict = false;
  bool allowMissing = false;  // a device that never opened fails no run
  bool fresh = false;
  bool raw = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitLoadFailed = 1;
constexpr int kExitBadOptions = 2;
constexpr int kExitChecksFailed = 3;  // a check failed, no frame arrived,
                                      // or a device never opened

// Parses args (without the program name).  Returns kExitOk, or
// kExitBadOptions with a one-line reason in *error.
int ParseOptions(const std::vector<std::string>& args, HostOptions* options,
                 std::string* error);

// The document for "--device N=ADDRESS": a change document that creates or
// readdresses device N with that address and enables it.  An empty address
// removes the device instead.  Returns false with *error for a bad form.
bool DeviceOptionDocument(const std::string& value, std::string* document,
                          std::string* error);

// Text escaped for use inside a double-quoted XML attribute value.
std::string XmlEscape(const std::string& text);

// The --help text.
std::string UsageText();

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_OPTIONS_H_
