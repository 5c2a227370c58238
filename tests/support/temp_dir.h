// Temporary directories for tests, made with the standard library so that
// the same tests build for every system.
#ifndef QUORVANE_TESTS_SUPPORT_TEMP_DIR_H_
#define QUORVANE_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace norv {
namespace test {

// A new, empty directory under the system's temporary folder whose name
// starts with `prefix`, as a path with '/' separators; empty when none
// could be made.
std::string MakeTempDir(const std::string& prefix);

// Removes a directory made by MakeTempDir and everything in it; an empty
// path is ignored.
void RemoveTempDir(const std::string& dir);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_TEMP_DIR_H_
