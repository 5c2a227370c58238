// Crash-safe load and save of an XML document.
//
// A save writes "P.pending", forces it to disk, moves P aside to "P.bak",
// renames the pending copy to P and forces the directory; a load falls back
// to "P.bak" (and puts it back in place) when P cannot be read.  Only one
// thread at a time may load or save a given path.
#ifndef QUORVANE_XML_SAFE_FILE_H_
#define QUORVANE_XML_SAFE_FILE_H_

#include <string>
#include <vector>

class TiXmlDocument;

namespace norv {

// Reads the whole file at `path` into `text` when it is a regular file of
// at most kMaxDocumentBytes; never more than that many bytes and one, so a
// link to a device or a file that grows meanwhile costs no more memory.
// False when the file cannot be read; `refusal`, when given, then says
// why in words when the file exists but is not one to read ("is a
// directory", "is not a regular file", "is larger than 16777216 bytes")
// and is left empty for a missing file or a read error.
bool ReadDocumentFile(const std::string& path, std::string* text,
                      std::string* refusal = nullptr);

// A file that a load would not read, and why (ReadDocumentFile's words).
struct RefusedFile {
  std::string path;
  std::string reason;
};

// Loads `document` from `path`, or else from the backup, which then takes
// the name `path`.  A pending copy is never read.  False when neither file
// can be read and parsed; then no file is touched.  Each file passed over
// because it is not a regular file or is too large is appended to
// `refused`, when given, for the caller to report.
bool SafeLoadFile(TiXmlDocument& document, const std::string& path,
                  std::vector<RefusedFile>* refused = nullptr);

// Writes `document` to `path` in TinyXML's file form.  True when the new
// file is in place and its directory entry is on disk.  After a false
// result `path` or the backup holds the previous content; when only the
// final directory sync failed, `path` already holds the new content and
// the backup keeps the previous one.  A pending name that is a FIFO or a
// device is not written to: the save fails and removes that name.
bool SafeSaveFile(const TiXmlDocument& document, const std::string& path);

// The same save for a file form already printed ("\n" line ends; the
// system's text line ends are put in on the way to the disk).  After a
// false result `*reason` (when given) says in words which step failed and
// why, e.g. "cannot create P.pending (Permission denied)".
bool SafeSaveText(const std::string& text, const std::string& path,
                  std::string* reason = nullptr);

}  // namespace norv

#endif  // QUORVANE_XML_SAFE_FILE_H_
