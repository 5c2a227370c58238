// quorvane-rec fleet: many distinct cameras from one clip.  The clip is read
// once (rec_clip.h) into DIR/.clip.partial, then composed N times, each
// camera with its own names, its own starting point in the clip and, with
// --label, its own text in the picture.  DIR/fleet.xml is the configuration
// document that plays them, device k replaying camk.ps.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "rec_clip.h"
#include "rec_options.h"
#include "rec_tool.h"

namespace norv {

namespace {

// Device numbers above 255 share channel IDs with lower ones.
constexpr uint64_t kMaxCameras = 255;
constexpr size_t kNameBytes = 32;

std::vector<OptionRule> FleetOptions() {
  std::vector<OptionRule> options = kClipOptions;
  for (const char* name : {"count", "offset-step", "label-font"}) {
    options.push_back({name, true});
  }
  for (const char* name : {"label", "force"}) options.push_back({name, false});
  return options;
}

std::string CameraName(int k) {
  char text[16];
  std::snprintf(text, sizeof(text), "cam%03d", k);
  return text;
}

std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Writes the configuration document of the fleet to `path`.
bool WriteDocument(const std::string& path, const std::string& dir, int count,
                   int video, int audio, std::string* error) {
  CPartialOutput output(path, false);
  std::FILE* f = std::fopen(output.path().c_str(), "w");
  if (f == nullptr) {
    *error = "cannot create " + output.path() + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(f, "<Xarv Delta=\"1\">\n  <Devices ID=\"4718592\">\n");
  for (int k = 1; k <= count; ++k) {
    std::string address = dir + "/" + CameraName(k) + ".ps#1." +
                          std::to_string(video) + "." + std::to_string(audio);
    std::fprintf(f,
                 "    <Device Number=\"%d\" ipAddress=\"%s\" "
                 "Enabled=\"1\" />\n",
                 k, XmlAttribute(address).c_str());
  }
  std::fprintf(f, "  </Devices>\n</Xarv>\n");
  if (std::ferror(f) != 0 || std::fclose(f) != 0) {
    *error = "cannot write " + output.path() + ": " + std::strerror(errno);
    return false;
  }
  return output.Commit(error);
}

}  // namespace

const char* FleetHelp() {
  static const std::string help =
      std::string(
          "usage: quorvane-rec fleet CLIP DIR --count N [options]\n"
          "\n"
          "Makes N recordings DIR/cam001.ps ... from one clip, each a camera\n"
          "of its own: recording name \"cam017 CLIP\", stream names\n"
          "cam017-video0, cam017-audio0, ..., and its own starting point:\n"
          "camera k begins at a key frame of its own (at or after (k - 1)\n"
          "times --offset-step into the clip), plays to the clip's end and\n"
          "goes on from its start, so that every recording holds the whole\n"
          "clip (or --loop-to of it) and no two cameras are in step.  Writes\n"
          "DIR/fleet.xml, the configuration document that plays camera k as\n"
          "device k, and prints the quorvane-host command for it.  DIR is\n"
          "made if missing and must be empty unless --force is given.\n"
          "\n"
          "options:\n"
          "  --count N                  number of cameras, 1 to 255\n"
          "                             (required)\n"
          "  --offset-step DURATION     how much later in the clip each\n"
          "                             camera begins (seconds, or 90s, 2m\n"
          "                             ...); default: at key frames spread\n"
          "                             evenly over the clip\n"
          "  --label                    burn \"CAM 017 HH:MM:SS.mmm frame N\"\n"
          "                             into every picture: the camera, the\n"
          "                             picture's time from the start of the\n"
          "                             recording, and its number in it (the\n"
          "                             video is encoded anew as H.264)\n"
          "  --label-font FILE          font of the label (default: the\n"
          "                             monospaced font fontconfig finds, e.g.\n"
          "                             DejaVu Sans Mono)\n"
          "  --force                    write into a DIR that is not empty,\n"
          "                             replacing cameras of an earlier fleet\n") +
      ClipOptionsHelp() + "  --help                     this text\n";
  return help.c_str();
}

int RunFleet(int argc, char** argv) {
  namespace fs = std::filesystem;
  ParsedArgs args;
  const std::vector<OptionRule> options = FleetOptions();
  int early = ParseCommand(
      argc, argv, {"fleet", options, FleetHelp, 2, "CLIP and DIR"}, &args);
  if (early >= 0) return early;
  ClipSettings settings;
  settings.input = args.positional[0];
  const std::string dir = args.positional[1];
  ComposePlan plan;
  early = ParseClipSettings(args, "fleet", &settings);
  if (early < 0) early = ParseComposeSettings(args, "fleet", &plan);
  if (early >= 0) return early;
  uint64_t count = 0;
  if (!args.Has("count")) return UsageError("fleet", "--count is missing");
  if (!ParseUint(args.Get("count", ""), kMaxCameras, &count) || count == 0) {
    return UsageError("fleet",
                      "--count needs a number from 1 to 255 (device "
                      "numbers above 255 share channel IDs)");
  }
  int64_t step = -1;
  if (args.Has("offset-step") &&
      !ParseDuration(args.Get("offset-step", ""), &step)) {
    return UsageError("fleet",
                      "--offset-step needs a duration such as 2, "
                      "2.5s or 1m");
  }
  std::string font = args.Get("label-font", "");
  if (args.Has("label-font") && !args.Has("label")) {
    return UsageError("fleet", "--label-font needs --label");
  }
  if (args.Has("label") && !HaveLabelFilter()) {
    return Fail(
        "--label needs FFmpeg's drawtext filter, which this FFmpeg "
        "lacks; leave --label out");
  }
  if (!font.empty()) {
    std::string problem = InputProblem(font);
    if (!problem.empty()) return Fail("cannot open " + font + ": " + problem);
  }

  // Refuse before anything is written.
  std::string error = InputProblem(settings.input);
  if (!error.empty()) {
    return Fail("cannot open " + settings.input + ": " + error);
  }
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) {
      return Fail("cannot write into " + dir + ": not a directory");
    }
    if (!args.Has("force") && !fs::is_empty(dir, ec)) {
      return Fail(dir + " is not empty; give --force to write into it");
    }
  }
  std::vector<std::string> outputs = {
      dir + "/fleet.xml", dir + "/fleet.xml.partial", dir + "/.clip.partial",
      dir + "/.clip.partiali"};
  for (uint64_t k = 1; k <= count; ++k) {
    std::string path = dir + "/" + CameraName(static_cast<int>(k)) + ".ps";
    for (const char* suffix : {"", "i", ".partial", ".partiali"}) {
      outputs.push_back(path + suffix);
      if (!OutputPathUsable(path + suffix, &error)) return Fail(error);
    }
  }
  std::string problem = OverwriteProblem(settings.input, outputs);
  if (!problem.empty()) return Fail(problem);
  if (!fs::exists(dir, ec) && !fs::create_directory(dir, ec)) {
    return Fail("cannot make " + dir + ": " + ec.message());
  }
  std::string absolute = fs::canonical(dir, ec).string();
  if (ec) return Fail("cannot find " + dir + ": " + ec.message());
  if (absolute.find('#') != std::string::npos) {
    Warn("the path " + absolute +
         " holds a '#', where the plug-in ends a "
         "recording path; fleet.xml will not play");
  }

