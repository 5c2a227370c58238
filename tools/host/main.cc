// quorvane-host: loads the plug-in as a recording server would, configures
// it, and shows what it reports until a time limit or an interrupt ends the
// run; then reports the run and checks it against the expectations given.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "config_check.h"
#include "expect.h"
#include "figures.h"
#include "options.h"
#include "platform/console.h"
#include "plugin.h"
#include "receiver.h"
#include "report.h"
#include "table.h"

namespace {

const char kProgram[] = "quorvane-host";
const char kWaitNotice[] =
    "quorvane-host: waiting for the plug-in to close; interrupt again to end "
    "at once\n";
const char kEndNotice[] =
    "quorvane-host: interrupted again; ending without waiting for the "
    "plug-in\n";

// Without a first frame, a run with --seconds gives up after this long at
// the least: the plug-in opens a recording a second or more after it is
// configured.
constexpr double kFirstFrameWaitSeconds = 5;

std::atomic<norv::Receiver*> g_receiver{nullptr};

extern "C" int HostCallback(void* request, void* result) {
  norv::Receiver* receiver = g_receiver.load();
  return receiver ? receiver->Handle(request) : -1;
}

int Fail(int status, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  return status;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *text = s.str();
  return true;
}

bool Interrupted() { return norv::platform::InterruptCount() > 0; }

// Reads the --config files and gathers what the configuration checks find;
// returns an exit status, or -1 to go on.
int CheckConfiguration(norv::HostOptions* options,
                       std::vector<std::string>* findings,
                       std::vector<std::string>* notes) {
  using namespace norv;
  std::string error;
  for (ConfigItem& item : options->configs) {
    if (item.file.empty()) {
      std::vector<std::string> more = DeviceFindings(item.text, "");
      findings->insert(findings->end(), more.begin(), more.end());
      continue;
    }
    if (!ReadFile(item.file, &item.text))
      return Fail(kExitBadOptions, "cannot read " + item.file);
    if (item.text.size() >= static_cast<size_t>(INT_MAX))
      return Fail(kExitBadOptions, item.file + " is too large");
    if (!CheckConfigFile(item.file, item.text, &error, findings))
      return Fail(kExitBadOptions, error);
  }
  if (options->fresh) {
    if (!MoveSavedConfigurationAside(".", notes, &error))
      return Fail(kExitBadOptions, "--fresh: " + error);
  } else {
    std::string problem = SavedConfigurationProblem(".");
    if (!problem.empty()) findings->push_back(problem);
  }
  for (const std::string& f : *findings)
    std::fprintf(stderr, "%s: %s: %s\n", kProgram,
                 options->strict ? "error" : "warning", f.c_str());
  if (options->strict && !findings->empty()) return kExitBadOptions;
  return -1;
}

// Opens an output file given on the command line before the run, so that a
// path that cannot be written fails at once.  "-" is standard output.
bool OpenOutput(const std::string& path, std::FILE** file) {
  if (path.empty()) return true;
  *file = path == "-" ? stdout : std::fopen(path.c_str(), "w");
  return *file != nullptr;
}

bool CloseOutput(std::FILE* file) {
  if (!file) return true;
  bool good = std::fflush(file) == 0 && !std::ferror(file);
  if (file != stdout) good = std::fclose(file) == 0 && good;
  return good;
}

// The live table's rows: counters joined with the catalog, with the rates
// of their windows.
class Reporter {
 public:
  void Sample(int64_t nowMs, const std::vector<norv::FrameSnapshot>& frames) {
    for (const norv::FrameSnapshot& s : frames)
      rates_[s.id].Add(nowMs, s.frames, s.bytes);
  }

  std::vector<norv::ChannelRow> Rows(
      const std::vector<norv::FrameSnapshot>& frames,
      const std::vector<norv::ChannelState>& states) {
    std::vector<norv::ChannelRow> rows = norv::JoinRows(frames, states);
    for (norv::ChannelRow& row : rows) {
      auto r = rates_.find(row.id);
      if (r == rates_.end()) continue;
      row.fps = r->second.FramesPerSecond();
      row.kbps = r->second.KilobitsPerSecond();
    }
    return rows;
  }

 private:
  std::map<uint32_t, norv::RateWindow> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace norv;
  ReceiverOptions receiverOptions;  // its start is the start of the run
  std::vector<std::string> args(argv + 1, argv + argc);
  HostOptions options;
  std::string error;
  if (ParseOptions(args, &options, &error) != kExitOk) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram,
                 error.c_str(), kProgram);
    return kExitBadOptions;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  const std::string version = std::string(kProgram) + " " + QUORVANE_VERSION;
  if (options.version) {
    std::printf("%s\n", version.c_str());
    return kExitOk;
  }
  platform::WatchInterrupts();
  platform::SetInterruptNotices(nullptr, kEndNotice);

  std::vector<std::string> findings, notes;
  int status = CheckConfiguration(&options, &findings, &notes);
  if (status >= 0) return status;
  if (!options.dumpDir.empty() &&
      !PrepareDumpDirectory(options.dumpDir, &error))
    return Fail(kExitBadOptions, "--dump: " + error);
  std::FILE* statsFile = nullptr;
  std::FILE* csvFile = nullptr;
  if (!OpenOutput(options.statsPath, &statsFile))
    return Fail(kExitBadOptions, "--stats: cannot create " + options.statsPath);
  if (!OpenOutput(options.statsCsvPath, &csvFile))
    return Fail(kExitBadOptions,
                "--stats-csv: cannot create " + options.statsCsvPath);

