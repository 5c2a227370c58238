// The quorvane-host program as a user runs it: exit codes, and whole runs
// against a scripted stand-in plug-in and, when it is built, the real one.
// Each run has a fresh temporary directory as its working directory, where
// the plug-in keeps its configuration file.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace norv {
namespace {

struct HostRun {
  int status = -1;  // exit code, or -1 when the program did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string output;  // standard output and standard error
};

// A running quorvane-host whose output the test reads as it comes.
struct HostProcess {
  pid_t pid = -1;
  int fd = -1;
  std::string output;
};

// Starts the host in cwd with the fixture's settings (NAME=VALUE) added to
// its environment.
HostProcess StartHost(const std::vector<std::string>& args,
                      const std::string& cwd,
                      const std::vector<std::string>& settings = {}) {
  HostProcess p;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& s : settings) {
      size_t eq = s.find('=');
      setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    std::string program = QUORVANE_HOST_PATH;
    argv.push_back(&program[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  p.fd = pipeFds[0];
  return p;
}

// Reads more output, waiting at most until deadline.  Returns false at
// the end of the output or at the deadline.
bool ReadMore(HostProcess* p, std::chrono::steady_clock::time_point deadline) {
  int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(
                     deadline - std::chrono::steady_clock::now())
                     .count();
  if (left <= 0) return false;
  struct pollfd pfd = {p->fd, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return left > 0;
  char buf[4096];
  ssize_t n = read(p->fd, buf, sizeof buf);
  if (n <= 0) return false;
  p->output.append(buf, static_cast<size_t>(n));
  return true;
}

std::chrono::steady_clock::time_point After(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// Reads output until it holds text, the program closes its output, or
// timeoutSeconds pass.  Returns whether the text arrived.
bool ReadUntil(HostProcess* p, const std::string& text, double timeoutSeconds) {
  auto deadline = After(timeoutSeconds);
  while (p->output.find(text) == std::string::npos)
    if (!ReadMore(p, deadline) || std::chrono::steady_clock::now() >= deadline)
      return p->output.find(text) != std::string::npos;
  return true;
}

// Reads the rest of the output and waits for the program; one that has not
// closed its output after timeoutSeconds is killed and reported as not
// exited.
HostRun FinishHost(HostProcess* p, double timeoutSeconds = 120) {
  HostRun run;
  if (p->pid < 0) return run;
  auto deadline = After(timeoutSeconds);
  while (ReadMore(p, deadline)) {
  }
  bool ended = std::chrono::steady_clock::now() < deadline;
  if (!ended) kill(p->pid, SIGKILL);
  close(p->fd);
  int status = 0;
  waitpid(p->pid, &status, 0);
  run.output = p->output;
  if (!ended) return run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

HostRun RunHost(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& settings = {}) {
  HostProcess p = StartHost(args, cwd, settings);
  return FinishHost(&p);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(HostProgram, ExitCodes) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream bad(dir + "/bad.xml");
    bad << "<Xarv Delta=\"1\"><Devices></Xarv>";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "--device N=ADDR"},
      {{"--device", "4"}, 2, "--device wants NUMBER=ADDRESS"},
      {{"--seconds", "x"}, 2, "--seconds"},
      {{"--bogus"}, 2,
       "quorvane-host: unknown option '--bogus'\nTry 'quorvane-host --help'."},
      {{"--version"}, 0, "quorvane-host 0."},
      {{"--table", "rows"}, 2, "--table wants channel, device or off"},
      {{"--expect-fps", "fast"}, 2, "--expect-fps wants a frame rate"},
      {{"--config", "bad.xml"}, 2,
       "quorvane-host: bad.xml is not well-formed XML (line 1, column"},
      {{"--stats", "no/such/dir/s.json"}, 2,
       "--stats: cannot create no/such/dir/s.json"},
      {{"--config", "missing.xml"}, 2, "missing.xml cannot be read ("},
      {{"--config", "."}, 2, "quorvane-host: . is a directory"},
      {{"--config", "/dev/zero"}, 2,
       "quorvane-host: /dev/zero is not a regular file"},
      {{"--plugin", "absent.so", "--seconds", "0"}, 1,
       "cannot load the plug-in: ./absent.so: cannot open shared object file"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args, dir);
    EXPECT_EQ(c.status, run.status) << c.args[0] << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
  }
  // A library that is not the plug-in lacks its entry points.
  HostRun run = RunHost({"--plugin", "libm.so.6", "--seconds", "0"}, dir);
  (void)run;  // libm is found only by search; a plain name stays local
  EXPECT_EQ(1, run.status);
}

TEST(HostProgram, ShowsTheScriptOfAStandInPlugin) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  std::string dump = dir + "/frames";
  {
    std::ofstream config(dir + "/extra.xml");
    config << "<Xarv Delta=\"1\"><Devices ID=\"4718592\" /></Xarv>";
  }
  HostRun run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "1.5",
                     "--device", "1=/r/a&b.ps#1.2.1", "--config", "extra.xml",
                     "--dump", dump, "--raw"},
                    dir);
  ASSERT_EQ(0, run.status) << run.output;
  const std::string& out = run.output;
  const char* expected[] = {
      "module: quorvane 9.7.0.0 id 0x480000",
      "raw: <?xml ?><Xarv Delta=\"0\"><Modules>",
      "devices: 1 device: 1 (enabled, /r/a.ps#1.2.1: video 0 '001-000-cam' "
      "176x144 std 4, video 1 '001-001-cam' 176x144 std 5, audio 0 8000 Hz)",
      // The plug-in received exactly the document of the option.
      "log: got: <Xarv Delta=\"1\"><Devices ID=\"4718592\"><Device "
      "Number=\"1\" ipAddress=\"/r/a&amp;b.ps#1.2.1\" Enabled=\"1\" />"
      "</Devices></Xarv>\n",
      "log: got: <Xarv Delta=\"1\"><Devices ID=\"4718592\" /></Xarv>\n",
      "status: device 1 video 0 connected",
      "motion: device 1 input 0 on",
      "device 1 video 0 (0x480100): 20 frames, 2000 B",
      "device 1 video 1 (0x480101): 20 frames, 2000 B",
      "device 1 audio 0 (0x480110): 20 frames, 2000 B",
      "total: 60 frames, 6000 bytes, 0 errors",
  };
  for (const char* e : expected) EXPECT_TRUE(Contains(out, e)) << e << "\n" << out;
  // Without a terminal the table comes as plain blocks, without escapes.
  EXPECT_FALSE(Contains(out, "\x1b["));

  std::string frames;
  for (int i = 0; i < 20; i++) frames.append(100, static_cast<char>(i));
  for (const char* name : {"dev001-video0.h264", "dev001-video1.h265",
                           "dev001-audio0.audio"})
    EXPECT_EQ(frames, ReadFile(dump + "/" + name)) << name;
}

TEST(HostProgram, QuietKeepsOnlyTheSummary) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  HostRun run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "1",
                     "--device", "1=/r/a.ps", "--quiet"},
                    dir);
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_FALSE(Contains(run.output, "module:")) << run.output;
  EXPECT_FALSE(Contains(run.output, "log:")) << run.output;
  EXPECT_TRUE(Contains(run.output, "total: 60 frames, 6000 bytes, 0 errors"))
      << run.output;
}

