// quorvane-host: loads the plug-in as a recording server would, configures
// it, and shows what it reports until a time limit or an interrupt ends the
// run; then reports the run and checks it against the expectations given.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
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

std::atomic<norv::Receiver*> activeReceiver{nullptr};

extern "C" int HostCallback(void* request, void* result) {
  norv::Receiver* receiver = activeReceiver.load();
  return receiver ? receiver->Handle(request) : -1;
}

int Fail(int status, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  return status;
}

// std::rename and std::remove by UTF-8 paths, on every system.
bool RenamePath(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(std::filesystem::u8path(from),
                          std::filesystem::u8path(to), ec);
  return !ec;
}
void RemovePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::u8path(path), ec);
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
    std::string reason;
    if (!ReadConfigFile(item.file, &item.text, &reason))
      return Fail(kExitBadOptions, item.file + " " + reason);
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

// An output file named on the command line is written under a name of its
// own beside it, PATH.partial, and takes the name PATH only once it is
// complete: a run that ends at once (a second interrupt) leaves no cut file
// under that name.  "-" is standard output.
std::string PartialName(const std::string& path) { return path + ".partial"; }

// Opens the output's partial copy; true for no path.
bool OpenOutput(const std::string& path, std::FILE** file) {
  if (path.empty()) return true;
  *file = path == "-" ? stdout
                      : norv::platform::OpenStream(PartialName(path), "w");
  return *file != nullptr;
}

// Whether the output can be created, tried before the run so that a path
// that cannot be written fails at once; nothing is left behind.
bool CanCreateOutput(const std::string& path) {
  std::FILE* file = nullptr;
  if (!OpenOutput(path, &file)) return false;
  if (file && file != stdout) {
    std::fclose(file);
    RemovePath(PartialName(path));
  }
  return true;
}

// Closes the output and gives the partial copy its name; on failure the
// copy is removed.
bool CloseOutput(std::FILE* file, const std::string& path) {
  if (!file) return true;
  bool good = std::fflush(file) == 0 && !std::ferror(file);
  if (file == stdout) return good;
  good = std::fclose(file) == 0 && good;
  const std::string partial = PartialName(path);
  if (good && !RenamePath(partial, path)) {
    // Some systems refuse to rename onto an existing file.
    RemovePath(path);
    good = RenamePath(partial, path);
  }
  if (!good) RemovePath(partial);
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

// What the steps of a run share once the plug-in is loaded.
struct Run {
  const norv::HostOptions& options;
  norv::Plugin& plugin;
  norv::Receiver& receiver;
  norv::Console& console;
  std::FILE* out;  // the console's stream
  bool terminal;
  std::FILE* statsFile;  // standard output for --stats -, else null
  std::FILE* csvFile;    // null: no --stats-csv

  // Seconds from the start of the run to now.
  double Seconds() const { return receiver.SinceStartUs() / 1e6; }
};

// Parses the command line and answers --help and --version; returns an exit
// status, or -1 to go on.
int ReadCommandLine(int argc, char** argv, const std::string& version,
                    norv::HostOptions* options) {
  using namespace norv;
  std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  std::string error;
  if (ParseOptions(args, options, &error) != kExitOk) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram,
                 error.c_str(), kProgram);
    return kExitBadOptions;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (options->version) {
    std::printf("%s\n", version.c_str());
    return kExitOk;
  }
  return -1;
}

// Prepares the --dump directory, tries the --stats file (written at the
// end) and opens the --stats-csv file; returns an exit status, or -1 to go
// on.
int PrepareOutputs(const norv::HostOptions& options, std::FILE** statsFile,
                   std::FILE** csvFile) {
  using namespace norv;
  std::string error;
  if (!options.dumpDir.empty() &&
      !PrepareDumpDirectory(options.dumpDir, &error))
    return Fail(kExitBadOptions, "--dump: " + error);
  if (options.statsPath == "-")
    *statsFile = stdout;
  else if (!CanCreateOutput(options.statsPath))
    return Fail(kExitBadOptions, "--stats: cannot create " + options.statsPath);
  if (!OpenOutput(options.statsCsvPath, csvFile))
    return Fail(kExitBadOptions,
                "--stats-csv: cannot create " + options.statsCsvPath);
  return -1;
}

