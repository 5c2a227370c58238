// The receiver under the load the plug-in puts on it: frames of many
// channels from many threads at once, with documents in between.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi.h"
#include "console.h"
#include "receiver.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

// Loads one Receiver from nine threads at once and compares its totals with a calculation done
// without threads. Eight senders build frame requests through SendFrame, each on a channel id of
// its own but with the same payload sequence, so one expected byte count and one expected dump fit
// them all. A ninth thread feeds status documents and reads snapshots meanwhile. Joining the
// threads, closing the dumps and reading the files must follow in that order.
constexpr int kThreads = 8;
constexpr int kFrames = 500;

// The request holds just a pointer to the data, and the sender refills the same vector for its
// next frame, so Handle must be finished with the bytes when it returns. A failed assertion leaves
// this function only; the sending loop goes on.
void SendFrame(Receiver* receiver, uint32_t type, uint32_t format,
               uint32_t source, const void* data, uint32_t length) {
  alignas(8) unsigned char r[abi::kRequestSize] = {};
  abi::WriteU32(r, abi::kReqSize, abi::kRequestSize);
  abi::WriteU32(r, abi::kReqDataLength, length);
  abi::WritePointer(r, abi::kReqData, data);
  abi::WriteU32(r, abi::kReqSourceId, source);
  abi::WriteU32(r, abi::kReqType, type);
  abi::WriteU32(r, abi::kReqFormat, format);
  abi::WriteU32(r, abi::kReqMediaSize, abi::kMediaPartSize);
  abi::WriteU32(r, abi::kReqSeconds, 1700000000);
  ASSERT_EQ(0, receiver->Handle(r));
}

TEST(ReceiverThreads, CountsAndDumpsEveryFrameOfConcurrentChannels) {
  const std::string dir = norv::test::MakeTempDir("host_tool_");
  ASSERT_FALSE(dir.empty());
  FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  Console console(out, false);
  ReceiverOptions options;
  options.quiet = true;
  options.dumpDir = dir;
  Receiver receiver(options, &console);

  // Threads 0..3 send video of devices 1..4, 4..7 audio of the same
  // devices; one more thread keeps sending documents and log lines.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&receiver, t] {
      bool audio = t >= kThreads / 2;
      // For t = 5: audio, since 5 >= 4, and device 5 % 4 + 1 = 2.
      int device = t % (kThreads / 2) + 1;
      uint32_t id = abi::ChannelId(abi::kModuleId, device, audio, 0);
      std::vector<unsigned char> payload(64);
      for (int i = 0; i < kFrames; i++) {
        // Frame 9 is three bytes of value 9; at frame 256 the value wraps to 0.
        payload.assign(static_cast<size_t>(i % 7 + 1), static_cast<unsigned char>(i));
        SendFrame(&receiver, audio ? abi::kTypeAudio : abi::kTypeVideo,
                  audio ? abi::kFormatAudio : abi::kFormatVideoStd4, id,
                  payload.data(), static_cast<uint32_t>(payload.size()));
      }
    });
  }
  threads.emplace_back([&receiver] {
    std::string doc =
        "<?xml ?><Xarv><Devices ID=\"4718592\"><Device Number=\"1\"><Codec "
        "Encoders=\"1\"><Encoder Number=\"0\"><Channel Number=\"0\" "
        "Connected=\"1\" Time=\"0\" Milliseconds=\"0\" /></Encoder></Codec>"
        "</Device></Devices></Xarv>";
    for (int i = 0; i < 200; i++) {
      alignas(8) unsigned char r[abi::kRequestSize] = {};
      abi::WriteU32(r, abi::kReqSize, abi::kRequestSize);
      abi::WriteU32(r, abi::kReqDataLength, static_cast<uint32_t>(doc.size()));
      abi::WritePointer(r, abi::kReqData, doc.c_str());
      abi::WriteU32(r, abi::kReqType, abi::kTypeStatus);
      abi::WriteU32(r, abi::kReqFormat, abi::kFormatXml);
      receiver.Handle(r);
      // The result is dropped: the call makes a reader compete with the counting threads.
      receiver.stats().Snapshot();
    }
  });
  for (std::thread& t : threads) t.join();
  // No thread writes any more at this point, and the files are read back below.
  receiver.stats().CloseDumps();

  EXPECT_EQ(0u, receiver.errors());
  std::vector<FrameSnapshot> snapshot = receiver.stats().Snapshot();
  ASSERT_EQ(static_cast<size_t>(kThreads), snapshot.size());
  uint64_t expectedBytes = 0;
  std::string expectedDump;
  for (int i = 0; i < kFrames; i++) {
    // 500 frames are 71 rounds of 1 + ... + 7 = 28 bytes, then 1 + 2 + 3: 1,994 bytes per channel.
    expectedBytes += static_cast<uint64_t>(i % 7 + 1);
    expectedDump.append(static_cast<size_t>(i % 7 + 1), static_cast<char>(i));
  }
  for (const FrameSnapshot& s : snapshot) {
    EXPECT_EQ(static_cast<uint64_t>(kFrames), s.frames);
    EXPECT_EQ(expectedBytes, s.bytes);
  }
  EXPECT_EQ(1, receiver.catalog().Find(0x480100).connected);
  for (const char* name : {"dev001-video0.h264", "dev004-video0.h264",
                           "dev002-audio0.audio", "dev004-audio0.audio"}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::stringstream content;
    content << in.rdbuf();
    // Equality also covers order: a frame out of turn or in another channel's file would show
    // here.
    EXPECT_EQ(expectedDump, content.str()) << name;
  }
  std::fclose(out);
}

}  // namespace
}  // namespace norv