// Whether text is one well-formed JSON value (RFC 8259 grammar, without
// checking the escapes' code points).
class JsonChecker {
 public:
  explicit JsonChecker(const std::string& text) : t_(text) {}
  bool Valid() {
    Space();
    if (!Value()) return false;
    Space();
    return i_ == t_.size();
  }

 private:
  void Space() {
    while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_])) i_++;
  }
  bool Eat(char c) {
    Space();
    if (i_ < t_.size() && t_[i_] == c) {
      i_++;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    size_t n = std::strlen(w);
    if (t_.compare(i_, n, w) != 0) return false;
    i_ += n;
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (i_ < t_.size() && t_[i_] != '"') {
      if (static_cast<unsigned char>(t_[i_]) < 0x20) return false;
      if (t_[i_] == '\\') i_++;
      i_++;
    }
    return Eat('"');
  }
  bool Number() {
    size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') i_++;
    while (i_ < t_.size() && std::strchr("0123456789.eE+-", t_[i_])) i_++;
    return i_ > start && std::isdigit(static_cast<unsigned char>(t_[i_ - 1]));
  }
  template <typename F>
  bool List(char close, F item) {
    if (Eat(close)) return true;
    do {
      if (!item()) return false;
    } while (Eat(','));
    return Eat(close);
  }
  bool Value() {
    Space();
    if (i_ >= t_.size()) return false;
    char c = t_[i_];
    if (c == '{') {
      i_++;
      return List('}', [this] { return String() && Eat(':') && Value(); });
    }
    if (c == '[') {
      i_++;
      return List(']', [this] { return Value(); });
    }
    if (c == '"') return String();
    return Word("true") || Word("false") || Word("null") || Number();
  }
  const std::string& t_;
  size_t i_ = 0;
};

