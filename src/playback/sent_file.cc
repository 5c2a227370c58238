// The gathering of the record's lines.  The writer itself (its thread,
// its files) is still to come: for now the lines stay in memory.
#include "playback/sent_file.h"

#include <boost/thread/locks.hpp>

namespace norv {

void CSentFile::Start(const std::string& folder) { (void)folder; }

void CSentFile::Stop() {}

void CSentFile::Append(const std::string& lines) {
  boost::lock_guard<boost::mutex> guard(lock);
  pending += lines;
}

std::string CSentFile::ForTestTakeLines() {
  boost::lock_guard<boost::mutex> guard(lock);
  std::string lines;
  lines.swap(pending);
  return lines;
}

}  // namespace norv
