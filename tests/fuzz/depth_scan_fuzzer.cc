// The nesting scan that guards TinyXML's recursive parser, against that
// parser.  At every limit tried, text the scan passes must not nest markup
// deeper than the limit in TinyXML's tree, and text it refuses must be text
// that TinyXML fails, nests deeper, or reads past its terminating zero
// (TinyXML does that in UTF-8 text cut inside a character).  Text the scan
// passes at the plug-in's own limit must be parsed by ParseDocument
// without any read past that zero.
//
// Reads past the zero are seen even inside the uninstrumented TinyXML
// library: the text is copied so that its zero is the last byte before an
// inaccessible page, and a fault handler notes a touch of that page, makes
// it readable (it holds zeros, as the padding of ParseUnguarded) and lets
// the parser go on.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <tinyxml.h>

#include "fuzz_support.h"
#include "support/depth_oracle.h"
#include "xml/markup_depth.h"
#include "xml/xml.h"

namespace norv {
namespace {

using test::DepthVerdict;

// The unguarded parser recurses once per open element; text with more
// '<' than this is left out of the comparison so that the harness's own
// stack holds.  libFuzzer's -max_len keeps inputs well below it.
constexpr size_t kMostOpenings = 5000;

const int kLimits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                       kMaxParseDepth};

char* guardPage = nullptr;
size_t guardSize = 0;
volatile sig_atomic_t guardTouched = 0;
struct sigaction previousHandler;

void OnFault(int signal, siginfo_t* info, void* context) {
  char* address = static_cast<char*>(info->si_addr);
  if (address >= guardPage && address < guardPage + guardSize) {
    guardTouched = 1;
    mprotect(guardPage, guardSize, PROT_READ);
    return;  // the read is made again, now of a zero
  }
  // Not ours: the fault repeats under the handler that was there before.
  sigaction(SIGSEGV, &previousHandler, nullptr);
}

enum class Parser { kUnguarded, kPlugin };

// True when parsing `text` reads beyond its terminating zero.
bool ReadsPastEnd(const std::string& text, Parser parser) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t needed = text.size() + 1;
  const size_t readable = (needed + page - 1) / page * page;
  void* map = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  FUZZ_CHECK(map != MAP_FAILED);
  char* base = static_cast<char*>(map);
  char* copy = base + readable - needed;
  std::memcpy(copy, text.c_str(), needed);
  guardPage = base + readable;
  guardSize = page;
  guardTouched = 0;
  FUZZ_CHECK(mprotect(guardPage, guardSize, PROT_NONE) == 0);

  struct sigaction handler;
  std::memset(&handler, 0, sizeof(handler));
  handler.sa_sigaction = OnFault;
  handler.sa_flags = SA_SIGINFO;
  sigemptyset(&handler.sa_mask);
  FUZZ_CHECK(sigaction(SIGSEGV, &handler, &previousHandler) == 0);
  {
    TiXmlDocument document;
    if (parser == Parser::kPlugin) {
      ParseDocument(document, copy);
    } else {
      document.Parse(copy, nullptr, TIXML_DEFAULT_ENCODING);
    }
  }
  sigaction(SIGSEGV, &previousHandler, nullptr);
  munmap(map, readable + page);
  guardPage = nullptr;
  return guardTouched != 0;
}

void RunOneInput(const uint8_t* data, size_t size) {
  // The scan and the parser both stop at the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '<')) <=
      kMostOpenings) {
    TiXmlDocument parsed;
    test::ParseUnguarded(text, &parsed);
    for (int limit : kLimits) {
      const DepthVerdict verdict = test::JudgeScan(text, limit, parsed);
      FUZZ_CHECK(verdict != DepthVerdict::kPassedTooDeep);
      if (verdict == DepthVerdict::kRefusedGoodText) {
        FUZZ_CHECK(ReadsPastEnd(text, Parser::kUnguarded));
      }
    }
  }
  if (MarkupWithinDepth(text.c_str(), kMaxParseDepth)) {
    FUZZ_CHECK(!ReadsPastEnd(text, Parser::kPlugin));
  }
}

}  // namespace
}  // namespace norv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norv::RunOneInput(data, size);
  return 0;
}