// The number after "key": in the object of channel idHex of a statistics
// document (the first such key there, so "count" is that of its gaps);
// NaN when missing.
double ChannelNumber(const std::string& json, const std::string& idHex,
                     const std::string& key) {
  size_t start = json.find("\"idHex\": \"" + idHex + "\"");
  if (start == std::string::npos) return NAN;
  size_t end = json.find("\"idHex\"", start + 1);
  size_t at = json.find("\"" + key + "\": ", start);
  if (at == std::string::npos || at > end) return NAN;
  return std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// The fixture at 5 frames a second: video 1 pauses a second after its fifth
// frame, the audio channel's fifth frame comes 150 ms late.  The gap
// threshold is three frame intervals, 600 ms.
TEST(HostProgram, StatsOfAPacedRunHaveTheFiguresTheFixtureImplies) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  HostRun run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "3",
                         "--device", "1=/r/a.ps", "--quiet", "--stats",
                         "stats.json", "--stats-csv", "seconds.csv"},
                        dir,
                        {"HOST_FIXTURE_FPS=5", "HOST_FIXTURE_GAP_MS=1000",
                         "HOST_FIXTURE_LATE_MS=150"});
  ASSERT_EQ(0, run.status) << run.output;
  std::string json = ReadFile(dir + "/stats.json");
  ASSERT_TRUE(JsonChecker(json).Valid()) << json;
  struct Figure {
    const char* channel;
    const char* key;
    double low, high;  // inclusive
  } figures[] = {
      // 3 s of playing at 5 fps: 15 intervals, 100-byte frames.
      {"0x480100", "steadySeconds", 3, 3.6},
      {"0x480100", "fps", 4.5, 5.5},
      {"0x480100", "kbitPerSecond", 3.6, 4.4},
      {"0x480100", "frameIntervalMs", 200, 200},
      {"0x480100", "count", 0, 0},
      {"0x480101", "frameIntervalMs", 200, 200},
      {"0x480101", "count", 1, 1},
      {"0x480101", "longestMs", 1000, 1550},
      // The gap's entry in the list: when it began, and how long it was.
      {"0x480101", "atSeconds", 0.7, 2.5},
      {"0x480101", "ms", 1000, 1550},
      {"0x480110", "p50", 0, 100},
      {"0x480110", "max", 150, 550},
  };
  for (const Figure& f : figures) {
    double value = ChannelNumber(json, f.channel, f.key);
    EXPECT_TRUE(value >= f.low && value <= f.high)
        << f.channel << " " << f.key << " = " << value << "\n" << json;
  }
  EXPECT_GE(ChannelNumber(json, "0x480100", "frames"), 15);
  EXPECT_TRUE(Contains(json, "\"connection\": [{\"atSeconds\": ")) << json;
  EXPECT_TRUE(Contains(json, ", \"connected\": true, \"time\": 0, ")) << json;
  EXPECT_TRUE(Contains(json, ", \"on\": true, \"time\": 0, ")) << json;
  EXPECT_TRUE(Contains(json, "\"passed\": true, \"failures\": []")) << json;

  std::string csv = ReadFile(dir + "/seconds.csv");
  EXPECT_EQ(0u, csv.find("seconds,device,kind,index,id,frames,kbit_per_s,"
                         "late_max_ms,total_frames,connected,motion\n"))
      << csv;
  size_t lines = 0;
  for (size_t at = csv.find('\n'); at != std::string::npos;
       at = csv.find('\n', at + 1)) {
    size_t begin = csv.rfind('\n', at - 1) + 1;
    EXPECT_EQ(10, std::count(csv.begin() + begin, csv.begin() + at, ','));
    lines++;
  }
  EXPECT_GE(lines, 1 + 3u * 3);  // a line per channel and second
}

