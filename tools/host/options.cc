#include "options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "abi.h"

namespace norv {

namespace {

// Parses a whole decimal int32 with an optional sign.
bool ParseInt32(const std::string& text, int* value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (text[0] == '-') v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseCount(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 15) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool ParseSeconds(const std::string& text, double* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) ||
      v < 0 || v > 1e9)
    return false;
  *value = v;
  return true;
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "&#x%02X;", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool DeviceOptionDocument(const std::string& value, std::string* document,
                          std::string* error) {
  size_t eq = value.find('=');
  if (eq == std::string::npos) {
    *error = "--device wants NUMBER=ADDRESS, got '" + value + "'";
    return false;
  }
  int number = 0;
  if (!ParseInt32(value.substr(0, eq), &number)) {
    *error = "--device: '" + value.substr(0, eq) +
             "' is not a device number";
    return false;
  }
  std::string address = value.substr(eq + 1);
  if (address.find('\0') != std::string::npos) {
    *error = "--device: the address holds a zero byte";
    return false;
  }
  std::string device = "<Device Number=\"" + std::to_string(number) +
                       "\" ipAddress=\"" + XmlEscape(address) + "\"";
  // An empty address removes the device; an enable would be meaningless.
  if (!address.empty()) device += " Enabled=\"1\"";
  device += " />";
  *document = "<Xarv Delta=\"1\"><Devices ID=\"" +
              std::to_string(abi::kModuleId) + "\">" + device +
              "</Devices></Xarv>";
  return true;
}

int ParseOptions(const std::vector<std::string>& args, HostOptions* options,
                 std::string* error) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string arg = args[i];
    std::string value;
    bool inlineValue = false;
    if (arg.compare(0, 2, "--") == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    auto flag = [&](bool* target) {
      if (inlineValue) {
        *error = arg + " takes no value";
        return false;
      }
      *target = true;
      return true;
    };
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto count = [&](int64_t* target, const char* what) {
      if (!takeValue()) return false;
      if (!ParseCount(value, target)) {
        *error = arg + " wants " + what + ", got '" + value + "'";
        return false;
      }
      return true;
    };
    auto path = [&](std::string* target, const char* what) {
      if (!takeValue()) return false;
      if (value.empty()) {
        *error = arg + " needs " + what;
        return false;
      }
      *target = value;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      if (!flag(&options->help)) return kExitBadOptions;
    } else if (arg == "--version") {
      if (!flag(&options->version)) return kExitBadOptions;
    } else if (arg == "--strict") {
      if (!flag(&options->strict)) return kExitBadOptions;
    } else if (arg == "--fresh") {
      if (!flag(&options->fresh)) return kExitBadOptions;
    } else if (arg == "--stats") {
      if (!path(&options->statsPath, "a file, or - for standard output"))
        return kExitBadOptions;
    } else if (arg == "--stats-csv") {
      if (!path(&options->statsCsvPath, "a file")) return kExitBadOptions;
      if (value == "-") {
        *error = "--stats-csv needs a file";
        return kExitBadOptions;
      }
    } else if (arg == "--expect-fps") {
      if (!takeValue() ||
          !ParseFpsExpectation(value, &options->expect, error))
        return kExitBadOptions;
    } else if (arg == "--expect-frames") {
      if (!count(&options->expect.frames, "a number of frames"))
        return kExitBadOptions;
    } else if (arg == "--max-late-ms") {
      if (!count(&options->expect.maxLateMs, "a number of milliseconds"))
        return kExitBadOptions;
    } else if (arg == "--table") {
      if (!takeValue()) return kExitBadOptions;
      if (value == "channel") {
        options->table = TableMode::kChannel;
      } else if (value == "device") {
        options->table = TableMode::kDevice;
      } else if (value == "off") {
        options->table = TableMode::kOff;
      } else {
        *error = "--table wants channel, device or off, got '" + value + "'";
        return kExitBadOptions;
      }
    } else if (arg == "--raw") {
      if (!flag(&options->raw)) return kExitBadOptions;
    } else if (arg == "--quiet") {
      if (!flag(&options->quiet)) return kExitBadOptions;
    } else if (arg == "--plugin") {
      if (!path(&options->plugin, "a path")) return kExitBadOptions;
    } else if (arg == "--config") {
      std::string file;
      if (!path(&file, "a file")) return kExitBadOptions;
      options->configs.push_back(ConfigItem{file, std::string()});
    } else if (arg == "--device") {
      if (!takeValue()) return kExitBadOptions;
      ConfigItem item;
      if (!DeviceOptionDocument(value, &item.text, error))
        return kExitBadOptions;
      options->configs.push_back(item);
    } else if (arg == "--seconds") {
      if (!takeValue()) return kExitBadOptions;
      if (!ParseSeconds(value, &options->seconds)) {
        *error = "--seconds wants a number of seconds, got '" + value + "'";
        return kExitBadOptions;
      }
    } else if (arg == "--dump") {
      if (!path(&options->dumpDir, "a directory")) return kExitBadOptions;
    } else {
      *error = (arg.empty() || arg[0] != '-' ? "unexpected argument '"
                                             : "unknown option '") +
               arg + "'";
      return kExitBadOptions;
    }
  }
  return kExitOk;
}

std::string UsageText() {
  return
      "usage: quorvane-host [OPTIONS]\n"
      "\n"
      "Loads the quorvane plug-in as a recording server would, configures\n"
      "devices, and shows what the plug-in reports: its registration, device\n"
      "descriptions, log lines, connection and motion status, and a live table\n"
      "of the video and audio frames of every channel.\n"
      "\n"
      "Options:\n"
      "  --plugin PATH     the plug-in library to load (default: libquorvane.so\n"
      "                    in the directory of this program)\n"
      "  --config FILE     send the XML configuration document in FILE\n"
      "                    (repeatable; sent in order, after the plug-in has\n"
      "                    restored its saved configuration, so the document's\n"
      "                    root needs a non-zero Delta attribute to be applied)\n"
      "  --device N=ADDR   configure and enable device N with address ADDR,\n"
      "                    a recording path optionally followed by #a.b.c\n"
      "                    (a devices on the recording, b video and c audio\n"
      "                    channels each), e.g. --device 4=/rec/lobby.ps#1.2.1;\n"
      "                    an empty ADDR (--device 4=) removes device N\n"
      "                    (repeatable, sent in order with --config documents)\n"
      "  --fresh           start without the configuration an earlier run saved\n"
      "                    here: quorvane.xml and its .bak and .pending files\n"
      "                    are moved aside to NAME.old first\n"
      "  --seconds N       play for N seconds from the first frame, then close\n"
      "                    the plug-in and exit; when no frame arrives, give up\n"
      "                    N seconds (at least 5) after the start (default: run\n"
      "                    until Ctrl-C, SIGINT or SIGTERM)\n"
      "  --dump DIR        write each channel's frame payloads to its own file\n"
      "                    in DIR, e.g. DIR/dev001-video0.h264 (created anew on\n"
      "                    each run; DIR is created if missing)\n"
      "  --table MODE      the live table: channel (a row per channel), device\n"
      "                    (a row per device, summing its channels) or off;\n"
      "                    default: channel rows when they fit the terminal,\n"
      "                    else device rows, paged when those do not fit either\n"
      "  --stats FILE      write the run's statistics as JSON to FILE at exit\n"
      "                    (- for standard output; the other output then goes\n"
      "                    to standard error): per channel the frames, fps and\n"
      "                    kbit/s from its first frame to the close, gaps longer\n"
      "                    than three frame intervals (the median step between\n"
      "                    time stamps), lateness p50/p99/max, connection and\n"
      "                    motion changes with their times; the wall times\n"
      "  --stats-csv FILE  write a CSV line per channel every second: frames and\n"
      "                    kbit/s in that second, the largest lateness, totals\n"
      "  --expect-fps N[:TOLERANCE]\n"
      "                    check that every video channel played N frames per\n"
      "                    second, within TOLERANCE frames per second or, as\n"
      "                    T%, percent (default 10%)\n"
      "  --expect-frames N check that every channel received at least N frames\n"
      "  --max-late-ms N   check that no frame came more than N ms late\n"
      "                    (checks cover the video channels the plug-in\n"
      "                    describes as enabled and every channel with frames)\n"
      "  --strict          treat the warnings about the configuration given\n"
      "                    (device numbers outside 1-255, address suffixes that\n"
      "                    are not three numbers, more than 16 channels of a\n"
      "                    kind, documents the plug-in ignores, an unusable\n"
      "                    saved configuration) as errors\n"
      "  --raw             also print the raw text of every document received\n"
      "  --quiet           do not print a line per received message; the frame\n"
      "                    table and the summary remain\n"
      "  --version         print the version and exit\n"
      "  --help            show this text\n"
      "\n"
      "The plug-in keeps its configuration in quorvane.xml in the current\n"
      "directory.  Frame statistics are redrawn once a second on a terminal and\n"
      "printed as plain blocks every 5 seconds otherwise; a summary follows at\n"
      "exit.  \"late ms\" is how much later than the steadiest frame of the\n"
      "current pass the latest frame arrived, against their time stamps (the\n"
      "plug-in stamps each pass from the whole second at which it began, so\n"
      "receipt time minus time stamp has a steady part below one second).\n"
      "Ctrl-C or SIGTERM closes the plug-in and waits for it; a second one\n"
      "ends the program at once.\n"
      "\n"
      "Exit status: 0 on a normal end, 1 when the plug-in cannot be loaded,\n"
      "2 on bad options, unreadable or malformed configuration files, or a\n"
      "warning under --strict, 3 when a check fails or no frame arrived at all.\n";
}

}  // namespace norv
