/*
 * Works out what the plug-in will make of configuration files and puts each departure from a
 * plain, valid setup into a line of text. CheckConfigFile and DeviceFindings parse a document and
 * share DocumentDeviceFindings, which hands each device that has an address to NumberFindings and
 * AddressFindings. Saved files take another path: SavedConfigurationProblem tries the file and
 * then its backup through Restorable, which reads with ReadConfigFile and then parses.
 * MoveSavedConfigurationAside only renames. Nothing is remembered between calls.
 */
#include "config_check.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "abi.h"
#include "documents.h"

namespace norv {

const char kSavedConfiguration[] = "quorvane.xml";
// The order matters: SavedConfigurationProblem takes index 0 as the file and index 1 as its
// backup.
const char* const kSavedConfigurationFiles[3] = {
    "quorvane.xml", "quorvane.xml.bak", "quorvane.xml.pending"};

namespace {

// abi::ChannelId adds 16 to an audio index, so a video index of 16 would get the same ID as audio
// index 0.
constexpr long long kMaxChannelsPerKind = 16;
const char* const kKinds[2] = {"video", "audio"};

// Reads one number of the "%d" conversion at *pos: white space, an optional
// sign and at least one digit.  Values beyond 32 bits are kept as read.
bool ReadScanNumber(const std::string& text, size_t* pos, long long* value) {
  // Works on a copy of the position, so a failed read leaves both *pos and *value as they were.
  size_t i = *pos;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  size_t digits = i;
  long long v = 0;
  // Digits past the cap are consumed but not added, so v stays below 10^12 and cannot overflow.
  // 4294967297 is still kept exactly, which lets AddressFindings see counts beyond 32 bits.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
    if (v < 100000000000LL) v = v * 10 + (text[i] - '0');
  // White space or a sign with no digit after it is not a number.
  if (i == digits) return false;
  *value = negative ? -v : v;
  *pos = i;
  return true;
}

std::string Join(const long long counts[3]) {
  return std::to_string(counts[0]) + "." + std::to_string(counts[1]) + "." +
         std::to_string(counts[2]);
}

// Judges the form of the suffix first, then the device count, then the video and audio counts; one
// address can yield several lines. An address without '#' has the counts 1.1.1 and yields none.
void AddressFindings(int number, const std::string& address,
                     const std::string& where,
                     std::vector<std::string>* out) {
  AddressCounts c = ReadAddressCounts(address);
  std::string device = "device " + std::to_string(number);
  // "#2.4" is reported as read as 1.1.1, and "#2.4.1x" as read as 2.4.1.
  if (c.hasSuffix && !c.exact)
    out->push_back(device + ": the address suffix '#" + c.suffix +
                   "' is not three numbers a.b.c; the plug-in reads it as " +
                   Join(c.counts) + where);
  const long long devices = c.counts[0];
  const std::string noCount =
      " devices asked for, which is no device count (1 to 255); ";
  const std::string asFree =
      "the plug-in makes as many as device numbers are free, up to 255";
  // This line leaves the number out: ReadScanNumber drops digits of very long ones, so the value
  // may not be the one written.
  if (devices > 2147483647LL)
    out->push_back(device + ": a device count beyond 2147483647 asked for, "
                            "which is no device count (1 to 255); " +
                   asFree + where);
  else if (devices > 255)
    out->push_back(device + ": " + std::to_string(devices) +
                   " devices asked for; the plug-in makes at most 255, one "
                   "per free device number" + where);
  else if (devices == 0)
    out->push_back(device + ": 0" + noCount +
                   "the plug-in keeps no device of that recording" + where);
  else if (devices < 0)
    out->push_back(device + ": " + std::to_string(devices) + noCount + asFree +
                   where);
  for (int k = 0; k < 2; k++) {
    // counts[0] is the device count, so kind k sits at k + 1. 0 and 16 pass without a line, 17 and
    // -1 do not.
    long long n = c.counts[k + 1];
    if (n > kMaxChannelsPerKind)
      out->push_back(device + ": " + std::to_string(n) + " " + kKinds[k] +
                     " channels asked for; the plug-in makes at most 16 of "
                     "each kind, because channel IDs stop being distinct "
                     "there" + where);
    else if (n < 0)
      out->push_back(device + ": " + std::to_string(n) + " " + kKinds[k] +
                     " channels asked for, which is no channel count (0 to "
                     "16)" + where);
  }
}

void NumberFindings(int number, const std::string& where,
                    std::vector<std::string>* out) {
  if (number >= 1 && number <= 255) return;
  // 300 & 0xFF is 44, so device 300 collides with device 44; 256 gives 0 and -1 gives 255.
  const int low = number & 0xFF;
  out->push_back("device " + std::to_string(number) +
                 " is outside 1-255: channel IDs keep only the low 8 bits of "
                 "the number, so its channels collide with " +
                 (low == 0 ? std::string("those of any other device whose "
                                         "number is a multiple of 256")
                           : "device " + std::to_string(low) + "'s") +
                 where);
}

// Takes a parsed document so that CheckConfigFile need not parse its text twice. A document
// without an Xarv root gives no findings here.
std::vector<std::string> DocumentDeviceFindings(const TiXmlDocument& doc,
                                                const std::string& where) {
  std::vector<std::string> out;
  const TiXmlElement* root = doc.FirstChildElement("Xarv");
  if (!root) return out;
  for (const TiXmlElement* devices = root->FirstChildElement("Devices");
       devices; devices = devices->NextSiblingElement("Devices")) {
    int id = 0;
    if (devices->QueryIntAttribute("ID", &id) != TIXML_SUCCESS) {
      out.push_back("a Devices element without an ID; the plug-in ignores "
                    "its devices" + where);
      continue;
    }
    // TinyXML reads the attribute as a signed int, hence the cast. The message shows the module's
    // ID in decimal, 4718592 for 0x00480000.
    if (static_cast<uint32_t>(id) != abi::kModuleId) {
      out.push_back("a Devices element with ID " + std::to_string(id) +
                    " is not this module's (" +
                    std::to_string(abi::kModuleId) +
                    "); the plug-in ignores its devices" + where);
      continue;
    }
    for (const TiXmlElement* d = devices->FirstChildElement("Device"); d;
         d = d->NextSiblingElement("Device")) {
      int number = 0;
      const char* address = d->Attribute("ipAddress");
      // A device without an address is changed, not created; an empty one
      // is removed.
      if (d->QueryIntAttribute("Number", &number) != TIXML_SUCCESS ||
          !address || !*address)
        continue;
      NumberFindings(number, where, &out);
      AddressFindings(number, address, where, &out);
    }
  }
  return out;
}

bool FileExists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // Only ENOENT means absent. A file that is there but cannot be opened counts as existing, so
  // Restorable goes on to find a reason instead of treating it as missing.
  if (!f) return errno != ENOENT;
  std::fclose(f);
  return true;
}

std::string InDirectory(const std::string& dir, const std::string& name) {
  return dir.empty() || dir == "." ? name : dir + "/" + name;
}

// Whether the plug-in can restore a configuration from the file at path;
// *reason says why not.  A missing file gives false with an empty reason.
bool Restorable(const std::string& path, std::string* reason) {
  // SavedConfigurationProblem takes an empty reason with a false result to mean "no file", so no
  // earlier text may remain.
  reason->clear();
  if (!FileExists(path)) return false;
  std::string text;
  if (!ReadConfigFile(path, &text, reason)) return false;
  TiXmlDocument doc;
  if (!ParseXml(text, &doc, reason)) {
    *reason = "is not well-formed XML (" + *reason + ")";
    return false;
  }
  if (!doc.FirstChildElement("Xarv")) {
    *reason = "holds no Xarv document";
    return false;
  }
  return true;
}

}  // namespace

