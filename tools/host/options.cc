/*
 * Turns the command line into a HostOptions, or into one line saying what is wrong with it.
 * ParseOptions makes an OptionReader for each argument, which splits off an inline value;
 * ReadOption then looks the name up in the flag table, the path table and last the chain of
 * special cases. The reader shares the loop's index, so an option that takes the next argument as
 * its value also moves the loop past it. Each failing step sets the shared error string and
 * returns false, which ends the parse. A --device value is turned into an XML document on the spot
 * and queued with the --config files, so both keep their order.
 */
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
  // A lone sign has no digits and is no number.
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Checked after each digit, so v cannot overflow however long the text is. The limit is one
    // above INT_MAX to let the digits of -2147483648 through; the range check after the sign is
    // applied then refuses a positive 2147483648.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (text[0] == '-') v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Parses an unsigned decimal count. Fifteen digits at most keep the value below 10^15, well inside
// int64_t, so the loop needs no overflow check. Leading zeros count towards the fifteen, and a
// sign is refused like any other non-digit.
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

// Parses a finite number of seconds from 0 to 1e9. Negative values must be refused because
// HostOptions uses a negative seconds to mean "run until a signal".
bool ParseSeconds(const std::string& text, double* value) {
  if (text.empty()) return false;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Comparing end with the full size refuses trailing text such as "5s", and also a zero byte
  // inside the text, where strtod stops early. The isfinite test is for "inf" and "nan", which
  // strtod accepts; a NaN would pass both range comparisons.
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
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, are not negative
  // and taken for control characters below.
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters become character references: an XML parser turns a literal tab or
        // newline in an attribute value into a space, but keeps one written as a reference. The
        // longest result, such as "&#x1F;", is six characters and a terminator, which fits buf.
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
  // Splits at the first '=', so the address may hold more of them: "4=/rec/a=b.ps" is device 4
  // with address /rec/a=b.ps.
  size_t eq = value.find('=');
  if (eq == std::string::npos) {
    *error = "--device wants NUMBER=ADDRESS, got '" + value + "'";
    return false;
  }
  int number = 0;
  // Any int is accepted here, zero and negative ones included; this function sets no range for
  // device numbers.
  if (!ParseInt32(value.substr(0, eq), &number)) {
    *error = "--device: '" + value.substr(0, eq) +
             "' is not a device number";
    return false;
  }
  std::string address = value.substr(eq + 1);
  // XmlEscape would write a zero byte as a reference to character 0, which XML does not allow.
  if (address.find('\0') != std::string::npos) {
    *error = "--device: the address holds a zero byte";
    return false;
  }
  // The number is printed from its parsed value, so "+04" comes out as 4. The address is the only
  // free text in the document and has to go through XmlEscape, or a quote in it would end the
  // attribute.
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

namespace {

// One command-line argument being read: the option's name, and its value,
// given inline (--name=value) or taken from the argument after it.
struct OptionReader {
  // Splits "--name=value" at the first '=', so "--device=4=/a.ps" gives the name --device and the
  // value 4=/a.ps. Only arguments that begin with "--" are split: "-h=x" stays whole and matches
  // no option. The value must be copied out before arg is cut short.
  OptionReader(const std::vector<std::string>& all, size_t* at,
               std::string* errorText)
      : args(all), i(at), error(errorText), arg(all[*at]) {
    if (arg.compare(0, 2, "--") == 0) {
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
  }

  // Sets *target; refuses a value.
  bool Flag(bool* target) {
    // Without this, "--raw=0" would switch raw on and drop the 0 silently.
    if (inlineValue) return Refuse(arg + " takes no value");
    *target = true;
    return true;
  }
  // The value given inline, else the next argument, which is then used up.
  bool TakeValue() {
    // An inline value counts even when empty, so "--plugin=" does not swallow the next argument.
    if (inlineValue) return true;
    if (*i + 1 >= args.size()) return Refuse(arg + " needs a value");
    // Moves the caller's loop index on to the value, so that ParseOptions does not read it as an
    // option. The argument is taken whatever it looks like: "--plugin --raw" makes "--raw" the
    // path. Call this once per option, since a second call would use up another argument.
    value = args[++*i];
    return true;
  }
  // Reads a count into *target, which stays unchanged on failure. The words in what complete the
  // message, as in "--max-gap-ms wants a number of milliseconds, got 'x'".
  bool Count(int64_t* target, const char* what) {
    if (!TakeValue()) return false;
    if (!ParseCount(value, target))
      return Refuse(arg + " wants " + what + ", got '" + value + "'");
    return true;
  }
  // A value that must not be empty.
  bool Path(std::string* target, const char* what) {
    if (!TakeValue()) return false;
    // Catches both "--dump=" and an empty separate argument; an empty string in HostOptions means
    // the option was not given.
    if (value.empty()) return Refuse(arg + " needs " + what);
    *target = value;
    return true;
  }
  // Sets *error; returns false.
  bool Refuse(const std::string& text) {
    *error = text;
    return false;
  }

  // A reference to the caller's vector, as i and error point to the caller's variables: a reader
  // must not outlive the loop step that made it.
  const std::vector<std::string>& args;
  size_t* i;  // the argument being read
  std::string* error;
  // The option's name without any inline value; the whole argument when nothing was split off.
  std::string arg;
  std::string value;
  // Tells "--name=" from "--name", which an empty value alone could not.
  bool inlineValue = false;
};

// Options that take no value.
const struct {
  const char* name;
  // A pointer to the member to set, so a new plain flag needs only its HostOptions field, a row
  // here and its help text.
  bool HostOptions::*target;
} kFlagOptions[] = {
    {"--help", &HostOptions::help},     {"-h", &HostOptions::help},
    {"--version", &HostOptions::version}, {"--strict", &HostOptions::strict},
    {"--fresh", &HostOptions::fresh},   {"--raw", &HostOptions::raw},
    {"--quiet", &HostOptions::quiet},
    {"--allow-missing", &HostOptions::allowMissing},
};

// Options whose value, not empty, is kept as it is.
const struct {
  const char* name;
  std::string HostOptions::*target;
  // Completes the message "--dump needs ..." for an empty value.
  const char* what;
} kPathOptions[] = {
    {"--stats", &HostOptions::statsPath, "a file, or - for standard output"},
    {"--plugin", &HostOptions::plugin, "a path"},
    {"--dump", &HostOptions::dumpDir, "a directory"},
};

// Reads the value of --table. TableMode::kAuto has no spelling here: it is what HostOptions starts
// with and stays in force only when --table is not given.
bool ReadTableMode(OptionReader* r, TableMode* mode) {
  if (!r->TakeValue()) return false;
  const std::string& value = r->value;
  if (value == "channel") {
    *mode = TableMode::kChannel;
  } else if (value == "device") {
    *mode = TableMode::kDevice;
  } else if (value == "off") {
    *mode = TableMode::kOff;
  } else {
    return r->Refuse("--table wants channel, device or off, got '" + value +
                     "'");
  }
  return true;
}

// The options that read their value in a way of their own.
bool ReadOtherOption(OptionReader* r, HostOptions* options) {
  const std::string& arg = r->arg;
  if (arg == "--stats-csv") {
    if (!r->Path(&options->statsCsvPath, "a file")) return false;
    // Path has already stored the "-" by now, which does no harm because the refusal ends the
    // parse. Unlike --stats, this option has no standard output form.
    if (r->value == "-") return r->Refuse("--stats-csv needs a file");
  } else if (arg == "--expect-fps") {
    return r->TakeValue() &&
           ParseFpsExpectation(r->value, &options->expect, r->error);
  } else if (arg == "--expect-frames") {
    return r->Count(&options->expect.frames, "a number of frames");
  } else if (arg == "--max-late-ms") {
    return r->Count(&options->expect.maxLateMs, "a number of milliseconds");
  } else if (arg == "--max-gap-ms") {
    return r->Count(&options->expect.maxGapMs, "a number of milliseconds");
  } else if (arg == "--table") {
    return ReadTableMode(r, &options->table);
  } else if (arg == "--config") {
    std::string file;
    if (!r->Path(&file, "a file")) return false;
    // Path has refused an empty name, so file is not empty, which is what marks this item as a
    // file to read rather than a finished document.
    options->configs.push_back(ConfigItem{file, std::string()});
  } else if (arg == "--device") {
    if (!r->TakeValue()) return false;
    // The item's file stays empty, marking it as a document in text. It is queued only once the
    // document is built, so a bad value adds nothing to configs.
    ConfigItem item;
    if (!DeviceOptionDocument(r->value, &item.text, r->error)) return false;
    options->configs.push_back(item);
  } else if (arg == "--seconds") {
    if (!r->TakeValue()) return false;
    if (!ParseSeconds(r->value, &options->seconds))
      return r->Refuse("--seconds wants a number of seconds, got '" +
                       r->value + "'");
  } else {
    // An argument without a leading dash, or an empty one, is called unexpected; the rest are
    // unknown options. So "lobby.ps" gives "unexpected argument 'lobby.ps'" and "--foo=1" gives
    // "unknown option '--foo'", without its value.
    return r->Refuse((arg.empty() || arg[0] != '-' ? "unexpected argument '"
                                                   : "unknown option '") +
                     arg + "'");
  }
  return true;
}

// Finds the option by its exact name, with no abbreviations. A match in either table returns at
// once, even when the value is refused, so the error set there is not replaced by "unknown option"
// from ReadOtherOption.
bool ReadOption(OptionReader* r, HostOptions* options) {
  for (const auto& f : kFlagOptions)
    if (r->arg == f.name) return r->Flag(&(options->*f.target));
  for (const auto& p : kPathOptions)
    if (r->arg == p.name) return r->Path(&(options->*p.target), p.what);
  return ReadOtherOption(r, options);
}

}  // namespace

// Reads the arguments from left to right and stops at the first bad one; *options then keeps what
// the earlier ones set. It is not reset here either, so callers pass a fresh HostOptions. A
// repeated option overwrites its earlier value, except --config and --device, which add up. --help
// does not end the parse: a bad argument after it still gives kExitBadOptions.
int ParseOptions(const std::vector<std::string>& args, HostOptions* options,
                 std::string* error) {
  for (size_t i = 0; i < args.size(); i++) {
    // A new reader for each argument, so that no value or inline mark carries over. It may advance
    // i, which the loop's own i++ then steps past.
    OptionReader reader(args, &i, error);
    if (!ReadOption(&reader, options)) return kExitBadOptions;
  }
  return kExitOk;
}

// One long literal joined from adjacent strings, so each line needs its own \n or it runs into the
// next. Nothing ties the text to the parser: a change to the option tables, to ReadOtherOption or
// to the kExit constants has to be repeated here by hand.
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
      "                    time stamps) with when each of the first 100\n"
      "                    began, lateness p50/p99/max, the first 100\n"
      "                    connection and motion changes with their times\n"
      "                    and a count of the others; the wall times\n"
      "  --stats-csv FILE  write a CSV line per channel every second: frames and\n"
      "                    kbit/s in that second, the largest lateness, totals\n"
      "  --expect-fps N[:TOLERANCE]\n"
      "                    check that every video channel played N frames per\n"
      "                    second, within TOLERANCE frames per second or, as\n"
      "                    T%, percent (default 10%)\n"
      "  --expect-frames N check that every channel received at least N frames\n"
      "  --max-late-ms N   check that no frame came more than N ms late\n"
      "  --max-gap-ms N    check that no video channel had a gap (more than\n"
      "                    three frame intervals without a frame) longer than\n"
      "                    N ms\n"
      "                    (checks cover the video channels the plug-in\n"
      "                    describes as enabled and every channel with frames)\n"
      "  --allow-missing   let a configured device whose recording never opened\n"
      "                    pass; the summary still lists it as never opened,\n"
      "                    with the plug-in's reason\n"
      "  --strict          treat the warnings about the configuration given\n"
      "                    (device numbers outside 1-255, address suffixes that\n"
      "                    are not three numbers, more than 16 channels of a\n"
      "                    kind, documents the plug-in ignores, an unusable\n"
      "                    saved configuration) as errors\n"
      "  --raw             also print the raw text of every document received\n"
      "  --quiet           do not print a line per received message; the frame\n"
      "                    table, the summary and the plug-in's errors and\n"
      "                    warnings remain\n"
      "  --version         print the version and exit\n"
      "  --help            show this text\n"
      "\n"
      "The plug-in keeps its configuration in quorvane.xml in the current\n"
      "directory.  Frame statistics are redrawn once a second on a terminal and\n"
      "printed as plain blocks every 5 seconds otherwise; a summary follows at\n"
      "exit, with every configured device: its channels' frames, or whether it\n"
      "opened and, if it never did, why.  Condition, connection and motion\n"
      "lines end with their time from the start of the run, such as\n"
      "\"(at 5.100 s)\".  \"late ms\" is how much later than the steadiest frame of the\n"
      "current pass the latest frame arrived, against their time stamps (the\n"
      "plug-in stamps each pass from the whole second at which it began, so\n"
      "receipt time minus time stamp has a steady part below one second).\n"
      "Ctrl-C or SIGTERM closes the plug-in and waits for it; a second one\n"
      "ends the program at once.\n"
      "\n"
      "Exit status: 0 on a normal end, 1 when the plug-in cannot be loaded,\n"
      "2 on bad options, unreadable or malformed configuration files, or a\n"
      "warning under --strict, 3 when a check fails, no frame arrived at all,\n"
      "or a device the plug-in describes never opened its recording (unless\n"
      "--allow-missing).\n";
}

}  // namespace norv
