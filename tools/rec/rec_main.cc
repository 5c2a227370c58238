// quorvane-rec: entry point and command dispatch.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "rec_tool.h"

namespace {

// The command names listed here are matched by hand against the comparisons in main, so a command
// added or renamed there needs its line here too.
const char kProgramHelp[] =
    "usage: quorvane-rec COMMAND [arguments] [options]\n"
    "\n"
    "Turns real video into recordings for the test video source and\n"
    "inspects them.  A recording is a data file and its index file, whose\n"
    "name is the data file's with the letter i appended.\n"
    "\n"
    "commands:\n"
    "  import INPUT OUTPUT [options]      make a recording from a video file\n"
    "  fleet CLIP DIR --count N [options] make N distinct cameras from a clip\n"
    "  info RECORDING [--records]         describe a recording\n"
    "  export RECORDING --stream N OUTPUT write one stream as an elementary\n"
    "                                     stream\n"
    "  check RECORDING                    verify that index and data agree\n"
    "  audit FILE [FILE...] [options]     account the frame codes of a\n"
    "                                     server's export, per camera\n"
    "\n"
    "quorvane-rec COMMAND --help explains each command's options;\n"
    "quorvane-rec --version prints the version.\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage (audit: 3 when\n"
    "frames are missing, doubled or out of order).\n";

}  // namespace

// Picks a command by its first argument and returns that command's result as the exit status; help
// and version are answered before anything else is set up.
int main(int argc, char** argv) {
  // The arguments in UTF-8 (on Windows read again from the wide command
  // line), as an argv of their own: the command's name first.
  std::vector<std::string> arguments =
      norv::platform::CommandLineArguments(argc, argv);
  // Must come before arguments[0] is read below, which an empty list does not have.
  if (arguments.empty()) return norv::UsageError("", "no command given");
  std::vector<char*> utf8;
  // These pointers lead into the strings' own buffers, so `arguments` must not grow or change
  // while a command runs.
  for (std::string& a : arguments) utf8.push_back(&a[0]);
  // argv ends with a null pointer that argc does not count: `info a.rec` gives count 2 and three
  // pointers.
  utf8.push_back(nullptr);
  const int count = static_cast<int>(arguments.size());
  char** args = utf8.data();
  const std::string command = arguments[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kProgramHelp, stdout);
    return norv::kExitOk;
  }
  if (command == "--version") {
    std::printf("quorvane-rec %s\n", QUORVANE_VERSION);
    return norv::kExitOk;
  }
  norv::InstallInterruptHandlers();
  // Each command gets its own name as args[0], where a program's name would stand, so its
  // arguments begin at index 1.
  if (command == "import") return norv::RunImport(count, args);
  if (command == "info") return norv::RunInfo(count, args);
  if (command == "export") return norv::RunExport(count, args);
  if (command == "check") return norv::RunCheck(count, args);
  if (command == "fleet") return norv::RunFleet(count, args);
  if (command == "audit") return norv::RunAudit(count, args);
  return norv::UsageError("", "unknown command '" + command + "'");
}