// The stream is 10 fps and one audio frame comes 300 ms late.
TEST(HostProgram, FailedChecksExitThreeAndNameTheFigure) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  HostRun run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "2",
                         "--device", "1=/r/a.ps", "--quiet", "--expect-fps",
                         "25", "--max-late-ms", "100", "--stats", "-"},
                        dir,
                        {"HOST_FIXTURE_FPS=10", "HOST_FIXTURE_LATE_MS=300"});
  EXPECT_EQ(3, run.status) << run.output;
  const std::string failure = "failed: device 1 video 0 (0x480100): fps ";
  size_t at = run.output.find(failure);
  ASSERT_NE(std::string::npos, at) << run.output;
  double fps = std::strtod(run.output.c_str() + at + failure.size(), nullptr);
  EXPECT_TRUE(fps > 9 && fps < 11) << run.output;
  EXPECT_TRUE(Contains(run.output, ", expected 25.0 +/- 2.5\n")) << run.output;
  EXPECT_TRUE(Contains(run.output, "failed: device 1 audio 0 (0x480110): late "
                                   "up to "))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "\"passed\": false")) << run.output;

  run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "2",
                 "--device", "1=/r/a.ps", "--quiet", "--expect-fps", "10:20%",
                 "--expect-frames", "15"},
                dir, {"HOST_FIXTURE_FPS=10"});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(Contains(run.output, "\nchecks: passed\n")) << run.output;

  // A gap longer than --max-gap-ms fails the run, naming its channel; the
  // frame rate alone would have passed.
  run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "3",
                 "--device", "1=/r/a.ps", "--quiet", "--expect-fps", "5:50%",
                 "--max-gap-ms", "500"},
                dir, {"HOST_FIXTURE_FPS=5", "HOST_FIXTURE_GAP_MS=1000"});
  EXPECT_EQ(3, run.status) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "failed: device 1 video 1 (0x480101): gaps up to "))
      << run.output;
  EXPECT_FALSE(Contains(run.output, "(0x480100): gaps")) << run.output;
}

TEST(HostProgram, WarnsAboutTheConfigurationAndStrictRefusesIt) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  {
    std::ofstream saved(dir + "/quorvane.xml");
    saved << "<Xarv Delta=\"0\"><Devices";
  }
  std::vector<std::string> args = {
      "--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "0", "--quiet",
      "--device", "300=/r/a.ps#1.2", "--device", "2=/r/b.ps#1.17.1"};
  const char* findings[] = {
      "device 300 is outside 1-255: channel IDs keep only the low 8 bits of "
      "the number, so its channels collide with device 44's\n",
      "device 300: the address suffix '#1.2' is not three numbers a.b.c; the "
      "plug-in reads it as 1.1.1\n",
      "device 2: 17 video channels asked for; the plug-in makes at most 16 of "
      "each kind, because channel IDs stop being distinct there\n",
      "quorvane.xml is not well-formed XML (",
  };
  HostRun run = RunHost(args, dir);
  EXPECT_EQ(0, run.status) << run.output;
  for (const char* f : findings)
    EXPECT_TRUE(Contains(run.output, std::string("quorvane-host: warning: ") + f))
        << f << "\n" << run.output;
  EXPECT_TRUE(Contains(run.output, "summary:")) << run.output;

  args.push_back("--strict");
  run = RunHost(args, dir);
  EXPECT_EQ(2, run.status) << run.output;
  for (const char* f : findings)
    EXPECT_TRUE(Contains(run.output, std::string("quorvane-host: error: ") + f))
        << f << "\n" << run.output;
  EXPECT_FALSE(Contains(run.output, "summary:")) << run.output;
}

