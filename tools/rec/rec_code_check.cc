/*
 * Searches upward for a bit rate at which coded pictures survive encoding, and words the refusal
 * that reports it. Each step composes the given plans at one rate, and the first rate where none
 * of them fails ends the search. A clip that was itself encoded at the bit rate is read anew at
 * each step before the plans run on it. The refusal text takes the outcome as a plain number, 0
 * standing for no rate found.
 */
#include "rec_code_check.h"

#include <algorithm>
#include <atomic>

#include "rec_jobs.h"
#include "rec_tool.h"

namespace norv {

namespace {

constexpr int64_t kMaxBitrate = 1000000000;
// Picture numbers named per camera; the count says how many there are.
constexpr size_t kNamedPictures = 10;

// True when every plan, at `bitrate`, composes with every code read back.
bool AllRead(const std::string& clipPath, const ClipInfo& clip,
             const std::vector<ComposePlan>& plans, int64_t bitrate,
             const std::string& scratch, size_t jobs) {
  // One flag for this round: RunJobs gets it and each plan points to it, so a Compose still
  // running gives up once it turns true.
  std::atomic<bool> stop{false};
  return RunJobs(
      plans.size(), jobs,
      [&](size_t n) {
        // A copy, because jobs share `plans` and the caller's progress must not move during a try.
        ComposePlan plan = plans[n];
        plan.encoder.bitrate = bitrate;
        plan.quiet = true;
        plan.progress = nullptr;
        plan.stop = &stop;
        CPartialOutput output(scratch + std::to_string(n) + ".ps", true);
        ComposeResult result;
        std::string error;
        // Compose fails when a code does not read back, so 0 alone proves the rate for this plan.
        return Compose(clipPath, clip, plan, output.path(), &result, &error) ==
               0;
      },
      &stop, 100, [] {});
}

}  // namespace

int64_t FindReadableBitrate(const ClipSettings& settings,
                            const ParsedArgs& args, const std::string& command,
                            const std::string& clipPath, const ClipInfo& clip,
                            const std::vector<ComposePlan>& plans,
                            int64_t bitrate, const std::string& scratch,
                            size_t jobs) {
  if (bitrate <= 0 || plans.empty()) return 0;
  int64_t rate = bitrate;
  while (rate < kMaxBitrate && !Interrupted()) {
    // Rounding up makes even tiny rates grow: 1000 gives 1500, then 2000. From 2000000 the steps
    // are 3000000, 4500000, 6750000. The cap itself is tried last, and a start at or above it
    // tries nothing.
    rate = std::min(kMaxBitrate, (rate * 3 / 2 + 999) / 1000 * 1000);
    if (!settings.encodeVideo) {
      if (AllRead(clipPath, clip, plans, rate, scratch, jobs)) return rate;
      continue;
    }
    ClipSettings again = settings;
    again.encoder.bitrate = rate;
    again.quiet = true;
    again.again = true;
    CPartialOutput clipAgain(scratch + ".clip", true);
    ClipInfo info;
    // ReadClip returns -1 on success, so zero or more is an exit code and ends the search.
    if (ReadClip(again, args, command, clipAgain.path(), &info) >= 0) return 0;
    if (AllRead(clipAgain.path(), info, plans, rate, scratch, jobs)) {
      return rate;
    }
  }
  return 0;
}

std::string BitrateText(int64_t bitsPerSecond) {
  if (bitsPerSecond % 1000000 == 0) {
    return std::to_string(bitsPerSecond / 1000000) + "M";
  }
  // Rounded up to whole kbit/s: 1500000 gives "1500k", 1500 gives "2k".
  return std::to_string((bitsPerSecond + 999) / 1000) + "k";
}

std::string UnreadableCodesText(const std::vector<CodeFailure>& failures,
                                int64_t bitrate, int64_t readable) {
  size_t total = 0;
  for (const CodeFailure& f : failures) total += f.pictures.size();
  std::string text = "the frame code does not read back from " +
                     std::to_string(total) +
                     (total == 1 ? " picture" : " pictures") + " at " +
                     (bitrate > 0 ? "--bitrate " + BitrateText(bitrate)
                                  : std::string("constant quality")) +
                     ":";
  for (size_t i = 0; i < failures.size(); ++i) {
    const CodeFailure& f = failures[i];
    text += std::string(i == 0 ? " " : "; ") + "camera " +
            std::to_string(f.camera) +
            (f.pictures.size() == 1 ? " picture " : " pictures ");
    for (size_t k = 0; k < f.pictures.size() && k < kNamedPictures; ++k) {
      text += (k == 0 ? "" : ", ") + std::to_string(f.pictures[k]);
    }
    // With 13 pictures, ten are named and "and 3 more" follows.
    if (f.pictures.size() > kNamedPictures) {
      text += " and " + std::to_string(f.pictures.size() - kNamedPictures) +
              " more";
    }
  }
  const char* these = failures.size() == 1 ? "this camera" : "these cameras";
  if (readable > 0) {
    text += "; at --bitrate " + BitrateText(readable) +
            " every picture of " + these + " reads back";
  } else if (bitrate > 0) {
    // The 1000M in this text is kMaxBitrate written out; change both together.
    text += std::string("; no bit rate up to 1000M reads back every picture "
                        "of ") +
            these + "; make the pictures larger with --size";
  } else {
    text += "; give a --bitrate";
  }
  return text + "; nothing was written for " + these;
}

}  // namespace norv
