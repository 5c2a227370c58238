/*
 * On a terminal, output follows one cycle under the lock: erase the table, print or replace,
 * redraw, flush.
 */
#include "console.h"

#include <algorithm>

namespace norv {

void Console::EraseTableLocked() {
  // Cursor up to the table's first line, then clear to the end of screen.
  if (tableLines_ > 0) std::fprintf(out_, "\x1b[%dA\x1b[J", tableLines_);
  tableLines_ = 0;
}

void Console::DrawTableLocked() {
  std::fputs(table_.c_str(), out_);
  // Counts line ends, so "a\nb\n" gives 2, the rows the next erase moves the cursor up.
  tableLines_ = static_cast<int>(std::count(table_.begin(), table_.end(), '\n'));
}

void Console::Line(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (terminal_) EraseTableLocked();
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  if (terminal_) DrawTableLocked();
  std::fflush(out_);
}

void Console::Table(const std::string& table) {
  std::lock_guard<std::mutex> hold(lock_);
  if (terminal_) {
    EraseTableLocked();
    table_ = table;
    DrawTableLocked();
  } else {
    std::fputs(table.c_str(), out_);
  }
  std::fflush(out_);
}

void Console::ReleaseTable() {
  std::lock_guard<std::mutex> hold(lock_);
  // Forgetting both text and row count makes the next erase do nothing, which leaves the old table
  // on screen.
  table_.clear();
  tableLines_ = 0;
}

}  // namespace norv
