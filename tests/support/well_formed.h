// Well-formedness as a standard XML parser (expat) judges it, for the
// tests and fuzz targets that hold printed documents to what any host's
// parser may ask.  Not built for Windows.
#ifndef QUORVANE_TESTS_SUPPORT_WELL_FORMED_H_
#define QUORVANE_TESTS_SUPPORT_WELL_FORMED_H_

#include <string>

namespace norv {
namespace test {

// True when `text` is a well-formed XML document in UTF-8, read both
// without and with namespaces (so a namespace declaration that binds a
// reserved name, or a prefix that nothing declares, fails it).  A leading
// "<?xml ... ?>" is skipped first: the plug-in's documents carry one
// without a version, which XML itself does not allow.  `error`, when given,
// receives expat's message and the line and column on failure.
bool WellFormedXml(const std::string& text, std::string* error = nullptr);

}  // namespace test
}  // namespace norv

#endif  // QUORVANE_TESTS_SUPPORT_WELL_FORMED_H_
