// Escaping file text for log lines: what stays, what becomes "\xNN", and
// where a long text is cut.
#include "xml/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(EscapedUtf8Test, KeepsUtf8AndEscapesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xC3", "\\xC3"},                      // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},              // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},      // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
      {std::string("a\0b\tc\x7F", 6), "a\\x00b\\x09c\\x7F"},
      {"\\x41", "\\\\x41"},  // the file's own backslash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.escaped, EscapedUtf8(c.text, 100));
  }
}

TEST(EscapedUtf8Test, ALongTextIsCutBetweenCharactersAndEscapes) {
  EXPECT_EQ("abcd", EscapedUtf8("abcd", 4));
  EXPECT_EQ("abcd...", EscapedUtf8("abcde", 4));
  EXPECT_EQ("ab...", EscapedUtf8("ab\xE2\x82\xAC", 4));  // not inside the euro
  EXPECT_EQ("ab...", EscapedUtf8("ab\xFF", 5));          // nor inside \xFF
}

}  // namespace
}  // namespace norv