  std::string path = options.plugin.empty() ? DefaultPluginPath()
                                            : options.plugin;
  Plugin plugin;
  if (!plugin.Open(path, &error))
    return Fail(kExitLoadFailed, "cannot load the plug-in: " + error);

  // With the statistics on standard output, everything else goes to
  // standard error.
  std::FILE* out = statsFile == stdout ? stderr : stdout;
  bool terminal = platform::IsTerminal(out);
  if (!terminal) setvbuf(out, nullptr, _IOLBF, 0);
  Console console(out, terminal);
  if (!options.quiet)
    for (const std::string& note : notes) console.Line("fresh: " + note);
  receiverOptions.quiet = options.quiet;
  receiverOptions.raw = options.raw;
  receiverOptions.dumpDir = options.dumpDir;
  Receiver receiver(receiverOptions, &console);
  g_receiver = &receiver;

  uint32_t module = plugin.Load(HostCallback);
  char line[256];
  std::snprintf(line, sizeof line, "loaded: %s (module id 0x%X)", path.c_str(),
                module);
  if (!options.quiet) console.Line(line);
  plugin.OpenModule();
  std::thread loop([&plugin, &console] {
    if (plugin.Run() != 0)
      console.Line("error: the plug-in refused to run its loop");
  });

  // The plug-in restores its saved configuration in the first pass of its
  // loop and reports the devices when that pass ends; documents sent
  // before that report would be overridden by the saved ones.
  auto seconds = [&receiver] { return receiver.SinceStartUs() / 1e6; };
  while (receiver.catalog().Descriptions() == 0 && !Interrupted() &&
         seconds() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const ConfigItem& item : options.configs) {
    std::string what = item.file.empty() ? item.text : item.file;
    if (plugin.Configure(item.text) != 0)
      console.Line("error: the plug-in refused " + what);
    else if (!options.quiet)
      console.Line("sent: " + what);
  }

  // --seconds counts from the first frame of any channel.
  auto due = [&] {
    if (options.seconds < 0) return false;
    int64_t first = receiver.stats().FirstArrivalUs();
    if (first >= 0) return seconds() >= first / 1e6 + options.seconds;
    return seconds() >= std::max(options.seconds, kFirstFrameWaitSeconds);
  };
  Reporter reporter;
  SecondsCsv csv;
  if (csvFile) std::fputs(SecondsCsv::kHeader, csvFile);
  const int printEvery = terminal ? 1 : 5;  // seconds between tables
  double nextSample = 1;
  int samples = 0;
  while (!Interrupted() && !due()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double now = seconds();
    if (now < nextSample) continue;
    nextSample += 1;
    std::vector<FrameSnapshot> frames =
        receiver.stats().Snapshot(/*takePeriod=*/true);
    reporter.Sample(static_cast<int64_t>(now * 1000), frames);
    std::vector<ChannelRow> rows =
        reporter.Rows(frames, receiver.catalog().All());
    if (csvFile) {
      std::fputs(csv.Sample(now, rows).c_str(), csvFile);
      std::fflush(csvFile);
    }
    if (++samples % printEvery != 0) continue;
    int screenRows = 0, screenColumns = 0;
    if (terminal) platform::TerminalSize(out, &screenRows, &screenColumns);
    std::string table =
        LayoutTable(rows, options.table, screenRows, screenColumns, samples);
    if (table.empty()) continue;
    if (!terminal) {
      std::snprintf(line, sizeof line, "frames at %.0f s:\n", now);
      table = line + table;
    }
    console.Table(table);
  }

  console.ReleaseTable();
  bool interrupted = Interrupted();
  if (!interrupted) platform::SetInterruptNotices(kWaitNotice, kEndNotice);
  if (!options.quiet)
    console.Line(interrupted ? "closing (interrupt again to end at once)"
                             : "closing");
  RunTimes times;
  times.closeStartUs = receiver.SinceStartUs();
  std::vector<FrameSnapshot> atClose = receiver.stats().Snapshot();
  plugin.Close();
  loop.join();
  times.endUs = receiver.SinceStartUs();
  times.firstFrameUs = receiver.stats().FirstArrivalUs();
  platform::SetInterruptNotices(nullptr, kEndNotice);
  receiver.MarkClosed();
  receiver.stats().CloseDumps();

  std::vector<FrameSnapshot> last = receiver.stats().Snapshot();
  reporter.Sample(times.endUs / 1000, last);
  std::vector<ChannelFigures> figures = ComputeFigures(
      reporter.Rows(last, receiver.catalog().All()),
      receiver.stats().Distributions(), atClose, times, &receiver.catalog());
  std::vector<std::string> failures = FailedChecks(options.expect, figures);
  bool checksAsked = options.expect.fps >= 0 || options.expect.frames >= 0 ||
                     options.expect.maxLateMs >= 0;
  std::fputs(RenderSummary(figures, times, receiver.errors(), failures,
                           checksAsked)
                 .c_str(),
             out);
  std::fflush(out);
  int result = failures.empty() ? kExitOk : kExitChecksFailed;
  if (statsFile) {
    std::fputs(StatsJson(figures, times, receiver.errors(), failures, version)
                   .c_str(),
               statsFile);
    if (!CloseOutput(statsFile))
      result =
          Fail(kExitBadOptions, "--stats: cannot write " + options.statsPath);
  }
  if (!CloseOutput(csvFile))
    result = Fail(kExitBadOptions,
                  "--stats-csv: cannot write " + options.statsCsvPath);
  g_receiver = nullptr;
  return result;
}
