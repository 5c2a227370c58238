/*
 * Collects the names a library file exports and, for a PE file, the libraries it imports. A file
 * that starts with "MZ" is read into memory and its tables are walked directly; any other goes to
 * nm, whose listing is parsed. The PE readers return 0 past the end of the file, and the walks
 * take 0 as missing or finished, so a truncated file ends them early. Callers check readable
 * first, since empty sets alone don't tell failure from absence.
 */
#include "library_symbols.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace norv {
namespace test {

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian fields of a PE file; 0 past the end.
uint32_t U16(const Bytes& b, uint64_t at) {
  return at + 2 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 : 0;
}
uint32_t U32(const Bytes& b, uint64_t at) {
  return at + 4 <= b.size() ? U16(b, at) | U16(b, at + 2) << 16 : 0;
}

// A PE32+ image's sections, to turn relative addresses into file offsets.
struct PeImage {
  // Only a reference, so the buffer must outlive the image.
  const Bytes& bytes;
  uint64_t sections = 0;
  uint32_t sectionCount = 0;
  uint64_t directories = 0;

  explicit PeImage(const Bytes& b) : bytes(b) {}

  // Has to succeed before the other methods are used. With the signature at 0x80, the optional
  // header starts at 0x98 and the directories at 0x108; an optional header of 0xF0 bytes puts the
  // section table at 0x188.
  bool Parse() {
    if (U16(bytes, 0) != 0x5A4D) return false;  // "MZ"
    const uint32_t pe = U32(bytes, 0x3C);
    if (U32(bytes, pe) != 0x00004550) return false;  // "PE\0\0"
    const uint64_t coff = pe + 4;
    sectionCount = U16(bytes, coff + 2);
    const uint64_t optional = coff + 20;
    if (U16(bytes, optional) != 0x20B) return false;  // PE32+
    directories = optional + 112;
    sections = optional + U16(bytes, coff + 16);
    return true;
  }

  // File offset of a relative virtual address, or 0.
  uint64_t Offset(uint32_t rva) const {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const uint64_t s = sections + 40ull * i;
      const uint32_t address = U32(bytes, s + 12);
      // Either size can be the larger: the file size is padded, the memory size may include a
      // zero-filled tail. With address 0x1000 and file position 0x400, 0x1234 maps to 0x634.
      const uint32_t size = std::max(U32(bytes, s + 8), U32(bytes, s + 16));
      if (rva >= address && rva < address + size) {
        return uint64_t(rva - address) + U32(bytes, s + 20);
      }
    }
    return 0;
  }

  std::string String(uint32_t rva) const {
    std::string text;
    for (uint64_t at = Offset(rva); at != 0 && at < bytes.size() && bytes[at];
         ++at) {
      text.push_back(static_cast<char>(bytes[at]));
    }
    return text;
  }

  uint32_t Directory(int index) const { return U32(bytes, directories + 8 * index); }
};

LibrarySymbols ReadPe(const Bytes& bytes) {
  LibrarySymbols symbols;
  PeImage image(bytes);
  if (!image.Parse()) return symbols;
  symbols.readable = true;
  const uint64_t exports = image.Offset(image.Directory(0));
  if (exports != 0) {
    const uint32_t names = U32(bytes, exports + 24);
    const uint64_t table = image.Offset(U32(bytes, exports + 32));
    // Walks names only, so a function exported by ordinal alone is not listed.
    for (uint32_t i = 0; i < names && table != 0; ++i) {
      symbols.functions.insert(image.String(U32(bytes, table + 4ull * i)));
    }
  }
  uint64_t import = image.Offset(image.Directory(1));
  // Descriptors are 20 bytes long, and one without a name ends the list.
  for (; import != 0 && U32(bytes, import + 12) != 0; import += 20) {
    std::string name = image.String(U32(bytes, import + 12));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    symbols.importedLibraries.insert(name);
  }
  return symbols;
}

LibrarySymbols ReadElf(const std::string& path) {
  LibrarySymbols symbols;
  const TempDir dir("symbols-");
  const std::string listing = dir.path + "/nm.txt";
  const int status = platform::RunProgram(
      {"nm", "-D", "--defined-only", path}, std::string(), listing);
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    // "0000000000001139 T Load" yields a function; any kind but T, such as W or D, goes to others.
    if (name.empty()) continue;
    (kind == "T" ? symbols.functions : symbols.others).insert(name);
  }
  symbols.readable = status == 0;
  return symbols;
}

}  // namespace

// A file that cannot be opened gives no bytes, so it goes to nm, which fails and leaves readable
// false.
LibrarySymbols ReadLibrarySymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    return ReadPe(bytes);
  }
  return ReadElf(path);
}

}  // namespace test
}  // namespace norv
