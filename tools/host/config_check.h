// Checks of the configuration before a run: the documents the host is
// about to send, and the saved configuration the plug-in is about to read
// back from its working directory.  Every finding is one line of text
// without the program's name; the caller prints it as a warning (or, under
// --strict, as an error).
//
// Pure functions of their arguments, except the two that name a directory:
// they read or rename the files there.
#ifndef QUORVANE_TOOLS_HOST_CONFIG_CHECK_H_
#define QUORVANE_TOOLS_HOST_CONFIG_CHECK_H_

#include <string>
#include <vector>

namespace norv {

// The name of the plug-in's configuration file in its working directory,
// and the companions its crash-safe save leaves beside it.
extern const char kSavedConfiguration[];
extern const char* const kSavedConfigurationFiles[3];  // file, .bak, .pending

// The largest configuration document the plug-in reads or accepts.
constexpr unsigned long long kMaxConfigFileBytes = 16ull << 20;

// Reads a configuration file whole, as the plug-in would: only a regular
// file of at most kMaxConfigFileBytes, and never more bytes than that and
// one.  Returns false with a reason to follow the file's name ("is a
// directory", "is not a regular file", "is larger than ...", "cannot be
// read (...)").
bool ReadConfigFile(const std::string& path, std::string* text,
                    std::string* reason);

// How the plug-in reads the counts after the '#' of an address text
// (path#a.b.c): three decimal numbers joined by dots, each optionally after
// white space and with a sign, anything after the third ignored; when fewer
// than three are read, all three counts are 1.
struct AddressCounts {
  bool hasSuffix = false;  // the text holds a '#'
  std::string suffix;      // what follows the first '#'
  int numbersRead = 0;     // 0 to 3
  bool exact = false;      // the suffix is three numbers and nothing else
  long long counts[3] = {1, 1, 1};  // devices, video and audio channels
};
AddressCounts ReadAddressCounts(const std::string& address);

// Findings about the devices one configuration document configures: a
// Devices element that is not this module's, a device number outside 1 to
// 255 (its channel IDs keep only the low eight bits and so collide with
// another device's), an address suffix that is not three numbers, a device
// count outside 1 to 255 and channel counts outside 0 to 16.  where is added to
// each line (e.g. " (in cams.xml)"; may be empty).
std::vector<std::string> DeviceFindings(const std::string& document,
                                        const std::string& where);

// Checks a --config file's text.  Returns false with a one-line reason
// when it is not well-formed XML; otherwise true, with findings about a
// root the plug-in would ignore and about its devices added to *findings.
bool CheckConfigFile(const std::string& name, const std::string& text,
                     std::string* error, std::vector<std::string>* findings);

// A line about the saved configuration in dir that the plug-in cannot use
// (not well-formed, not readable, or holding no configuration), saying what
// the plug-in does instead; "" when it is fine or absent.
std::string SavedConfigurationProblem(const std::string& dir);

// Moves the saved configuration files in dir aside: each one present gets
// the same suffix appended to its name, the first of ".old", ".old.1",
// ".old.2", ... that no file of the set has yet; earlier sets stay.
// Adds a line per file moved to *moved.  Returns false with *error when a
// file cannot be moved.
bool MoveSavedConfigurationAside(const std::string& dir,
                                 std::vector<std::string>* moved,
                                 std::string* error);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_CONFIG_CHECK_H_
