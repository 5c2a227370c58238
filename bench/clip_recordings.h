// Long 1080p recordings for the benchmarks, made once and kept: a 20 s
// low-bitrate 1920x1080 clip at 25 fps with 48 kHz AAC audio (25 video and
// about 47 audio records a second), made by the ffmpeg program, and
// recordings of it looped by quorvane-rec to a given length.  They are kept
// in a data folder (QUORVANE_BENCH_DATA, or bench-data beside the program's
// folder) and made again only when missing.
//
// Linux only: the ffmpeg program and quorvane-rec do not run on Windows.
#ifndef QUORVANE_BENCH_CLIP_RECORDINGS_H_
#define QUORVANE_BENCH_CLIP_RECORDINGS_H_

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace norv {
namespace bench {

// The data folder for a program started as `argv0`.
inline std::string DataFolder(const char* argv0) {
  const char* env = getenv("QUORVANE_BENCH_DATA");
  if (env != nullptr && *env != '\0') return env;
  const std::filesystem::path program = std::filesystem::absolute(argv0);
  return (program.parent_path().parent_path() / "bench-data").string();
}

// quorvane-rec: the one the build made, else the one beside the program
// started as `argv0`.
inline std::string RecTool(const char* argv0) {
#ifdef QUORVANE_REC_PROGRAM
  (void)argv0;
  return QUORVANE_REC_PROGRAM;
#else
  return (std::filesystem::absolute(argv0).parent_path() / "quorvane-rec")
      .string();
#endif
}

// The recording `minutes` long in `folder`, made when missing; empty when
// it cannot be made (the reason is printed).
inline std::string ClipRecording(const std::string& folder,
                                 const std::string& recTool, int minutes) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string clip = folder + "/clip1080.mp4";
  const std::string log = folder + "/make.log";
  if (!std::filesystem::exists(clip)) {
    const std::string partial = folder + "/clip1080.part.mp4";
    if (platform::RunProgram(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000", "-t", "20", "-c:v",
             "libx264", "-preset", "ultrafast", "-b:v", "150k", "-maxrate",
             "150k", "-bufsize", "300k", "-g", "50", "-pix_fmt", "yuv420p",
             "-c:a", "aac", "-b:a", "24k", "-ac", "1", "-shortest", "-f",
             "mp4", partial},
            "", log) != 0) {
      std::printf("cannot make the clip with the ffmpeg program (see %s)\n",
                  log.c_str());
      return std::string();
    }
    std::filesystem::rename(partial, clip, error);
    if (error) return std::string();
  }
  const std::string path =
      folder + "/clip1080-" + std::to_string(minutes) + "m.ps";
  if (!std::filesystem::exists(path) || !std::filesystem::exists(path + "i")) {
    // quorvane-rec writes the recording under its name only when complete.
    if (platform::RunProgram({recTool, "import", clip, path, "--start",
                              "2026-01-05T08:00:00", "--loop-to",
                              std::to_string(minutes) + "m"},
                             "", log) != 0) {
      std::printf("cannot make %s with %s (see %s)\n", path.c_str(),
                  recTool.c_str(), log.c_str());
      return std::string();
    }
  }
  return path;
}

}  // namespace bench
}  // namespace norv

#endif  // QUORVANE_BENCH_CLIP_RECORDINGS_H_
