// Tests of reading the record of what each camera sent.
#include "rec_sent.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

const char kSession[] =
    "{\"kind\":\"session\",\"version\":1,\"at\":\"2027-01-03T17:02:11.040Z\","
    "\"plugin\":\"9.7.0.0\"}\n";

// A negative camera leaves the "camera" key out; the reader then files the passes under the device
// number.
std::string Start(int device, int camera) {
  return "{\"kind\":\"start\",\"device\":" + std::to_string(device) +
         (camera >= 0 ? ",\"camera\":" + std::to_string(camera) : "") +
         ",\"recording\":\"cam.ps\",\"at\":\"2027-01-03T17:02:11.100Z\"}\n";
}
// The pass has 100 pictures, so a range in it may run from 0 to 99 at most.
std::string Pass(int device, int pass, const char* at) {
  return "{\"kind\":\"pass\",\"device\":" + std::to_string(device) +
         ",\"stream\":0,\"pass\":" + std::to_string(pass) + ",\"at\":\"" + at +
         "\",\"clock\":0,\"pictures\":100}\n";
}
// Both ends are inclusive. Without a cause the line is of kind "sent" and has no "cause" key; with
// one it is "withheld".
std::string Range(int device, int pass, int from, int to,
                  const char* cause = nullptr) {
  return std::string("{\"kind\":\"") + (cause ? "withheld" : "sent") +
         "\",\"device\":" + std::to_string(device) +
         ",\"stream\":0,\"pass\":" + std::to_string(pass) +
         ",\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(to) +
         (cause ? std::string(",\"cause\":\"") + cause + "\"" : "") + "}\n";
}

// For texts that must be accepted. A refusal fails the test but does not stop it, so the result of
// Finish is still returned.
SentRecord Read(const std::string& text, std::string* error) {
  CSentReader reader;
  EXPECT_TRUE(reader.AddText("sent-1.jsonl", text, error)) << *error;
  return reader.Finish();
}

TEST(SentRecord, ContinuedRangesAreJoinedAndUnknownKeysAndKindsLeftAlone) {
  const std::string text =
      std::string(kSession) + Start(7, 3) +
      Pass(7, 1, "2027-01-03T17:02:11.200Z") +
      "{\"kind\":\"sent\",\"device\":7,\"stream\":0,\"pass\":1,\"from\":0,"
      "\"to\":24,\"later\":\"x \\\"y\\\" \\u00e9\",\"n\":-5}\n" +
      "{\"kind\":\"rate\",\"device\":7,\"per\":3}\n" + Range(7, 1, 25, 49) +
      Range(7, 1, 50, 60, "offline") + Range(7, 1, 61, 70, "offline") +
      Range(7, 1, 71, 99) +
      "{\"kind\":\"condition\",\"device\":7,\"line\":2,\"condition\":"
      "\"offline\",\"event\":\"begins\",\"clock\":2000,\"at\":\"2027-01-03T17:"
      "02:13.200Z\"}\n";
  std::string error;
  const SentRecord r = Read(text, &error);
  // Checked with ASSERT because at() below would throw for an absent key.
  ASSERT_EQ(1u, r.cameras.count(3));
  const SentCamera& c = r.cameras.at(3);
  ASSERT_EQ(1u, c.passes.size());
  const SentPass& p = c.passes[0];
  EXPECT_EQ(7u, p.device);
  EXPECT_EQ(100u, p.pictures);
  // The pass line has no recording name; it comes from the device's start line.
  EXPECT_EQ("cam.ps", p.recording);
  // Five range lines give three ranges: 0-24 and 25-49 become 0-49 although a line of unknown kind
  // lies between them, withheld 50-60 and 61-70 share a cause and become 50-70, and 71-99 stays
  // alone.
  ASSERT_EQ(3u, p.ranges.size());
  EXPECT_TRUE(p.ranges[0].sent);
  EXPECT_EQ(49u, p.ranges[0].to);
  EXPECT_EQ("offline", p.ranges[1].cause);
  EXPECT_EQ(50u, p.ranges[1].from);
  EXPECT_EQ(70u, p.ranges[1].to);
  EXPECT_EQ(71u, p.ranges[2].from);
  ASSERT_EQ(1u, c.conditions.size());
  EXPECT_EQ(2000, c.conditions[0].clock);
  EXPECT_TRUE(r.notes.empty());
}

