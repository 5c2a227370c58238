/*
 * Parses the frame rate expectation and compares a run's figures with the limits set. FailedChecks
 * tests each channel that IsChecked selects and adds one line per failed limit, so one channel can
 * produce several; an empty result means the run passed.
 */
#include "expect.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace norv {

namespace {

bool ParseNonNegative(const std::string& text, double* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtod sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The end test refuses trailing text such as "25x", and isfinite refuses "inf" and "nan", which
  // strtod accepts.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v) ||
      v < 0)
    return false;
  *value = v;
  return true;
}

std::string ChannelName(const ChannelRow& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "device %d %s %d (0x%X)", r.device,
                r.audio ? "audio" : "video", r.index, r.id);
  return buf;
}

}  // namespace

bool ParseFpsExpectation(const std::string& text, Expectations* expect,
                         std::string* error) {
  // Without a colon, npos makes substr take the whole text as the rate.
  size_t colon = text.find(':');
  std::string rate = text.substr(0, colon);
  double fps = 0;
  if (!ParseNonNegative(rate, &fps) || fps <= 0) {
    *error = "--expect-fps wants a frame rate N or N:TOLERANCE, got '" +
             text + "'";
    return false;
  }
  // "25" gives a tolerance of 2.5, "25:2" gives 2, and "25:20%" gives 25 * 20 / 100 = 5.
  double tolerance = fps * kDefaultFpsTolerance;
  if (colon != std::string::npos) {
    std::string t = text.substr(colon + 1);
    bool percent = !t.empty() && t.back() == '%';
    if (percent) t.pop_back();
    if (!ParseNonNegative(t, &tolerance)) {
      *error = "--expect-fps: '" + text.substr(colon + 1) +
               "' is not a tolerance (frames per second, or N%)";
      return false;
    }
    if (percent) tolerance = fps * tolerance / 100.0;
  }
  // Stored only once both parts have parsed, so a bad text leaves expect unchanged.
  expect->fps = fps;
  expect->fpsTolerance = tolerance;
  return true;
}

bool IsChecked(const ChannelFigures& f) {
  // A live video channel without frames is included so that its silence fails the check: its fps
  // stays 0.
  return f.row.frames.frames > 0 || (!f.row.audio && f.row.live);
}

std::vector<std::string> FailedChecks(const Expectations& expect,
                                      const std::vector<ChannelFigures>& all) {
  std::vector<std::string> out;
  uint64_t frames = 0;
  char buf[160];
  for (const ChannelFigures& f : all) {
    frames += f.row.frames.frames;
    if (!IsChecked(f)) continue;
    std::string name = ChannelName(f.row);
    if (expect.fps >= 0 && !f.row.audio &&
        std::fabs(f.fps - expect.fps) > expect.fpsTolerance) {
      std::snprintf(buf, sizeof buf, ": fps %.1f, expected %.1f +/- %.1f",
                    f.fps, expect.fps, expect.fpsTolerance);
      out.push_back(name + buf);
    }
    // The sign test guards the cast, which would turn -1 into a huge minimum.
    if (expect.frames >= 0 &&
        f.row.frames.frames < static_cast<uint64_t>(expect.frames)) {
      std::snprintf(buf, sizeof buf,
                    ": %" PRIu64 " frames, expected at least %" PRId64,
                    f.row.frames.frames, expect.frames);
      out.push_back(name + buf);
    }
    if (expect.maxLateMs >= 0 &&
        f.row.frames.maxLatenessMs > expect.maxLateMs) {
      std::snprintf(buf, sizeof buf,
                    ": late up to %" PRId64 " ms, expected at most %" PRId64
                    " ms",
                    f.row.frames.maxLatenessMs, expect.maxLateMs);
      out.push_back(name + buf);
    }
    const FrameDistribution& d = f.distribution;
    if (expect.maxGapMs >= 0 && !f.row.audio && d.gaps > 0 &&
        d.longestGapMs > static_cast<double>(expect.maxGapMs)) {
      // The first gap over the limit says when.
      std::string when;
      // With a limit of 500 ms and gaps of 300, 900 and 1200, the line gives 1200 as the longest
      // but the time of the 900. when stays empty if no listed gap exceeds the limit.
      for (const Gap& g : d.gapList) {
        if (g.ms > expect.maxGapMs) {
          std::snprintf(buf, sizeof buf, ", the first at %.3f s",
                        g.atUs / 1e6);
          when = buf;
          break;
        }
      }
      std::snprintf(buf, sizeof buf,
                    ": gaps up to %.0f ms%s, expected at most %" PRId64
                    " ms",
                    d.longestGapMs, when.c_str(), expect.maxGapMs);
      out.push_back(name + buf);
    }
  }
  if (frames == 0) out.push_back("no frame arrived");
  return out;
}

}  // namespace norv
