// A non-recursive walk over XML text that follows TinyXML 2.6.2's parser
// step for step (its Identify, element, attribute, text, comment, CDATA,
// declaration and unknown-markup rules, its white-space and entity rules,
// and its choice between single-byte and UTF-8 reading), keeping only a
// stack of open element names.  Wherever it cannot follow TinyXML exactly
// it refuses the text, so the depth it sees is never smaller than the depth
// TinyXML would build.
#include "xml/markup_depth.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml.h>

namespace norv {

namespace {

enum class Encoding { kUnknown, kLegacy, kUtf8 };

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '\n' ||
         c == '\r';
}

// Bytes from 127 up count as letters, as in TinyXML.
bool IsNameStart(unsigned char c) {
  return c >= 127 ? true : (std::isalpha(c) != 0 || c == '_');
}
bool IsNameChar(unsigned char c) {
  return c >= 127 ? true
                  : (std::isalnum(c) != 0 || c == '_' || c == '-' ||
                     c == '.' || c == ':');
}

// True when `p` begins with `tag` (case-sensitive; never for an empty p).
bool StartsWith(const char* p, const char* tag) {
  if (*p == '\0') return false;
  while (*p != '\0' && *tag != '\0' && *p == *tag) {
    ++p;
    ++tag;
  }
  return *tag == '\0';
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same, ignoring ASCII letter case (`tag` is lower-case ASCII).
bool StartsWithNoCase(const char* p, const char* tag) {
  if (*p == '\0') return false;
  while (*p != '\0' && *tag != '\0' && AsciiLower(*p) == *tag) {
    ++p;
    ++tag;
  }
  return *tag == '\0';
}

struct OpenElement {
  const char* name;
  size_t length;
};

// Characters XML allows: tab, line feed, carriage return and everything
// from U+0020 up to U+10FFFF except the surrogates, U+FFFE and U+FFFF.
bool IsXmlCharacter(uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD ||
         (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) ||
         (code >= 0x10000 && code <= 0x10FFFF);
}

// `code` (an XML character) in UTF-8.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | code >> 18));
    out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class Scanner {
 public:
  Encoding encoding = Encoding::kUnknown;
  // Set where TinyXML would read past the terminating zero byte; such text
  // must never reach it, whatever else the scan concludes.
  bool overrun = false;
  // With `references` set, numeric character references are checked:
  // `badReference` is set at one that names no XML character, and outside
  // UTF-8 reading, where TinyXML keeps only the low byte of the code, the
  // text is copied into `rewritten` (from `text` on, up to `copied`) with
  // each reference to a character above U+007F written as that character
  // in UTF-8, which TinyXML then keeps byte for byte.
  bool references = false;
  bool badReference = false;
  const char* text = nullptr;
  size_t copied = 0;
  std::string* rewritten = nullptr;

  // Null at the end of the text, as TinyXML's SkipWhiteSpace.
  const char* SkipWhite(const char* p) const {
    if (p == nullptr || *p == '\0') return nullptr;
    if (encoding == Encoding::kUtf8) {
      while (*p != '\0') {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        // Byte-order marks and the two non-characters U+FFFE and U+FFFF
        // count as white space in UTF-8 mode.
        if (u[0] == 0xEF &&
            ((u[1] == 0xBB && u[2] == 0xBF) ||
             (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
          p += 3;
          continue;
        }
        if (!IsSpace(*p)) break;
        ++p;
      }
    } else {
      while (*p != '\0' && IsSpace(*p)) ++p;
    }
    return p;
  }

  static const char* ReadName(const char* p) {
    if (*p == '\0' || !IsNameStart(static_cast<unsigned char>(*p))) {
      return nullptr;
    }
    while (*p != '\0' && IsNameChar(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  // One character of text or of an attribute value, with entities decoded
  // into `out` when it is given.  Null where TinyXML fails, and where its
  // UTF-8 step would jump over the terminating zero byte.
  const char* GetChar(const char* p, std::string* out) {
    int length = 1;
    if (encoding == Encoding::kUtf8) {
      length = TiXmlBase::utf8ByteTable[static_cast<unsigned char>(*p)];
    }
    if (length == 1) {
      if (*p == '&') return GetEntity(p, out);
      if (out != nullptr) out->push_back(*p);
      return p + 1;
    }
    if (length <= 0 || length > 4) return nullptr;
    for (int i = 1; i < length; ++i) {
      if (p[i] == '\0') {
        overrun = true;
        return nullptr;
      }
    }
    if (out != nullptr) out->append(p, static_cast<size_t>(length));
    return p + length;
  }

  // TinyXML's entity step: a numeric reference jumps to the first ';'
  // after it (failing unless the digits just before it are valid), a named
  // one by its length, anything else by one byte.
  const char* GetEntity(const char* p, std::string* out) {
    if (p[1] == '#' && p[2] != '\0') {
      unsigned long ucs = 0;
      unsigned long mult = 1;
      const bool hex = p[2] == 'x';
      if (hex && p[3] == '\0') return nullptr;
      const char* q = std::strchr(hex ? p + 3 : p + 2, ';');
      if (q == nullptr) return nullptr;
      const char* const end = q;
      --q;
      const char stop = hex ? 'x' : '#';
      while (*q != stop) {
        unsigned long digit;
        if (*q >= '0' && *q <= '9') {
          digit = static_cast<unsigned long>(*q - '0');
        } else if (hex && *q >= 'a' && *q <= 'f') {
          digit = static_cast<unsigned long>(*q - 'a' + 10);
        } else if (hex && *q >= 'A' && *q <= 'F') {
          digit = static_cast<unsigned long>(*q - 'A' + 10);
        } else {
          return nullptr;
        }
        ucs += mult * digit;
        mult *= hex ? 16 : 10;
        --q;
      }
      // Decoded values are only inspected in single-byte mode, where
      // TinyXML keeps the low byte of the code.
      if (out != nullptr) out->push_back(static_cast<char>(ucs));
      if (references) CheckReference(p, hex, end);
      return end + 1;
    }
    static const struct {
      const char* text;
      char value;
    } kNamed[] = {{"&amp;", '&'},
                  {"&lt;", '<'},
                  {"&gt;", '>'},
                  {"&quot;", '"'},
                  {"&apos;", '\''}};
    for (const auto& entity : kNamed) {
      const size_t length = std::strlen(entity.text);
      if (std::strncmp(entity.text, p, length) == 0) {
        if (out != nullptr) out->push_back(entity.value);
        return p + length;
      }
    }
    // An unrecognised '&' is dropped from the decoded text.
    return p + 1;
  }

  // The reference from `p` (its '&') to `end` (its ';'), whose digits
  // are valid: its code, read without the wrap-around of TinyXML's own
  // reading, which only stays exact for codes XML allows.
  void CheckReference(const char* p, bool hex, const char* end) {
    uint32_t code = 0;
    for (const char* q = p + (hex ? 3 : 2); q < end; ++q) {
      const char c = *q;
      const uint32_t digit =
          c <= '9' ? static_cast<uint32_t>(c - '0')
                   : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
      code = code * (hex ? 16 : 10) + digit;
      if (code > 0x10FFFF) break;  // beyond every character
    }
    if (!IsXmlCharacter(code)) {
      badReference = true;
      return;
    }
    if (code < 0x80 || encoding == Encoding::kUtf8 || rewritten == nullptr) {
      return;
    }
    const size_t begin = static_cast<size_t>(p - text);
    rewritten->append(text + copied, begin - copied);
    AppendUtf8(code, rewritten);
    copied = static_cast<size_t>(end + 1 - text);
  }

  // Text up to and past `end`; null when the text ends first or right
  // after `end`.  `trim` selects the reading TinyXML uses for element text.
  const char* ReadText(const char* p, const char* end, bool trim,
                       std::string* out) {
    if (trim) {
      p = SkipWhite(p);
      while (p != nullptr && *p != '\0' && !StartsWith(p, end)) {
        p = IsSpace(*p) ? p + 1 : GetChar(p, out);
      }
    } else {
      while (p != nullptr && *p != '\0' && !StartsWith(p, end)) {
        p = GetChar(p, out);
      }
    }
    if (p != nullptr && *p != '\0') p += std::strlen(end);
    return (p != nullptr && *p != '\0') ? p : nullptr;
  }

  // name = value, the value quoted or bare.  Null on failure.
  const char* ReadAttribute(const char* p, std::string* value) {
    p = SkipWhite(p);
    if (p == nullptr) return nullptr;
    p = ReadName(p);
    if (p == nullptr || *p == '\0') return nullptr;
    p = SkipWhite(p);
    if (p == nullptr || *p != '=') return nullptr;
    p = SkipWhite(p + 1);
    if (p == nullptr) return nullptr;
    if (*p == '\'' || *p == '"') {
      const char quote[2] = {*p, '\0'};
      return ReadText(p + 1, quote, false, value);
    }
    while (*p != '\0' && !IsSpace(*p) && *p != '/' && *p != '>') {
      if (*p == '\'' || *p == '"') return nullptr;
      if (value != nullptr) value->push_back(*p);
      ++p;
    }
    return p;
  }

  // "<?xml" ... ; sets `encodingValue` from an encoding attribute.
  const char* ReadDeclaration(const char* p,
                              std::string* encodingValue) {
    p += 5;
    while (p != nullptr && *p != '\0') {
      if (*p == '>') return p + 1;
      p = SkipWhite(p);
      if (*p == '\0') return nullptr;
      std::string value;
      if (StartsWithNoCase(p, "version") ||
          StartsWithNoCase(p, "standalone")) {
        p = ReadAttribute(p, &value);
      } else if (StartsWithNoCase(p, "encoding")) {
        p = ReadAttribute(p, &value);
        *encodingValue = value;
      } else {
        while (*p != '\0' && *p != '>' && !IsSpace(*p)) ++p;
      }
    }
    return nullptr;
  }

  // Everything from an element's "<" to the end of its start tag.  Sets
  // `open` to its name, `empty` when the tag closes itself and
  // `attributes` to the number of its attributes.
  const char* ReadStartTag(const char* p, OpenElement* open, bool* empty,
                           uint64_t* attributes) {
    p = SkipWhite(p + 1);
    if (p == nullptr) return nullptr;
    const char* name = p;
    p = ReadName(p);
    if (p == nullptr || *p == '\0') return nullptr;
    open->name = name;
    open->length = static_cast<size_t>(p - name);
    *attributes = 0;
    for (;;) {
      p = SkipWhite(p);
      if (p == nullptr) return nullptr;
      if (*p == '/') {
        if (p[1] != '>') return nullptr;
        *empty = true;
        return p + 2;
      }
      if (*p == '>') {
        *empty = false;
        return p + 1;
      }
      p = ReadAttribute(p, nullptr);
      if (p == nullptr || *p == '\0') return nullptr;
      ++*attributes;
    }
  }
};

enum class NodeKind { kDeclaration, kComment, kCData, kUnknown, kElement };

// TinyXML's Identify, for `p` at a '<'.
NodeKind Identify(const char* p) {
  if (StartsWithNoCase(p, "<?xml")) return NodeKind::kDeclaration;
  if (StartsWith(p, "<!--")) return NodeKind::kComment;
  if (StartsWith(p, "<![CDATA[")) return NodeKind::kCData;
  if (StartsWith(p, "<!")) return NodeKind::kUnknown;
  if (IsNameStart(static_cast<unsigned char>(p[1]))) {
    return NodeKind::kElement;
  }
  return NodeKind::kUnknown;
}

// Skips to past `end`, or to the terminating zero byte.
const char* SkipPast(const char* p, const char* end) {
  while (*p != '\0' && !StartsWith(p, end)) ++p;
  return *p != '\0' ? p + std::strlen(end) : p;
}

}  // namespace

namespace {

MarkupVerdict Scan(Scanner& scanner, const char* text,
                   const MarkupLimits& limits) {
  typedef MarkupVerdict V;
  if (text == nullptr || *text == '\0') return V::kWithinLimits;  // empty
  if (limits.maxBytes != 0 &&
      std::memchr(text, '\0', limits.maxBytes + 1) == nullptr) {
    return V::kTooLarge;
  }
  const int maxDepth = limits.maxDepth;
  uint64_t attributeChecks = 0;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
  if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    scanner.encoding = Encoding::kUtf8;
  }
  std::vector<OpenElement> open;
  const char* p = scanner.SkipWhite(text);
  while (p != nullptr && *p != '\0') {
    if (open.empty()) {
      // TinyXML stops reading the document at anything but markup.
      if (*p != '<') return V::kWithinLimits;
    } else if (*p != '<') {
      p = scanner.ReadText(p, "<", true, nullptr);
      if (p == nullptr) return V::kBroken;
      p = scanner.SkipWhite(p - 1);
      continue;
    } else if (StartsWith(p, "</")) {
      const OpenElement& element = open.back();
      if (std::strncmp(p + 2, element.name, element.length) != 0) {
        return V::kBroken;
      }
      p = scanner.SkipWhite(p + 2 + element.length);
      if (p == nullptr || *p != '>') return V::kBroken;
      open.pop_back();
      p = scanner.SkipWhite(p + 1);
      continue;
    }

    // A child node that starts with '<', at level open.size() + 1.
    if (maxDepth != 0 && static_cast<int>(open.size()) >= maxDepth) {
      return V::kTooDeep;
    }
    switch (Identify(p)) {
      case NodeKind::kDeclaration: {
        std::string value;
        p = scanner.ReadDeclaration(p, &value);
        // A broken declaration fails its element; at the top level TinyXML
        // just stops reading the document.
        if (p == nullptr) {
          return open.empty() && !scanner.overrun ? V::kWithinLimits
                                                  : V::kBroken;
        }
        if (open.empty() && scanner.encoding == Encoding::kUnknown) {
          // As TinyXML: no encoding, or one that begins with UTF-8 or
          // UTF8, switches to UTF-8 reading; any other to single bytes.
          const char* name = value.c_str();
          const bool utf8 = *name == '\0' || StartsWithNoCase(name, "utf-8") ||
                            StartsWithNoCase(name, "utf8");
          scanner.encoding = utf8 ? Encoding::kUtf8 : Encoding::kLegacy;
        }
        break;
      }
      case NodeKind::kComment:
        p = SkipPast(p + 4, "-->");
        break;
      case NodeKind::kCData:
        p = SkipPast(p + 9, "]]>");
        // A section that ends the text, closed or not, fails its element;
        // at the top level TinyXML just stops reading the document.
        if (*p == '\0') return open.empty() ? V::kWithinLimits : V::kBroken;
        break;
      case NodeKind::kUnknown:
        p = SkipPast(p + 1, ">");
        break;
      case NodeKind::kElement: {
        OpenElement element;
        bool empty = false;
        uint64_t attributes = 0;
        p = scanner.ReadStartTag(p, &element, &empty, &attributes);
        if (p == nullptr) return V::kBroken;
        if (limits.maxAttributesPerElement != 0 &&
            attributes >
                static_cast<uint64_t>(limits.maxAttributesPerElement)) {
          return V::kTooManyAttributes;
        }
        attributeChecks += attributes * (attributes - (attributes > 0)) / 2;
        if (limits.maxAttributeChecks != 0 &&
            attributeChecks > limits.maxAttributeChecks) {
          return V::kTooManyAttributes;
        }
        if (!empty) open.push_back(element);
        break;
      }
    }
    p = scanner.SkipWhite(p);
  }
  // The text ended inside an element: TinyXML misses its end tag.
  return open.empty() ? V::kWithinLimits : V::kBroken;
}

}  // namespace

MarkupVerdict ScanMarkup(const char* text, const MarkupLimits& limits,
                         std::string* rewritten) {
  Scanner scanner;
  scanner.references = limits.checkReferences;
  scanner.text = text;
  if (rewritten != nullptr) rewritten->clear();
  scanner.rewritten = rewritten;
  MarkupVerdict verdict = Scan(scanner, text, limits);
  if (verdict == MarkupVerdict::kWithinLimits && scanner.badReference) {
    verdict = MarkupVerdict::kBadReference;
  }
  if (rewritten != nullptr) {
    if (verdict != MarkupVerdict::kWithinLimits) {
      rewritten->clear();
    } else if (scanner.copied != 0) {
      rewritten->append(text + scanner.copied);
    }
  }
  return verdict;
}

bool MarkupWithinDepth(const char* text, int maxDepth) {
  MarkupLimits limits;
  limits.maxDepth = maxDepth;
  return ScanMarkup(text, limits) == MarkupVerdict::kWithinLimits;
}

}  // namespace norv
