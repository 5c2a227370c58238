// quorvane-rec: entry point and command dispatch.
#include <cstdio>
#include <cstring>
#include <string>

#include "rec_tool.h"

namespace {

// Printed with fputs, so a percent sign in this text stands for itself. The chain of comparisons
// in main keeps its own copy of the command names, so a command added or renamed there has to be
// changed here by hand.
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

// The value a command returns becomes the exit status of the process.
int main(int argc, char** argv) {
  if (argc < 2) return norv::UsageError("", "no command given");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kProgramHelp, stdout);
    return norv::kExitOk;
  }
  if (command == "--version") {
    std::printf("quorvane-rec %s\n", QUORVANE_VERSION);
    return norv::kExitOk;
  }
  // Installed after help and version have returned and before the first command can start, so
  // whichever command runs has the handlers in place.
  norv::InstallInterruptHandlers();
  // Each command gets the arguments shifted by one, with its own name in place of the program's:
  // "quorvane-rec info a --records" calls RunInfo with 3 and "info", "a", "--records".
  if (command == "import") return norv::RunImport(argc - 1, argv + 1);
  if (command == "info") return norv::RunInfo(argc - 1, argv + 1);
  if (command == "export") return norv::RunExport(argc - 1, argv + 1);
  if (command == "check") return norv::RunCheck(argc - 1, argv + 1);
  if (command == "fleet") return norv::RunFleet(argc - 1, argv + 1);
  if (command == "audit") return norv::RunAudit(argc - 1, argv + 1);
  // Names match whole and by case, so "Info" ends here.
  return norv::UsageError("", "unknown command '" + command + "'");
}
