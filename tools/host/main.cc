// quorvane-host: loads the plug-in as a recording server would, configures
// it, and shows what it reports until a time limit or a signal ends the run.

#include <signal.h>
#include <tinyxml.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "options.h"
#include "plugin.h"
#include "receiver.h"
#include "table.h"

namespace {

volatile sig_atomic_t g_signalled = 0;
norv::Receiver* g_receiver = nullptr;

void OnSignal(int) { g_signalled = 1; }

extern "C" int HostCallback(void* request, void* result) {
  return g_receiver ? g_receiver->Handle(request) : -1;
}

void InstallSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A second Ctrl-C while the plug-in closes ends the program the usual way.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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

// Documents are sent after the plug-in's first pass, so only a root with a
// non-zero Delta is applied; say so when a file lacks one.
bool HasChangeDelta(const std::string& text) {
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  const TiXmlElement* root = doc.RootElement();
  int delta = 0;
  return root && root->QueryIntAttribute("Delta", &delta) == TIXML_SUCCESS &&
         delta != 0;
}

typedef std::chrono::steady_clock Clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds the table rows from the counters, the catalog and the rates.
class Reporter {
 public:
  explicit Reporter(norv::Receiver* receiver) : receiver_(receiver) {}

  // Samples every channel's counters into its rate window.
  void Sample() {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Clock::now().time_since_epoch())
                      .count();
    for (const norv::FrameSnapshot& s : receiver_->stats().Snapshot()) {
      rates_[s.id].Add(now, s.frames, s.bytes);
    }
  }

  std::vector<norv::ChannelRow> Rows() {
    std::map<uint32_t, norv::FrameSnapshot> frames;
    for (const norv::FrameSnapshot& s : receiver_->stats().Snapshot())
      frames[s.id] = s;
    std::vector<norv::ChannelRow> rows;
    std::map<uint32_t, bool> seen;
    for (const norv::ChannelState& state : receiver_->catalog().All()) {
      auto f = frames.find(state.info.id);
      if (!state.described && f == frames.end()) continue;
      rows.push_back(norv::MakeRow(
          state.info.id, f == frames.end() ? nullptr : &f->second, state));
      seen[state.info.id] = true;
    }
    for (const auto& f : frames)
      if (!seen.count(f.first))
        rows.push_back(norv::MakeRow(f.first, &f.second, norv::ChannelState()));
    for (norv::ChannelRow& row : rows) {
      auto r = rates_.find(row.id);
      if (r == rates_.end()) continue;
      row.fps = r->second.FramesPerSecond();
      row.kbps = r->second.KilobitsPerSecond();
    }
    norv::SortRows(&rows);
    return rows;
  }

 private:
  norv::Receiver* receiver_;
  std::map<uint32_t, norv::RateWindow> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace norv;
  std::vector<std::string> args(argv + 1, argv + argc);
  HostOptions options;
  std::string error;
  if (ParseOptions(args, &options, &error) != kExitOk) {
    std::fprintf(stderr, "quorvane-host: %s\nTry 'quorvane-host --help'.\n",
                 error.c_str());
    return kExitBadOptions;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  for (ConfigItem& item : options.configs) {
    if (item.file.empty()) continue;
    if (!ReadFile(item.file, &item.text)) {
      std::fprintf(stderr, "quorvane-host: cannot read %s\n", item.file.c_str());
      return kExitBadOptions;
    }
    if (item.text.size() >= static_cast<size_t>(INT_MAX)) {
      std::fprintf(stderr, "quorvane-host: %s is too large\n",
                   item.file.c_str());
      return kExitBadOptions;
    }
    if (!HasChangeDelta(item.text))
      std::fprintf(stderr,
                   "quorvane-host: warning: the root of %s has no non-zero "
                   "Delta; the plug-in ignores it\n",
                   item.file.c_str());
  }
  if (!options.dumpDir.empty() &&
      !PrepareDumpDirectory(options.dumpDir, &error)) {
    std::fprintf(stderr, "quorvane-host: --dump: %s\n", error.c_str());
    return kExitBadOptions;
  }

  std::string path = options.plugin.empty() ? DefaultPluginPath()
                                            : options.plugin;
  Plugin plugin;
  if (!plugin.Open(path, &error)) {
    std::fprintf(stderr, "quorvane-host: cannot load the plug-in: %s\n",
                 error.c_str());
    return kExitLoadFailed;
  }

  bool terminal = isatty(STDOUT_FILENO) == 1;
  if (!terminal) setvbuf(stdout, nullptr, _IOLBF, 0);
  Console console(stdout, terminal);
  ReceiverOptions receiverOptions;
  receiverOptions.quiet = options.quiet;
  receiverOptions.raw = options.raw;
  receiverOptions.dumpDir = options.dumpDir;
  Receiver receiver(receiverOptions, &console);
  g_receiver = &receiver;
  InstallSignals();

  Clock::time_point start = Clock::now();
  uint32_t module = plugin.Load(HostCallback);
  char line[256];
  std::snprintf(line, sizeof line, "loaded: %s (module id 0x%X)", path.c_str(),
                module);
  if (!options.quiet) console.Line(line);
  plugin.OpenModule();
  std::thread loop([&plugin, &console] {
    int status = plugin.Run();
    if (status != 0)
      console.Line("error: the run loop answered status " +
                   std::to_string(status));
  });

  // The plug-in restores its saved configuration in the first pass of its
  // loop and reports the devices when that pass ends; documents sent
  // before that report would be overridden by the saved ones.
  while (receiver.catalog().Descriptions() == 0 && !g_signalled &&
         SecondsSince(start) < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const ConfigItem& item : options.configs) {
    int status = plugin.Configure(item.text);
    std::string what = item.file.empty() ? item.text : item.file;
    if (status != 0)
      console.Line("error: the plug-in answered status " +
                   std::to_string(status) + " to " + what);
    else if (!options.quiet)
      console.Line("sent: " + what);
  }

  Reporter reporter(&receiver);
  const int printEvery = terminal ? 1 : 5;  // seconds between tables
  Clock::time_point nextSample = start + std::chrono::seconds(1);
  int samples = 0;
  while (!g_signalled &&
         (options.seconds < 0 || SecondsSince(start) < options.seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Clock::now() < nextSample) continue;
    nextSample += std::chrono::seconds(1);
    reporter.Sample();
    if (++samples % printEvery != 0) continue;
    std::string table = RenderTable(reporter.Rows());
    if (table.empty()) continue;
    if (!terminal) {
      std::snprintf(line, sizeof line, "frames at %.0f s:\n",
                    SecondsSince(start));
      table = line + table;
    }
    console.Table(table);
  }

  console.ReleaseTable();
  if (!options.quiet) console.Line("closing");
  plugin.Close();
  loop.join();
  receiver.MarkClosed();
  receiver.stats().CloseDumps();
  reporter.Sample();
  std::fputs(RenderSummary(reporter.Rows(), SecondsSince(start),
                           receiver.errors())
                 .c_str(),
             stdout);
  std::fflush(stdout);
  g_receiver = nullptr;
  return kExitOk;
}