TEST(SentRecord, TornLastLineIsLeftOutWithOneNote) {
  const std::string whole = std::string(kSession) + Start(2, -1) +
                            Pass(2, 1, "2027-01-03T17:02:11.200Z") +
                            Range(2, 1, 0, 9);
  const std::string torn = Range(2, 1, 10, 19);
  // The first tail is complete JSON that lacks only its newline, and it too must count as torn.
  // The last needs its explicit length because a string built from the bare pointer would end at
  // the first NUL.
  for (const std::string& tail :
       {torn.substr(0, torn.size() - 1), torn.substr(0, 20),
        std::string("{\"kind\":\"sent\",\"dev\0\0\0", 23)}) {
    std::string error;
    const SentRecord r = Read(whole + tail, &error);
    ASSERT_EQ(1u, r.cameras.count(2)) << "no camera: the device stands for it";
    ASSERT_EQ(1u, r.cameras.at(2).passes.size());
    // The last range still ends at 9: had the torn 10-19 been taken, it would have been joined on
    // and ended at 19.
    EXPECT_EQ(9u, r.cameras.at(2).passes[0].ranges.back().to);
    ASSERT_EQ(1u, r.notes.size());
    EXPECT_NE(std::string::npos, r.notes[0].find("sent-1.jsonl line 5"))
        << r.notes[0];
  }
}

TEST(SentRecord, MalformedLineBeforeTheLastIsAnErrorNamingFileAndLine) {
  const std::string head = std::string(kSession) + Start(2, 2) +
                           Pass(2, 1, "2027-01-03T17:02:11.200Z");
  // In turn: required keys absent, a device that is not an integer, no JSON at all, a range up to
  // 100 in a pass whose last picture is 99, and a line whose padding alone fills the length limit.
  for (const std::string& bad :
       {std::string("{\"kind\":\"sent\",\"device\":2,\"stream\":0}\n"),
        std::string("{\"kind\":\"sent\",\"device\":2.5}\n"),
        std::string("not json\n"), Range(2, 1, 90, 100),
        std::string("{\"kind\":\"start\",\"device\":2,\"x\":\"") +
            std::string(kSentLineLimit, 'a') + "\"}\n"}) {
    CSentReader reader;
    std::string error;
    // The good range after the bad line keeps the bad one from being the last line, where a torn
    // one is forgiven.
    EXPECT_FALSE(reader.AddText("sent-1.jsonl", head + bad + Range(2, 1, 0, 9),
                                &error))
        << bad;
    EXPECT_EQ(0u, error.find("sent-1.jsonl line 4: ")) << error;
  }
  // Ranges that go back within a pass.
  CSentReader reader;
  std::string error;
  EXPECT_FALSE(reader.AddText(
      "f", head + Range(2, 1, 10, 19) + Range(2, 1, 5, 9) + Range(2, 1, 20, 29),
      &error));
  EXPECT_EQ(0u, error.find("f line 5: ")) << error;
}

TEST(SentRecord, PassesOfSeveralSessionsAreInCalendarOrder) {
  CSentReader reader;
  std::string error;
  // The later session's file is read first; a range whose pass line is in
  // no file is left out with a note.
  ASSERT_TRUE(reader.AddText(
      "b", std::string(kSession) + Start(4, 4) +
               Pass(4, 1, "2027-01-03T18:00:00.000Z") + Range(4, 1, 0, 99) +
               Range(4, 2, 0, 99),
      &error));
  // Device 4 and pass 1 again, as in the other session: the two must stay separate passes, not
  // merge or count as a range going back.
  ASSERT_TRUE(reader.AddText(
      "a", std::string(kSession) + Start(4, 4) +
               Pass(4, 1, "2027-01-03T17:00:00.000Z") + Range(4, 1, 0, 99),
      &error));
  const SentRecord r = reader.Finish();
  ASSERT_EQ(2u, r.cameras.at(4).passes.size());
  EXPECT_EQ("2027-01-03T17:00:00.000Z", r.cameras.at(4).passes[0].at);
  EXPECT_EQ("2027-01-03T18:00:00.000Z", r.cameras.at(4).passes[1].at);
  ASSERT_EQ(1u, r.notes.size());
  // The count in the note is of the lines left out, here the one range of pass 2.
  EXPECT_NE(std::string::npos, r.notes[0].find("1 line")) << r.notes[0];
}

}  // namespace
}  // namespace norv