bool ReadConfigFile(const std::string& path, std::string* text,
                    std::string* reason) {
  namespace fs = std::filesystem;
  // With an error code the filesystem calls report failure instead of throwing. When status fails,
  // the code goes on to the open below, which supplies the reason.
  std::error_code ec;
  // By its UTF-8 name on every system (on Windows a narrow name would be
  // read in the ANSI code page).
  const fs::path file = fs::u8path(path);
  const fs::file_status status = fs::status(file, ec);
  if (!ec && fs::is_directory(status)) {
    *reason = "is a directory";
    return false;
  }
  // Refused before the open, because opening or reading a pipe or device can block or never end.
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    *reason = "is not a regular file";
    return false;
  }
  const std::string tooLarge = "is larger than " +
                               std::to_string(kMaxConfigFileBytes) +
                               " bytes, more than the plug-in reads";
  uintmax_t size = 0;
  if (!ec && fs::exists(status)) {
    size = fs::file_size(file, ec);
    // On failure file_size returns the largest uintmax_t, which would otherwise be reported as a
    // file that is too large.
    if (ec) size = 0;
  }
  if (size > kMaxConfigFileBytes) {
    *reason = tooLarge;
    return false;
  }
  // Cleared so that an error left by an earlier call is not given as the reason for this one.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *reason = std::string("cannot be read (") +
              (errno != 0 ? std::strerror(errno) : "unknown reason") + ")";
    return false;
  }
  // The text takes the file's size: room for what the file held a moment
  // ago, grown piece by piece should it have grown meanwhile, and never
  // more than the limit and one byte.
  std::string read;
  read.reserve(static_cast<size_t>(size));
  char piece[64 * 1024];
  while (read.size() <= kMaxConfigFileBytes) {
    // The one byte past the limit is what shows that a file is too large: reading stops at
    // 16777217 bytes, however much more there is.
    const size_t want = std::min<size_t>(
        sizeof piece, static_cast<size_t>(kMaxConfigFileBytes) + 1 - read.size());
    in.read(piece, static_cast<std::streamsize>(want));
    // A short last piece sets the stream's fail state but still delivers gcount bytes, so they are
    // appended before the stream is tested.
    read.append(piece, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  // Reaching the end of the file sets eof and fail, not bad, so a normal finish passes here.
  if (in.bad()) {
    *reason = "cannot be read (read error)";
    return false;
  }
  if (read.size() > kMaxConfigFileBytes) {
    *reason = tooLarge;
    return false;
  }
  read.shrink_to_fit();
  *text = std::move(read);
  return true;
}

// Scans from left to right and stops at the first mismatch. "#8.2.1" gives 8, 2, 1; "#8.2" leaves
// numbersRead at 2 and the counts at their default of 1.
AddressCounts ReadAddressCounts(const std::string& address) {
  AddressCounts c;
  size_t hash = address.find('#');
  if (hash == std::string::npos) return c;
  c.hasSuffix = true;
  c.suffix = address.substr(hash + 1);
  long long read[3];
  size_t pos = 0;
  for (int k = 0; k < 3; k++) {
    if (k > 0) {
      if (pos >= c.suffix.size() || c.suffix[pos] != '.') break;
      pos++;
    }
    if (!ReadScanNumber(c.suffix, &pos, &read[k])) break;
    c.numbersRead = k + 1;
  }
  if (c.numbersRead < 3) return c;
  // Copied only now, because the entries of read are not set until their number has been scanned.
  for (int k = 0; k < 3; k++) c.counts[k] = read[k];
  // The scan skips white space before a number, so the end position alone would let "# 2.4.1" pass
  // as exact; the character test catches it. Signs are allowed, so "+2.4.1" is exact.
  c.exact = pos == c.suffix.size() &&
            c.suffix.find_first_not_of("0123456789.+-") == std::string::npos;
  return c;
}

std::vector<std::string> DeviceFindings(const std::string& document,
                                        const std::string& where) {
  TiXmlDocument doc;
  std::string reason;
  // Text that does not parse gives no findings here; CheckConfigFile is the function that reports
  // it.
  if (!ParseXml(document, &doc, &reason)) return {};
  return DocumentDeviceFindings(doc, where);
}

bool CheckConfigFile(const std::string& name, const std::string& text,
                     std::string* error, std::vector<std::string>* findings) {
  TiXmlDocument doc;
  std::string reason;
  if (!ParseXml(text, &doc, &reason)) {
    *error = name + " is not well-formed XML (" + reason + ")";
    return false;
  }
  // Documents are sent after the plug-in's first pass, so only a root with
  // a non-zero Delta is applied.
  const TiXmlElement* root = doc.FirstChildElement("Xarv");
  int delta = 0;
  if (!root)
    findings->push_back(name + " holds no Xarv element; the plug-in ignores "
                               "it");
  else if (root->QueryIntAttribute("Delta", &delta) != TIXML_SUCCESS ||
           delta == 0)
    findings->push_back("the root of " + name +
                        " has no non-zero Delta; the plug-in ignores it");
  // Devices are examined even when the root has no usable Delta, so one check shows both kinds of
  // finding.
  std::vector<std::string> devices =
      DocumentDeviceFindings(doc, " (in " + name + ")");
  findings->insert(findings->end(), devices.begin(), devices.end());
  return true;
}

std::string SavedConfigurationProblem(const std::string& dir) {
  // The plug-in reads the file, else its backup, and uses the first that
  // parses; a backup that takes over replaces the file.
  std::string file = InDirectory(dir, kSavedConfigurationFiles[0]);
  std::string backup = InDirectory(dir, kSavedConfigurationFiles[1]);
  std::string fileReason, backupReason;
  if (Restorable(file, &fileReason)) return "";
  bool backupGood = Restorable(backup, &backupReason);
  if (fileReason.empty()) {  // no file: a good backup is the normal recovery
    // Silent when the backup is good or absent as well. What remains is a backup that exists but
    // cannot be used.
    if (backupGood || backupReason.empty()) return "";
    return std::string(kSavedConfigurationFiles[1]) + " " + backupReason +
           "; the plug-in starts without a saved configuration";
  }
  // From here on the file exists but is unusable. A bad backup's own reason is not mentioned,
  // since the outcome is the same as with no backup.
  std::string line = std::string(kSavedConfiguration) + " " + fileReason;
  if (backupGood)
    return line + "; the plug-in restores " + kSavedConfigurationFiles[1] +
           " instead";
  return line + "; the plug-in starts without a saved configuration and "
                "replaces the file";
}

bool MoveSavedConfigurationAside(const std::string& dir,
                                 std::vector<std::string>* moved,
                                 std::string* error) {
  // The files of one run are a set and share one suffix, the first of
  // ".old", ".old.1", ".old.2", ... that none of them has yet, so that no
  // earlier set is ever overwritten.
  std::string suffix = ".old";
  // k is the number of the next suffix to try: ".old" is tested first, then ".old.1", then
  // ".old.2".
  for (int k = 1;; k++) {
    bool taken = false;
    // One taken name rules the suffix out for the whole set: if only quorvane.xml.bak.old exists,
    // all the files get ".old.1".
    for (const char* name : kSavedConfigurationFiles)
      taken = taken || FileExists(InDirectory(dir, name) + suffix);
    if (!taken) break;
    suffix = ".old." + std::to_string(k);
  }
  for (const char* name : kSavedConfigurationFiles) {
    std::string from = InDirectory(dir, name);
    if (!FileExists(from)) continue;
    std::string to = from + suffix;
    // Files renamed before a failure stay renamed and are already listed in *moved.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      *error = "cannot move " + from + " aside: " + std::strerror(errno);
      return false;
    }
    moved->push_back(std::string(name) + " moved aside to " + name + suffix);
  }
  return true;
}

}  // namespace norv