  CPartialOutput clipFile(dir + "/.clip", true);
  ClipInfo clip;
  int code = ReadClip(settings, args, "fleet", clipFile.path(), &clip);
  if (code >= 0) return code;

  plan.startMs = settings.startMs;
  plan.startAtKey = true;
  plan.encoder = settings.encoder;
  plan.encoder.width = plan.encoder.height = plan.encoder.fps = 0;
  plan.font = font;
  const std::string clipName = BaseName(settings.input);
  int video = 0;
  int audio = 0;
  for (const ClipStream& s : clip.streams) (s.video ? video : audio) += 1;
  std::vector<int64_t> firsts;
  int sharing = 0;  // cameras that begin where an earlier one begins
  std::vector<int64_t> spread;  // without --offset-step: where each begins
  uint64_t bytes = 0;
  for (int k = 1; k <= static_cast<int>(count); ++k) {
    const std::string cam = CameraName(k);
    plan.recordingName = (cam + " " + clipName).substr(0, kNameBytes);
    plan.streamNames.assign(kPSStreamCount, "");
    for (const ClipStream& s : clip.streams) {
      plan.streamNames[static_cast<size_t>(s.index)] =
          (cam + "-" + s.name).substr(0, kNameBytes);
    }
    plan.rotationMs = step >= 0 ? (k - 1) * step
                      : k == 1  ? 0
                                : spread[static_cast<size_t>(k - 1)];
    if (args.Has("label")) {
      char label[64];
      std::snprintf(label, sizeof(label), "CAM %03d %%{pts:hms} frame %%{n}",
                    k);
      plan.label = label;
    }
    plan.what = cam;
    const std::string path = dir + "/" + cam + ".ps";
    CPartialOutput output(path, true);
    ComposeResult result;
    if (Compose(clipFile.path(), clip, plan, output.path(), &result, &error) !=
            0 ||
        !CommitRecording(&output, &error)) {
      return Fail(path + ": " + error);
    }
    if (k == 1 && step < 0) {
      // By default the cameras begin at key frames spread evenly over the
      // clip, as many different ones as it has.
      const std::vector<int64_t>& keys = result.keyMs;
      for (uint64_t j = 0; j < count; ++j) {
        spread.push_back(keys[j * keys.size() / count]);
      }
    }
    for (int64_t first : firsts) {
      if (first == result.firstMs) {
        ++sharing;
        break;
      }
    }
    firsts.push_back(result.firstMs);
    bytes += fs::file_size(path, ec) + fs::file_size(path + "i", ec);
    if (!settings.quiet) {
      std::printf("%s: %llu records, %s, from %s into the clip\n", path.c_str(),
                  static_cast<unsigned long long>(result.records),
                  SecondsText(result.durationMs).c_str(),
                  SecondsText(result.firstMs).c_str());
    }
  }
  clipFile.Abandon();
  if (sharing > 0) {
    Warn(std::to_string(sharing) +
         " cameras begin at the same key frame as an earlier one: the clip "
         "has fewer key frames than cameras" +
         (step >= 0 ? " or they lie further apart than the offset step" : "") +
         "; convert it with --gop N" +
         (step >= 0 ? " or choose a larger --offset-step" : ""));
  }
  const std::string document = dir + "/fleet.xml";
  if (!WriteDocument(document, absolute, static_cast<int>(count), video, audio,
                     &error)) {
    return Fail(error);
  }
  std::printf(
      "%s: %llu recordings, %.1f MB; play them with:\n"
      "  quorvane-host --config %s\n",
      dir.c_str(), static_cast<unsigned long long>(count),
      static_cast<double>(bytes) / 1e6, document.c_str());
  return kExitOk;
}

}  // namespace norv