TEST(HostProgram, FreshMovesTheSavedConfigurationAside) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  const std::string garbage = "not a configuration";
  {
    std::ofstream saved(dir + "/quorvane.xml");
    saved << garbage;
  }
  HostRun run = RunHost({"--plugin", FIXTURE_PLUGIN_PATH, "--seconds", "0",
                         "--device", "1=/r/a.ps", "--fresh"},
                        dir);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "fresh: quorvane.xml moved aside to quorvane.xml.old\n"))
      << run.output;
  EXPECT_FALSE(Contains(run.output, "warning")) << run.output;
  EXPECT_EQ(garbage, ReadFile(dir + "/quorvane.xml.old"));
  EXPECT_EQ("", ReadFile(dir + "/quorvane.xml"));
}

// The fixture's Close takes a while: one interrupt during it waits for
// Close, a second ends the host at once.
TEST(HostProgram, InterruptsDuringTheClose) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  const std::vector<std::string> args = {"--plugin", FIXTURE_PLUGIN_PATH,
                                         "--seconds", "0.2", "--device",
                                         "1=/r/a.ps"};
  const char kWaiting[] = "quorvane-host: waiting for the plug-in to close; "
                          "interrupt again to end at once\n";
  HostProcess p = StartHost(args, dir, {"HOST_FIXTURE_CLOSE_MS=1500"});
  ASSERT_TRUE(ReadUntil(&p, "\nclosing\n", 60)) << p.output;
  kill(p.pid, SIGTERM);
  EXPECT_TRUE(ReadUntil(&p, kWaiting, 60)) << p.output;
  HostRun run = FinishHost(&p);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(Contains(run.output, "total: 60 frames")) << run.output;

  // Ended at once: the statistics files are written whole or not at all.
  std::vector<std::string> withStats = args;
  for (const char* a : {"--stats", "cut.json", "--stats-csv", "cut.csv"})
    withStats.push_back(a);
  p = StartHost(withStats, dir, {"HOST_FIXTURE_CLOSE_MS=600000"});
  ASSERT_TRUE(ReadUntil(&p, "\nclosing\n", 60)) << p.output;
  kill(p.pid, SIGTERM);
  ASSERT_TRUE(ReadUntil(&p, kWaiting, 60)) << p.output;
  kill(p.pid, SIGTERM);
  run = FinishHost(&p, 60);
  EXPECT_EQ(SIGTERM, run.signal) << run.output;
  EXPECT_TRUE(Contains(run.output, "quorvane-host: interrupted again; ending "
                                   "without waiting for the plug-in\n"))
      << run.output;
  EXPECT_FALSE(Contains(run.output, "summary:")) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/cut.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/cut.json.partial"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/cut.csv"));
}

#ifdef QUORVANE_PLUGIN_PATH
// A device whose recording is missing: the plug-in's log line gets the
// system's reason, and a run in which no frame arrived fails.
TEST(HostProgram, RegistersTheRealPlugin) {
  const test::TempDir temp("host_run_");
  const std::string dir = temp.path;
  ASSERT_FALSE(dir.empty());
  HostRun run = RunHost({"--plugin", QUORVANE_PLUGIN_PATH, "--seconds", "1",
                         "--device", "1=missing.ps"},
                        dir);
  EXPECT_EQ(3, run.status) << run.output;
  EXPECT_TRUE(Contains(run.output, "module: quorvane 9.7.0.0 id 0x480000"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "devices: 0 devices")) << run.output;
  EXPECT_TRUE(Contains(run.output,
                       "log: Failed to open missing.ps (error -2: No such file "
                       "or directory).\n"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "total: 0 frames, 0 bytes, 0 errors"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "\nfailed: no frame arrived\n"))
      << run.output;
}
#endif

}  // namespace
}  // namespace norv
