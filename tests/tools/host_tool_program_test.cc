// The quorvane-host program as a user runs it: exit codes, and whole runs
// against a scripted stand-in plug-in and, when it is built, the real one.
// Each run has a fresh temporary directory as its working directory, where
// the plug-in keeps its configuration file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HostRun {
  int status = -1;  // exit code, or -1 when the program did not exit
  std::string output;  // standard output and standard error
};

std::string MakeTempDir() {
  std::string base = ::testing::TempDir() + "host_run_XXXXXX";
  std::vector<char> dir(base.begin(), base.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) return "";
  return dir.data();
}

HostRun RunHost(const std::vector<std::string>& args, const std::string& cwd) {
  HostRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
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
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
    run.output.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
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
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "--device N=ADDR"},
      {{"--device", "4"}, 2, "--device wants NUMBER=ADDRESS"},
      {{"--seconds", "x"}, 2, "--seconds"},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--config", "missing.xml"}, 2, "cannot read missing.xml"},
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
  std::string dir = MakeTempDir();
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
  std::string dir = MakeTempDir();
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

#ifdef QUORVANE_PLUGIN_PATH
TEST(HostProgram, RegistersTheRealPlugin) {
  std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  HostRun run = RunHost({"--plugin", QUORVANE_PLUGIN_PATH, "--seconds", "1"}, dir);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(Contains(run.output, "module: quorvane 9.7.0.0 id 0x480000"))
      << run.output;
  EXPECT_TRUE(Contains(run.output, "devices: 0 devices")) << run.output;
  EXPECT_TRUE(Contains(run.output, "total: 0 frames, 0 bytes, 0 errors"))
      << run.output;
}
#endif

}  // namespace
