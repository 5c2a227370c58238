// UTF-8 as the plug-in checks it in the text it sends: which bytes form
// well-formed sequences, and text from a file made fit to quote in a log
// line.
//
// Threading: pure functions.
#ifndef QUORVANE_XML_UTF8_H_
#define QUORVANE_XML_UTF8_H_

#include <cstddef>
#include <string>

namespace norv {

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0 when
// none begins there: a stray continuation byte, an overlong form, a
// surrogate, a code above U+10FFFF or a sequence cut short by the end of
// `text`.  Precondition: i < text.size().
size_t Utf8SequenceAt(const std::string& text, size_t i);

// `text` as well-formed UTF-8 that says which bytes it held: each
// well-formed sequence as it is, every other byte and every control
// character (below 0x20, and 0x7F) as "\xNN" (two upper-case hex digits),
// and a backslash as "\\", so that an escape cannot be mistaken for the
// file's own text.  At most `limit` bytes of the result come from `text`'s
// escaped form; when more would follow, the result ends in "..." instead,
// never inside a sequence or an escape.
std::string EscapedUtf8(const std::string& text, size_t limit);

}  // namespace norv

#endif  // QUORVANE_XML_UTF8_H_
