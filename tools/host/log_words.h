// Words for the error numbers in the plug-in's log lines.  The plug-in
// reports a failed recording as "Failed to open PATH (error N)." or "Failed
// to read headers in PATH (error N).", where N is a result code of its
// recording files.  The test host shows such a line with the reason beside
// the number; the plug-in's text itself is kept as it came.
//
// Thread-safe; may look at the file system (see below).
#ifndef QUORVANE_TOOLS_HOST_LOG_WORDS_H_
#define QUORVANE_TOOLS_HOST_LOG_WORDS_H_

#include <string>

namespace norv {

// What a recording result code means: -1 "bad argument or data", -2
// "cannot open", -3 "cannot position", -4 "short read", -5 "short write";
// "" for any other number.
std::string ResultCodeWords(int code);

// line with "(error N)" turned into "(error N: WORDS)".  For a failed open
// (-2) of a file the host cannot open either, WORDS is the system's reason
// ("No such file or directory"); otherwise they are ResultCodeWords(N).
// Lines without such a number, or with an unknown one, come back unchanged.
std::string ExplainErrorNumbers(const std::string& line);

// Whether a log line of the plug-in tells of an error or a warning: its
// failures ("Failed to open PATH (error N).", "Playback of PATH failed
// (...).") and what it made other than asked ("PATH asks for more than 16
// channels of a kind; 16 are made."), and every line about a conditions
// file ("PATH.conditions line 3: expected ...; the line is ignored."):
// the file's changes are shown anyway, and its other lines say that it
// does not do what it reads as.  --quiet shows only these.
bool IsErrorOrWarningLogLine(const std::string& line);

}  // namespace norv

#endif  // QUORVANE_TOOLS_HOST_LOG_WORDS_H_
