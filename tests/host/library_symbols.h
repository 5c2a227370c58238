// What a built plug-in library exports and imports, read from the file
// itself: the export and import tables of a Windows PE file, or nm's view
// of an ELF shared object.
#ifndef QUORVANE_TESTS_HOST_LIBRARY_SYMBOLS_H_
#define QUORVANE_TESTS_HOST_LIBRARY_SYMBOLS_H_

#include <set>
#include <string>

namespace norv {
namespace test {

struct LibrarySymbols {
  bool readable = false;
  std::set<std::string> functions;   // exported functions
  std::set<std::string> others;      // other exported symbols
  std::set<std::string> importedLibraries;  // PE only, upper case
};

LibrarySymbols ReadLibrarySymbols(const std::string& path);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_HOST_LIBRARY_SYMBOLS_H_