// The stream the console writes: with the statistics on standard output,
// standard error, else standard output.  *terminal: it is a terminal that
// obeys the cursor movements of the live table; a terminal that does not
// (an old Windows console) gets plain blocks, as a file does.  Line-buffered
// unless such a terminal; there each update of the console leaves in one
// write when it is flushed.
std::FILE* ConsoleStream(std::FILE* statsFile, bool* terminal) {
  std::FILE* out = statsFile == stdout ? stderr : stdout;
  *terminal = norv::platform::IsTerminal(out) &&
              norv::platform::EnableTerminalControl(out);
  if (*terminal) {
    static char buffer[64 * 1024];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
  } else {
    setvbuf(out, nullptr, _IOLBF, 0);
  }
  return out;
}

// Loads and opens the module and starts its loop on a thread of its own.
std::thread StartPlugin(const Run& run, const std::string& path) {
  uint32_t module = run.plugin.Load(HostCallback);
  char line[256];
  std::snprintf(line, sizeof line, "loaded: %s (module id 0x%X)", path.c_str(),
                module);
  if (!run.options.quiet) run.console.Line(line);
  run.plugin.OpenModule();
  norv::Plugin* plugin = &run.plugin;
  norv::Console* console = &run.console;
  return std::thread([plugin, console] {
    if (plugin->Run() != 0)
      console->Line("error: the plug-in refused to run its loop");
  });
}

// Sends the configuration documents.  The plug-in restores its saved
// configuration in the first pass of its loop and reports the devices when
// that pass ends; documents sent before that report would be overridden by
// the saved ones, so this waits for it (3 s at the most).
void SendConfiguration(const Run& run) {
  while (run.receiver.catalog().Descriptions() == 0 && !Interrupted() &&
         run.Seconds() < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const norv::ConfigItem& item : run.options.configs) {
    std::string what = item.file.empty() ? item.text : item.file;
    if (run.plugin.Configure(item.text) != 0)
      run.console.Line("error: the plug-in refused " + what);
    else if (!run.options.quiet)
      run.console.Line("sent: " + what);
  }
}

// Whether the run has lasted its --seconds, counted from the first frame of
// any channel.
bool RunIsDue(const Run& run) {
  if (run.options.seconds < 0) return false;
  int64_t first = run.receiver.stats().FirstArrivalUs();
  if (first >= 0) return run.Seconds() >= first / 1e6 + run.options.seconds;
  return run.Seconds() >= std::max(run.options.seconds, kFirstFrameWaitSeconds);
}

// Shows sample `samples`' table: every second on a terminal, every fifth
// otherwise, with its time above it.
void ShowTable(const Run& run, const std::vector<norv::ChannelRow>& rows,
               double now, int samples) {
  const int printEvery = run.terminal ? 1 : 5;  // seconds between tables
  if (samples % printEvery != 0) return;
  int screenRows = 0, screenColumns = 0;
  if (run.terminal)
    norv::platform::TerminalSize(run.out, &screenRows, &screenColumns);
  std::string table = norv::LayoutTable(rows, run.options.table, screenRows,
                                        screenColumns, samples);
  if (table.empty()) return;
  if (!run.terminal) {
    char line[256];
    std::snprintf(line, sizeof line, "frames at %.0f s:\n", now);
    table = line + table;
  }
  run.console.Table(table);
}

// Samples the channels once a second, writing the CSV line and showing the
// table, until the run is due or interrupted.
void WatchChannels(const Run& run, Reporter* reporter) {
  using namespace norv;
  SecondsCsv csv;
  if (run.csvFile) std::fputs(SecondsCsv::kHeader, run.csvFile);
  double nextSample = 1;
  int samples = 0;
  while (!Interrupted() && !RunIsDue(run)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double now = run.Seconds();
    if (now < nextSample) continue;
    nextSample += 1;
    std::vector<FrameSnapshot> frames =
        run.receiver.stats().Snapshot(/*takePeriod=*/true);
    reporter->Sample(static_cast<int64_t>(now * 1000), frames);
    std::vector<ChannelRow> rows =
        reporter->Rows(frames, run.receiver.catalog().All());
    if (run.csvFile) {
      std::fputs(csv.Sample(now, rows).c_str(), run.csvFile);
      std::fflush(run.csvFile);
    }
    ShowTable(run, rows, now, ++samples);
  }
}

