// The record of what was sent, as lines: the fates of a player's pictures
// in, the exact lines out; and the text forms the lines are made of.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/sent_line.h"
#include "playback/sent_tracker.h"

namespace norv {
namespace {

// 2027-01-03T17:02:11.040Z.
constexpr int64_t kT = 1798995731040;
// The quotes are part of the text, so it can be spliced in as a whole JSON value. It is the
// written form of kT, and the two must change together.
const char* const kAt = "\"2027-01-03T17:02:11.040Z\"";

// Ends each expected line with a newline, the form in which Flush writes them, so that a whole
// case compares as one string. An empty list gives an empty text.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A start of device 7 (camera 7) on cam07.ps, with pass 1 of stream 0, 10
// pictures, begun at kT on camera clock 0.
void BeginOne(CSentTracker& t) {
  t.BeginStart("cam07.ps", 7);
  t.StartDevice(7, kT);
  t.BeginPass(0, 1, kT, 0, 10);
  t.JoinPass(7, 0);
}

// The explicit std::string makes the + a string concatenation; a literal and the pointer kAt could
// not be added.
const std::string kStart = std::string(
    "{\"kind\":\"start\",\"device\":7,\"camera\":7,\"recording\":\"cam07.ps\","
    "\"at\":") + kAt + "}";
const std::string kPass1 =
    std::string("{\"kind\":\"pass\",\"device\":7,\"stream\":0,\"pass\":1,"
                "\"at\":") +
    kAt + ",\"clock\":0,\"pictures\":10}";
// Unlike the pass line, an end line carries neither the clock nor the picture count.
const std::string kEnd1 =
    std::string("{\"kind\":\"end\",\"device\":7,\"stream\":0,\"pass\":1,"
                "\"at\":") +
    kAt + "}";

// Both ends are inclusive, so a single picture 5 is written as from 5 to 5. A null cause leaves
// the key out altogether, as sent lines need. The stream is fixed at 0, and the texts go in
// unescaped, so pass only plain words.
std::string Range(const char* kind, int from, int to,
                  const char* cause = nullptr, int device = 7, int pass = 1) {
  std::string line = std::string("{\"kind\":\"") + kind +
                     "\",\"device\":" + std::to_string(device) +
                     ",\"stream\":0,\"pass\":" + std::to_string(pass) +
                     ",\"from\":" + std::to_string(from) +
                     ",\"to\":" + std::to_string(to);
  if (cause != nullptr) line += std::string(",\"cause\":\"") + cause + "\"";
  return line + "}";
}

TEST(SentTrackerTest, PictureFatesBecomeTheirLines) {
  struct Case {
    const char* what;
    // The string is the case's output so far. A case that flushes midway writes into it, and the
    // loop below appends what is left.
    std::function<void(CSentTracker&, std::string*)> run;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a pass sent whole",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         for (uint32_t p = 0; p < 10; ++p) t.Sent(7, 0, p);
         // Ending the pass also closes the range still open, so sent 0 to 9 comes before the end
         // line.
         t.EndPass(kT);
       },
       {kStart, kPass1, Range("sent", 0, 9), kEnd1}},
      {"fates change: offline, then drop, then sent again",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         for (uint32_t p = 0; p < 3; ++p) t.Sent(7, 0, p);
         for (uint32_t p = 3; p < 5; ++p) t.Withheld(7, 0, p, HoldCause::kOffline);
         // Pictures 3 to 5 are all withheld, but a change of cause splits a range just as a change
         // of fate does: 3 to 4 offline, then 5 to 5 drop.
         t.Withheld(7, 0, 5, HoldCause::kDrop);
         for (uint32_t p = 6; p < 10; ++p) t.Sent(7, 0, p);
         t.EndPass(kT);
       },
       {kStart, kPass1, Range("sent", 0, 2), Range("withheld", 3, 4, "offline"),
        Range("withheld", 5, 5, "drop"), Range("sent", 6, 9), kEnd1}},
      {"two channels of one device on the stream: one set of lines",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         for (uint32_t p = 0; p < 10; ++p) {
           t.Sent(7, 0, p);
           // Reporting the same picture again with the same fate neither splits the range nor
           // starts another.
           t.Sent(7, 0, p);
         }
         t.EndPass(kT);
       },
       {kStart, kPass1, Range("sent", 0, 9), kEnd1}},
      {"a flush writes the open range as far as it goes; the next goes on",
       [](CSentTracker& t, std::string* out) {
         BeginOne(t);
         for (uint32_t p = 0; p < 4; ++p) t.Sent(7, 0, p);
         t.Flush(out);
         t.Flush(out);  // nothing new: nothing written
         // Still sent, as 0 to 3 were, but those are already written and a written line is not
         // extended. The range therefore goes on as a new one, 4 to 5.
         for (uint32_t p = 4; p < 6; ++p) t.Sent(7, 0, p);
         t.Withheld(7, 0, 6, HoldCause::kFreeze);
         t.Flush(out);
         // Picture 6 went out with the flush before, so 7 gets its own line despite the same
         // cause.
         t.Withheld(7, 0, 7, HoldCause::kFreeze);
         // The pass is left open here: the last flush of the test writes 8 to 8, and no end line
         // follows.
         t.Sent(7, 0, 8);
       },
       {kStart, kPass1, Range("sent", 0, 3), Range("sent", 4, 5),
        Range("withheld", 6, 6, "freeze"), Range("withheld", 7, 7, "freeze"),
        Range("sent", 8, 8)}},
      {"a stop: the pictures not reached are withheld for it",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         for (uint32_t p = 0; p < 4; ++p) t.Sent(7, 0, p);
         // The rest runs from the first picture without a fate to the last of the count given to
         // BeginPass: 4 to 9 out of 10.
         t.WithheldRest(HoldCause::kStop);
         t.EndPass(kT);
       },
       {kStart, kPass1, Range("sent", 0, 3), Range("withheld", 4, 9, "stop"),
        kEnd1}},
      {"a read failure before the first picture takes the whole pass",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         t.WithheldRest(HoldCause::kReadFailure);
         t.EndPass(kT);
       },
       {kStart, kPass1, Range("withheld", 0, 9, "read failure"), kEnd1}},
      {"a stop after the last picture adds nothing",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         for (uint32_t p = 0; p < 10; ++p) t.Sent(7, 0, p);
         // The next picture would be 10, past the last one, 9, so the remaining range is empty and
         // has no line.
         t.WithheldRest(HoldCause::kStop);
         t.EndPass(kT);
       },
       {kStart, kPass1, Range("sent", 0, 9), kEnd1}},
      {"a second pass counts its pictures from 0 again",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         for (uint32_t p = 0; p < 10; ++p) t.Sent(7, 0, p);
         t.EndPass(kT);
         t.BeginPass(0, 2, kT + 1000, 11000, 10);
         // The device joins each pass anew but is not started again, so the second pass has a pass
         // line and no second start line.
         t.JoinPass(7, 0);
         for (uint32_t p = 0; p < 2; ++p) t.Sent(7, 0, p);
         // Only 2 of the 10 pictures have a fate. Ending a pass does not fill in the others; that
         // takes WithheldRest.
         t.EndPass(kT + 1000);
       },
       {kStart, kPass1, Range("sent", 0, 9), kEnd1,
        "{\"kind\":\"pass\",\"device\":7,\"stream\":0,\"pass\":2,"
        "\"at\":\"2027-01-03T17:02:12.040Z\",\"clock\":11000,\"pictures\":10}",
        Range("sent", 0, 1, nullptr, 7, 2),
        "{\"kind\":\"end\",\"device\":7,\"stream\":0,\"pass\":2,"
        "\"at\":\"2027-01-03T17:02:12.040Z\"}"}},
      {"a device that joins mid-pass gets its start and pass lines first",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         t.Sent(7, 0, 0);
         // Device 9 was neither started nor joined. Its first fate brings both lines, written
         // while device 7's range is still open, which is why they precede that range. At the end
         // of the pass each device's range is followed by its own end line, 7 before 9.
         t.Sent(9, 0, 0);  // served meanwhile; the pass's own moment
         t.EndPass(kT);
       },
       {kStart, kPass1,
        std::string("{\"kind\":\"start\",\"device\":9,\"camera\":7,"
                    "\"recording\":\"cam07.ps\",\"at\":") + kAt + "}",
        std::string("{\"kind\":\"pass\",\"device\":9,\"stream\":0,\"pass\":1,"
                    "\"at\":") + kAt + ",\"clock\":0,\"pictures\":10}",
        Range("sent", 0, 0), kEnd1, Range("sent", 0, 0, nullptr, 9),
        std::string("{\"kind\":\"end\",\"device\":9,\"stream\":0,\"pass\":1,"
                    "\"at\":") + kAt + "}"}},
      {"condition lines for every device; no camera when unknown",
       [](CSentTracker& t, std::string*) {
         // A camera of -1 stands for unknown and drops the key from the start lines. The quote and
         // backslash in the name must come out escaped.
         t.BeginStart("a\"b\\c.ps", -1);
         t.StartDevice(3, kT);
         t.StartDevice(3, kT);  // once per start
         t.StartDevice(4, kT);
         // No pass is open: condition lines need only started devices. Each event is written for
         // device 3 and then 4 before the next event.
         t.ConditionEvent(2, "jitter 80 ms", true, 3000, kT);
         t.ConditionEvent(2, "jitter 80 ms", false, 4000, kT);
       },
       {std::string("{\"kind\":\"start\",\"device\":3,"
                    "\"recording\":\"a\\\"b\\\\c.ps\",\"at\":") + kAt + "}",
        std::string("{\"kind\":\"start\",\"device\":4,"
                    "\"recording\":\"a\\\"b\\\\c.ps\",\"at\":") + kAt + "}",
        std::string("{\"kind\":\"condition\",\"device\":3,\"line\":2,"
                    "\"condition\":\"jitter 80 ms\",\"event\":\"begins\","
                    "\"clock\":3000,\"at\":") + kAt + "}",
        std::string("{\"kind\":\"condition\",\"device\":4,\"line\":2,"
                    "\"condition\":\"jitter 80 ms\",\"event\":\"begins\","
                    "\"clock\":3000,\"at\":") + kAt + "}",
        std::string("{\"kind\":\"condition\",\"device\":3,\"line\":2,"
                    "\"condition\":\"jitter 80 ms\",\"event\":\"ends\","
                    "\"clock\":4000,\"at\":") + kAt + "}",
        std::string("{\"kind\":\"condition\",\"device\":4,\"line\":2,"
                    "\"condition\":\"jitter 80 ms\",\"event\":\"ends\","
                    "\"clock\":4000,\"at\":") + kAt + "}"}},
      {"fates for a stream without a pass are not recorded",
       [](CSentTracker& t, std::string*) {
         BeginOne(t);
         // Only stream 0 has a pass, so neither fate leaves a line, and device 7's own lines stay
         // as they were.
         t.Sent(7, 1, 0);
         t.Sent(7, 16, 0);
       },
       {kStart, kPass1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSentTracker tracker;
    std::string out;
    c.run(tracker, &out);
    // Writes what the case left unflushed, after any text it flushed itself.
    tracker.Flush(&out);
    EXPECT_EQ(Lines(c.lines), out);
  }
}

