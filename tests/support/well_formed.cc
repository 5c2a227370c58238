/*
 * Runs expat over the same text twice, a fresh parser each time, and stops at the first failing
 * pass, whose message is reported.
 */
#include "support/well_formed.h"

#include <string>

#include <expat.h>

namespace norv {
namespace test {

namespace {

// One expat parse of `text` from `start`; with `namespaces`, names are read
// as namespace-qualified and namespace declarations are checked.
bool ExpatParses(const std::string& text, size_t start, bool namespaces,
                 std::string* error) {
  // No handlers are set, so the separator ' ' never shows up anywhere.
  XML_Parser parser = namespaces ? XML_ParserCreateNS("UTF-8", ' ')
                                 : XML_ParserCreate("UTF-8");
  if (parser == nullptr) {
    if (error != nullptr) *error = "no parser";
    return false;
  }
  // The final 1 marks the input as complete, so empty or cut-off text fails.
  const bool good =
      XML_Parse(parser, text.data() + start,
                static_cast<int>(text.size() - start), 1) == XML_STATUS_OK;
  // Must precede the free; positions count from `start`, after any skipped declaration.
  if (!good && error != nullptr) {
    *error = std::string(namespaces ? "with namespaces: " : "") +
             XML_ErrorString(XML_GetErrorCode(parser)) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
             std::to_string(XML_GetCurrentColumnNumber(parser));
  }
  XML_ParserFree(parser);
  return good;
}

}  // namespace

bool WellFormedXml(const std::string& text, std::string* error) {
  size_t start = 0;
  if (text.compare(0, 5, "<?xml") == 0) {
    const size_t end = text.find("?>");
    // For "<?xml ?><a/>", end is 6 and start 8; an unclosed declaration stays in and fails.
    if (end != std::string::npos) start = end + 2;
  }
  return ExpatParses(text, start, false, error) &&
         ExpatParses(text, start, true, error);
}

}  // namespace test
}  // namespace norv
