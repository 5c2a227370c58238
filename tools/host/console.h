// Output of the test host: message lines and the frame table on one stream.
// On a terminal the table stays at the bottom and is redrawn in place with
// ANSI cursor movement; message lines appear above it.  Elsewhere (a pipe or
// a file) every table is printed as a plain block.
//
// Threading: every member may be called from any thread; one lock
// serialises the output.
#ifndef QUORVANE_TOOLS_HOST_CONSOLE_H_
#define QUORVANE_TOOLS_HOST_CONSOLE_H_

#include <cstdio>
#include <mutex>
#include <string>

namespace norv {

class Console {
 public:
  Console(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  bool terminal() const { return terminal_; }

  // Prints one line (a line end is added).
  void Line(const std::string& text);

  // Shows the table text (lines ending in '\n'): redrawn in place on a
  // terminal, printed as a block otherwise.
  void Table(const std::string& table);

  // Leaves the current table where it is; later output goes below it.
  void ReleaseTable();

 private:
  void EraseTableLocked();
  void DrawTableLocked();

  std::mutex lock_;
  FILE* out_;
  bool terminal_;
  std::string table_;  // on a terminal: the table now on screen
  int tableLines_ = 0;
};

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_CONSOLE_H_
