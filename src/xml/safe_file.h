// Crash-safe load and save of an XML document.
//
// A save writes "P.pending", forces it to disk, moves P aside to "P.bak",
// renames the pending copy to P and forces the directory; a load falls back
// to "P.bak" (and puts it back in place) when P cannot be read.  Only one
// thread at a time may load or save a given path.
#ifndef QUORVANE_XML_SAFE_FILE_H_
#define QUORVANE_XML_SAFE_FILE_H_

#include <string>

class TiXmlDocument;

namespace norv {

bool SafeLoadFile(TiXmlDocument& document, const std::string& path);
bool SafeSaveFile(const TiXmlDocument& document, const std::string& path);

}  // namespace norv

#endif  // QUORVANE_XML_SAFE_FILE_H_
