// Writes the recording that the console test plays: two video streams of
// 10 frames a second for 20 seconds.  Usage: host_tool_two_streams PATH
#include <cstdio>
#include <vector>

#include "support/test_recording.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_tool_two_streams PATH\n");
    return 2;
  }
  using norv::test::Rec;
  std::vector<norv::test::TestRecord> records;
  for (int i = 0; i < 200; ++i) {
    records.push_back(Rec(0, 10, 0, i / 10, (i % 10) * 100, 7, 500));
    records.push_back(Rec(1, 10, 0, i / 10, (i % 10) * 100, 9, 100));
  }
  return norv::test::WriteRecording(
             argv[1],
             {norv::test::VideoStream(0, 4, 0, "wide"),
              norv::test::VideoStream(1, 4, 1, "narrow")},
             records) == 0
             ? 0
             : 1;
}
