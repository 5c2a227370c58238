// What fleet --code and import --code do when the frame code of a picture
// does not read back from what was written (rec_code_read.h): the camera
// is not written, the command finds a bit rate at which every such camera's
// pictures all read, and refuses with words that name the cameras, the
// pictures and that bit rate.
#ifndef QUORVANE_TOOLS_REC_REC_CODE_CHECK_H_
#define QUORVANE_TOOLS_REC_REC_CODE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rec_clip.h"

namespace norv {

// One camera whose pictures did not all read back.
struct CodeFailure {
  uint32_t camera = 0;
  std::vector<uint32_t> pictures;  // picture numbers, rising
};

// The lowest bit rate of the steps above `bitrate` (each half as much
// again, rounded up to a whole kbit/s, up to 1000M) at which every one of
// `plans` composes with every code read back, each plan given that rate;
// when the clip itself was converted at the bit rate (`settings`, `args`
// and `command` as ReadClip had them), it is read again at each rate too.
// The tries are written to `scratch` + N + ".ps" (and `scratch` + ".clip")
// beside the outputs and removed; up to `jobs` run side by side.  0 when
// no step does, when `bitrate` is 0 (constant quality) or when interrupted.
int64_t FindReadableBitrate(const ClipSettings& settings,
                            const ParsedArgs& args, const std::string& command,
                            const std::string& clipPath, const ClipInfo& clip,
                            const std::vector<ComposePlan>& plans,
                            int64_t bitrate, const std::string& scratch,
                            size_t jobs);

// The refusal: which pictures of which cameras did not read at `bitrate`
// (0: constant quality) and what `readable` (0: none found) would do.
std::string UnreadableCodesText(const std::vector<CodeFailure>& failures,
                                int64_t bitrate, int64_t readable);

// "100k", "2M": a bit rate as --bitrate takes it.
std::string BitrateText(int64_t bitsPerSecond);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_CODE_CHECK_H_
