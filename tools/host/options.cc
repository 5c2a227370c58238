#include "options.h"

#include <cerrno>
#include <climits>
#include <cmath>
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
    if (arg == "--help" || arg == "-h") {
      if (!flag(&options->help)) return kExitBadOptions;
    } else if (arg == "--raw") {
      if (!flag(&options->raw)) return kExitBadOptions;
    } else if (arg == "--quiet") {
      if (!flag(&options->quiet)) return kExitBadOptions;
    } else if (arg == "--plugin") {
      if (!takeValue()) return kExitBadOptions;
      if (value.empty()) {
        *error = "--plugin needs a path";
        return kExitBadOptions;
      }
      options->plugin = value;
    } else if (arg == "--config") {
      if (!takeValue()) return kExitBadOptions;
      if (value.empty()) {
        *error = "--config needs a file";
        return kExitBadOptions;
      }
      options->configs.push_back(ConfigItem{value, std::string()});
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
      if (!takeValue()) return kExitBadOptions;
      if (value.empty()) {
        *error = "--dump needs a directory";
        return kExitBadOptions;
      }
      options->dumpDir = value;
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
      "  --seconds N       close the plug-in and exit after N seconds (default:\n"
      "                    run until Ctrl-C, SIGINT or SIGTERM)\n"
      "  --dump DIR        write each channel's frame payloads to its own file\n"
      "                    in DIR, e.g. DIR/dev001-video0.h264 (created anew on\n"
      "                    each run; DIR is created if missing)\n"
      "  --raw             also print the raw text of every document received\n"
      "  --quiet           do not print a line per received message; the frame\n"
      "                    table and the summary remain\n"
      "  --help            show this text\n"
      "\n"
      "The plug-in keeps its configuration in quorvane.xml in the current\n"
      "directory.  Frame statistics are redrawn once a second on a terminal and\n"
      "printed as plain blocks every 5 seconds otherwise; a summary follows at\n"
      "exit.  \"late ms\" is how much later than the steadiest frame of the\n"
      "current pass the latest frame arrived, against their time stamps (the\n"
      "plug-in stamps each pass from the whole second at which it began, so\n"
      "receipt time minus time stamp has a steady part below one second).\n"
      "\n"
      "Exit status: 0 on a normal end, 1 when the plug-in cannot be loaded,\n"
      "2 on bad options or unreadable configuration files.\n";
}

}  // namespace norv