// Closes the plug-in and waits for its loop to end; a second interrupt
// ends the program at once.  Fills *times and *atClose, the counters when
// the close began.
void ClosePlugin(const Run& run, std::thread* loop, norv::RunTimes* times,
                 std::vector<norv::FrameSnapshot>* atClose) {
  using namespace norv;
  run.console.ReleaseTable();
  bool interrupted = Interrupted();
  if (!interrupted) platform::SetInterruptNotices(kWaitNotice, kEndNotice);
  if (!run.options.quiet)
    run.console.Line(interrupted ? "closing (interrupt again to end at once)"
                                 : "closing");
  times->closeStartUs = run.receiver.SinceStartUs();
  *atClose = run.receiver.stats().Snapshot();
  run.plugin.Close();
  loop->join();
  times->endUs = run.receiver.SinceStartUs();
  times->firstFrameUs = run.receiver.stats().FirstArrivalUs();
  platform::SetInterruptNotices(nullptr, kEndNotice);
  run.receiver.MarkClosed();
  run.receiver.stats().CloseDumps();
}

// Prints the summary, writes the --stats and --stats-csv files and checks
// the expectations; returns the exit status.
int ReportRun(const Run& run, Reporter* reporter, const norv::RunTimes& times,
              const std::vector<norv::FrameSnapshot>& atClose,
              const std::string& version) {
  using namespace norv;
  const HostOptions& options = run.options;
  std::vector<FrameSnapshot> last = run.receiver.stats().Snapshot();
  reporter->Sample(times.endUs / 1000, last);
  std::vector<ChannelFigures> figures = ComputeFigures(
      reporter->Rows(last, run.receiver.catalog().All()),
      run.receiver.stats().Distributions(), atClose, times,
      &run.receiver.catalog());
  std::vector<std::string> failures = FailedChecks(options.expect, figures);
  bool checksAsked = options.expect.fps >= 0 || options.expect.frames >= 0 ||
                     options.expect.maxLateMs >= 0 ||
                     options.expect.maxGapMs >= 0;
  std::fputs(RenderSummary(figures, times, run.receiver.errors(), failures,
                           checksAsked)
                 .c_str(),
             run.out);
  std::fflush(run.out);
  int result = failures.empty() ? kExitOk : kExitChecksFailed;
  std::FILE* statsFile = run.statsFile;
  if (!options.statsPath.empty() && !OpenOutput(options.statsPath, &statsFile))
    result =
        Fail(kExitBadOptions, "--stats: cannot create " + options.statsPath);
  else if (statsFile) {
    std::fputs(StatsJson(figures, times, run.receiver.errors(), failures,
                         version)
                   .c_str(),
               statsFile);
    if (!CloseOutput(statsFile, options.statsPath))
      result =
          Fail(kExitBadOptions, "--stats: cannot write " + options.statsPath);
  }
  if (!CloseOutput(run.csvFile, options.statsCsvPath))
    result = Fail(kExitBadOptions,
                  "--stats-csv: cannot write " + options.statsCsvPath);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norv;
  ReceiverOptions receiverOptions;  // its start is the start of the run
  HostOptions options;
  const std::string version = std::string(kProgram) + " " + QUORVANE_VERSION;
  int status = ReadCommandLine(argc, argv, version, &options);
  if (status >= 0) return status;
  platform::WatchInterrupts();
  platform::SetInterruptNotices(nullptr, kEndNotice);

  std::vector<std::string> findings, notes;
  status = CheckConfiguration(&options, &findings, &notes);
  if (status >= 0) return status;
  std::FILE* statsFile = nullptr;
  std::FILE* csvFile = nullptr;
  status = PrepareOutputs(options, &statsFile, &csvFile);
  if (status >= 0) return status;

  std::string path = options.plugin.empty() ? DefaultPluginPath()
                                            : options.plugin;
  Plugin plugin;
  std::string error;
  if (!plugin.Open(path, &error))
    return Fail(kExitLoadFailed, "cannot load the plug-in: " + error);

  bool terminal = false;
  std::FILE* out = ConsoleStream(statsFile, &terminal);
  Console console(out, terminal);
  if (!options.quiet)
    for (const std::string& note : notes) console.Line("fresh: " + note);
  receiverOptions.quiet = options.quiet;
  receiverOptions.raw = options.raw;
  receiverOptions.dumpDir = options.dumpDir;
  Receiver receiver(receiverOptions, &console);
  activeReceiver = &receiver;

  const Run run{options, plugin, receiver, console, out, terminal, statsFile,
                csvFile};
  std::thread loop = StartPlugin(run, path);
  SendConfiguration(run);
  Reporter reporter;
  WatchChannels(run, &reporter);
  RunTimes times;
  std::vector<FrameSnapshot> atClose;
  ClosePlugin(run, &loop, &times, &atClose);
  int result = ReportRun(run, &reporter, times, atClose, version);
  activeReceiver = nullptr;
  return result;
}
