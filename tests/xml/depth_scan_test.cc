// The nesting scan against the parser it guards: on generated text full of
// the constructs whose tokenisation is easy to get wrong (quotes, entities,
// comments, CDATA, instructions, declarations that switch the encoding,
// multi-byte characters, stray '<' and '>'), plus random damage, the scan
// must (a) never pass text that the parser would nest deeper than the limit
// and (b) never refuse text that the parser reads without error within it.
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/depth_oracle.h"
#include "xml/markup_depth.h"

namespace norv {
namespace {

// Builds random markup from one seeded engine and supplies it to the test below. Document is the
// entry point: it calls Content, which strings together nodes, and an element node calls Content
// again one level deeper, so nesting comes from the recursion between Content and Node. Junk fills
// text, attribute values and the insides of comments and similar constructs, and Damage may then
// edit the finished string. The test parses each text once without the guard and has the scan
// judged against that one result at several limits.
class MarkupGenerator {
 public:
  explicit MarkupGenerator(unsigned seed) : random_(seed) {}

  std::string Document() {
    std::string text = Below(8) == 0 ? "\xEF\xBB\xBF" : "";
    text += Content(0);
    if (Below(3) == 0) Damage(&text);
    return text;
  }

 private:
  // Yields 0 to n - 1, so n must be at least 1; with 0 the range would be 0 to -1, which the
  // distribution does not allow.
  int Below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }
  template <size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Below(static_cast<int>(N))];
  }

  // The bound is exclusive: Junk(4) joins 0 to 3 pieces. Pieces may open or close markup
  // themselves, so the result need not be balanced.
  std::string Junk(int most) {
    static const char* const kPieces[] = {
        "x", " ", "\n", "<", ">", "<b>", "</a>", "&amp;", "&#60;", "&#x3c;",
        "&", "&#", "&#x", "&#12", ";", "\xE0\xA0\x80", "\xC3\xA9", "\xC3",
        "\xE0", "\xEF\xBB\xBF", "\xEF\xBF\xBE", "]]>", "]]", "-->", "--",
        "?>", "'", "\"", "/", "/>", "=", "<!--", "<![CDATA[", "<?", "<!",
        "\xF0\x9F\x98\x80", "\xFF", "\x80"};
    std::string text;
    for (int i = Below(most); i > 0; --i) text += Pick(kPieces);
    return text;
  }

  const char* Name() {
    static const char* const kNames[] = {"a", "Ab", "_x", "a.b", "a-b",
                                         "a:b", "\xC3\xA9", "xml"};
    return Pick(kNames);
  }

  std::string Attribute() {
    const std::string name = Name();
    switch (Below(4)) {
      case 0: return " " + name + "=\"" + Junk(4) + "\"";
      case 1: return " " + name + "='" + Junk(4) + "'";
      case 2: return " " + name + "=bare";
      default: return "\n" + name + " = \"" + Junk(3) + "\"";
    }
  }

  std::string Node(int level) {
    switch (Below(9)) {
      case 0: case 1: case 2: {
        // Ends the recursion: elements are opened at levels 0 to 7, so this branch alone nests at
        // most eight deep. A "<b>" from Junk can add to that.
        if (level > 7) return "t";
        const std::string name = Name();
        std::string text = "<" + name;
        for (int i = Below(3); i > 0; --i) text += Attribute();
        if (Below(4) == 0) return text + (Below(2) ? "/>" : " />");
        return text + ">" + Content(level + 1) + "</" + name +
               (Below(3) == 0 ? " >" : ">");
      }
      case 3: return Junk(4);
      // Junk may contain "-->" itself, which ends the comment early and leaves the rest as
      // ordinary content; the CDATA and instruction cases below can end early in the same way.
      case 4: return "<!--" + Junk(5) + "-->";
      case 5: return "<![CDATA[" + Junk(5) + "]]>";
      case 6: return "<?pi " + Junk(4) + "?>";
      case 7: {
        // One value writes the U of UTF-8 as the reference &#85;, so whether it names that
        // encoding depends on references being decoded first.
        static const char* const kEncodings[] = {
            "", " encoding='UTF-8'", " encoding=\"latin1\"",
            " encoding=utf8", " encoding=latin1", " encoding='&UTF-8'",
            " encoding='&#85;TF-8'", " ENCODING='x'"};
        return std::string(Below(2) ? "<?xml" : "<?XML") +
               (Below(2) ? " version='1.0'" : "") + Pick(kEncodings) +
               (Below(2) ? "?>" : " ?>");
      }
      default: return "<!DOCTYPE " + Junk(3) + ">";
    }
  }

  std::string Content(int level) {
    std::string text;
    for (int i = Below(4); i > 0; --i) text += Node(level);
    return text;
  }

  void Damage(std::string* text) {
    static const char kBytes[] = "<>/\"'=&;#x!-[]?a \n\xC3\xE0\xEF\xBB\xBF\x80";
    // At most three edits. A truncation at position 0 empties the string, and the loop must then
    // stop because Below needs a positive bound.
    for (int i = Below(4); i > 0 && !text->empty(); --i) {
      const size_t at = static_cast<size_t>(Below(static_cast<int>(text->size())));
      // The minus one leaves out the literal's terminating null.
      const char byte = kBytes[Below(sizeof kBytes - 1)];
      switch (Below(4)) {
        case 0: text->erase(at, 1); break;
        case 1: text->insert(at, 1, byte); break;
        case 2: (*text)[at] = byte; break;
        default: text->resize(at); break;
      }
    }
  }

  std::mt19937 random_;
};

TEST(DepthScanTest, AgreesWithParserOnGeneratedText) {
  MarkupGenerator generator(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = generator.Document();
    TiXmlDocument document;
    test::ParseUnguarded(text, &document);
    // The parsed document does not depend on the limit, so one parse serves all nine.
    for (int limit = 1; limit <= 9; ++limit) {
      const test::DepthVerdict verdict = test::JudgeScan(text, limit, document);
      ASSERT_NE(verdict, test::DepthVerdict::kPassedTooDeep)
          << "passed too deep at limit " << limit << ": " << text;
      ASSERT_NE(verdict, test::DepthVerdict::kRefusedGoodText)
          << "refused good text at limit " << limit << ": " << text;
    }
  }
}

}  // namespace
}  // namespace norv
