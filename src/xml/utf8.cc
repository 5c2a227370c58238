// Checking and escaping UTF-8.
#include "xml/utf8.h"

namespace norv {

size_t Utf8SequenceAt(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

namespace {

// A control character would cut a log line short (a zero byte) or break
// it; it is escaped like a byte that is not UTF-8.
bool IsControl(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string EscapedUtf8(const std::string& text, size_t limit) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    std::string piece;
    if (text[i] == '\\') {
      piece = "\\\\";
    } else if (length > 1 || (length == 1 && !IsControl(text[i]))) {
      piece = text.substr(i, length);
    } else {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      piece = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
    if (out.size() + piece.size() > limit) return out + "...";
    out += piece;
    i += length > 1 ? length : 1;
  }
  return out;
}

}  // namespace norv