TEST(SentLineTest, CalendarTimesAndStringsKeepTheirForm) {
  // Covers the epoch, a leap day in a century year divisible by 400, and a time before the epoch:
  // -1 must round down to the previous second with 999 milliseconds, not give a negative
  // remainder.
  const struct {
    int64_t ms;
    const char* text;
  } times[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {kT, "2027-01-03T17:02:11.040Z"},
      {951782400999, "2000-02-29T00:00:00.999Z"},
      {4102444799001, "2099-12-31T23:59:59.001Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& t : times) EXPECT_EQ(t.text, CalendarTimeText(t.ms));

  // Inputs are std::string so that one can hold a zero byte: the length 10 takes in the literal's
  // terminator after its 9 characters. Valid UTF-8 passes unchanged, while a stray byte and a
  // cut-off sequence each become U+FFFD, written as EF BF BD.
  const struct {
    std::string in;
    const char* out;
  } strings[] = {
      {"cam07.ps", "\"cam07.ps\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("tab\there\x01", 10), "\"tab\\u0009here\\u0001\\u0000\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& s : strings) {
    // Starts empty for each input, since AppendString adds to what is there.
    std::string line;
    AppendString(&line, s.in);
    EXPECT_EQ(s.out, line) << s.in;
  }
  std::string line;
  BeginLine(&line, "x");
  AppendKey(&line, "n");
  // The smallest value has no positive counterpart in 64 bits, so negating it before writing the
  // digits would overflow.
  AppendInteger(&line, INT64_MIN);
  AppendKey(&line, "m");
  // Zero must still give one digit.
  AppendInteger(&line, 0);
  EndLine(&line);
  EXPECT_EQ("{\"kind\":\"x\",\"n\":-9223372036854775808,\"m\":0}\n", line);
}

}  // namespace
}  // namespace norv
