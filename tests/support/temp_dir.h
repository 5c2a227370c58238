// Temporary directories for tests, made with the standard library so that
// the same tests build for every system.
//
// Threading: a TempDir that enters its directory changes the process's
// current directory; make and destroy such one from one thread while no
// other thread depends on the current directory.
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

// A directory made by MakeTempDir for the object's lifetime.  `path` is
// empty when none could be made.  The destructor returns to the previous
// current directory if Enter made this one current, then removes the
// directory with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Makes the directory the process's current directory (the plug-in keeps
  // its configuration file there).  False when there is no directory or
  // it cannot be entered.
  bool Enter();

  const std::string path;

 private:
  std::string previous_;  // the current directory before Enter, or empty
};

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_TEMP_DIR_H_
