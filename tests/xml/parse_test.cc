// Parsing: the nesting limit, markup that hides '<' and '>' from a naive
// scan, input deep enough to exhaust the stack of a recursive parser, and
// malformed input.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "xml/markup_depth.h"
#include "xml/xml.h"

namespace norv {
namespace {

std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// `levels` nested elements around `inner`; each start tag is `open`.
std::string Nest(int levels, const std::string& inner,
                 const std::string& open = "<e>") {
  return Repeat(open, levels) + inner + Repeat("</e>", levels);
}

bool Parses(const std::string& text) {
  TiXmlDocument document;
  const bool ok = ParseDocument(document, text.c_str());
  EXPECT_EQ(ok, !document.Error());
  return ok;
}

TEST(ParseTest, LimitsNestingToOneHundredLevels) {
  struct Case {
    const char* what;
    int levels;
    const char* inner;
    bool parses;
  } const cases[] = {
      {"100 levels", 100, "", true},
      {"text at level 100", 100, "some text", true},
      {"entity text at level 100", 100, " a &amp; b ", true},
      {"element in level 100", 100, "<x/>", false},
      {"element after text in level 100", 100, "t<x/>", false},
      {"comment in level 100", 100, "<!-- c -->", false},
      {"CDATA in level 100", 100, "<![CDATA[c]]>", false},
      {"instruction in level 100", 100, "<?pi x?>", false},
      {"declaration in level 100", 100, "<?xml ?>", false},
      {"DOCTYPE in level 100", 100, "<!DOCTYPE x>", false},
      {"101 levels", 101, "", false},
      {"element in level 99", 99, "<x/>", true},
      {"comment in level 99", 99, "<!-- c -->", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.parses, Parses(Nest(c.levels, c.inner))) << c.what;
  }
}

// '<' and '>' inside attribute values, comments, CDATA sections and
// processing instructions are not markup; a depth check that took them
// for tags would refuse these documents or miss real nesting.
TEST(ParseTest, CountsOnlyRealMarkup) {
  const std::string deep = Nest(150, "");
  struct Case {
    const char* what;
    std::string text;
    bool parses;
  } const cases[] = {
      {"tags in a comment", "<r><!--" + deep + "--></r>", true},
      {"tags in CDATA", "<r><![CDATA[" + deep + "]]></r>", true},
      {"tags in a double-quoted value",
       "<r a=\"" + Nest(150, "", "<e x='>'>") + "\"/>", true},
      {"tags in a single-quoted value", "<r a='" + deep + "'/>", true},
      {"'>' in values at 100 levels", Nest(100, "", "<e a=\">\" b='>'>"),
       true},
      {"'<' in values at 100 levels", Nest(100, "", "<e a=\"<e>\">"), true},
      {"'>' in values, element in level 100",
       Nest(100, "<x/>", "<e a=\">\">"), false},
      {"'<' in values, element in level 100",
       Nest(100, "<x/>", "<e a='<e>'>"), false},
      {"comment and instruction before each level",
       Nest(100, "", "<!-- <e> --><?pi <e?><e>"), true},
      {"comment and instruction before each level, too deep",
       Nest(101, "", "<!-- <e> --><?pi <e?><e>"), false},
      // End tags that are not markup close nothing: x is at level 101.
      {"end tags in a comment", Nest(99, "<!-- </e></e> --><e><x/></e>"),
       false},
      {"end tags in CDATA", Nest(99, "<![CDATA[</e></e>]]><e><x/></e>"),
       false},
      {"end tags in a value", Nest(99, "<e a='</e></e>'><x/></e>"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.parses, Parses(c.text)) << c.what;
  }
}

// Each input nests 100,000 levels; a recursive parse would overflow the
// stack, so the refusal must come before the parser runs.
TEST(ParseTest, RefusesVeryDeepInputWithoutRecursing) {
  const int kLevels = 100000;
  struct Case {
    const char* what;
    std::string text;
  } const cases[] = {
      {"plain elements", Nest(kLevels, "")},
      {"unclosed elements", Repeat("<e>", kLevels)},
      {"quoted '>' and '<' in values",
       Nest(kLevels, "", "<e a=\">\" b='<'>")},
      {"comments, CDATA and instructions",
       Nest(kLevels, "", "<e><!-- > --><![CDATA[>]]><?pi >?>")},
      // Single-byte reading: 0xE0 does not start a three-byte character
      // here, so the '<' after it is a tag.
      {"single-byte encoding",
       "<?xml encoding=\"latin1\"?><r>" + Nest(kLevels, "", "\xE0<e>") +
           "</r>"},
      {"unquoted single-byte encoding",
       "<?xml encoding=latin1?><r>" + Nest(kLevels, "", "\xE0<e>") + "</r>"},
      // An unknown entity is dropped, so this declares UTF-8, where 0xE0
      // swallows the "</" of each end tag and every <e> nests.
      {"UTF-8 named through a dropped '&'",
       "<?xml encoding='&UTF-8'?><r>" + Repeat("<e>\xE0</e>", kLevels) +
           "</r>"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Parses(c.text)) << c.what;
  }
}

TEST(ParseTest, RejectsMalformedAndEmptyText) {
  const char* const cases[] = {
      "",
      " \n\t ",
      "<a>",
      "<a></b>",
      "<a><b></a>",
      "<a x=\"1></a>",
      "<a x=1\"/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a/ >",
      "<a>text",
      "<a><![CDATA[x]]>",
      // Text cut short inside a multi-byte character.
      "\xEF\xBB\xBF<a>\xE0",
      "\xEF\xBB\xBF<?xml version=\"\xE0",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Parses(text)) << text;
  }
  TiXmlDocument document;
  EXPECT_FALSE(ParseDocument(document, nullptr));
}

// `count` attributes with distinct names on one element.
std::string Attributes(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=''";
  return text;
}

// Each limit at its edge: the largest text within it parses, the smallest
// beyond it is refused with its own failure, before TinyXML sees it.
TEST(ParseTest, BoundsAttributesAndSizeBeforeTheParserRuns) {
  const std::string wide = "<e" + Attributes(kMaxAttributesPerElement) + "/>";
  // Elements of 1,000 attributes: each costs 499,500 duplicate checks.
  const std::string thousand = "<e" + Attributes(1000) + "/>";
  const int withinChecks =
      static_cast<int>(kMaxAttributeChecks / (1000 * 999 / 2));
  std::string large = "<a>";
  large += std::string(kMaxDocumentBytes - large.size() - 4, 'x');
  large += "</a>";
  const struct {
    const char* what;
    std::string text;
    ParseFailure failure;
  } cases[] = {
      {"attributes at the limit",
       "<r>" + wide + "<e" + Attributes(2) + "/></r>", ParseFailure::kNone},
      {"one attribute more",
       "<e" + Attributes(kMaxAttributesPerElement + 1) + "/>",
       ParseFailure::kTooManyAttributes},
      {"checks at the limit", "<r>" + Repeat(thousand, withinChecks) + "</r>",
       ParseFailure::kNone},
      {"checks beyond it", "<r>" + Repeat(thousand, withinChecks + 1) + "</r>",
       ParseFailure::kTooManyAttributes},
      {"size at the limit", large, ParseFailure::kNone},
      {"one byte more", large + " ", ParseFailure::kTooLarge},
      {"too deep", Nest(kMaxParseDepth + 1, ""), ParseFailure::kTooDeep},
      {"not well-formed", "<a x='1' x='2'/>", ParseFailure::kMalformed},
  };
  for (const auto& c : cases) {
    TiXmlDocument document;
    ParseFailure failure = ParseFailure::kMalformed;
    EXPECT_EQ(c.failure == ParseFailure::kNone,
              ParseDocument(document, c.text.c_str(), &failure))
        << c.what;
    EXPECT_EQ(c.failure, failure) << c.what;
    EXPECT_EQ(c.failure != ParseFailure::kNone, document.Error()) << c.what;
  }
  EXPECT_EQ("larger than 16777216 bytes",
            DescribeParseFailure(ParseFailure::kTooLarge));
  EXPECT_EQ("", DescribeParseFailure(ParseFailure::kMalformed));
}

// The size limit looks no further than one byte past it, so text without
// a zero within reach is refused without being read to its end.
TEST(ParseTest, SizeLimitReadsNoFurtherThanOneBytePastIt) {
  std::vector<char> text(kMaxDocumentBytes + 1, 'x');  // no zero at all
  text[0] = '<';
  MarkupLimits limits;
  limits.maxBytes = kMaxDocumentBytes;
  EXPECT_EQ(MarkupVerdict::kTooLarge, ScanMarkup(text.data(), limits));
}

TEST(ParseTest, ReplacesEarlierContentAndError) {
  TiXmlDocument document;
  ASSERT_TRUE(ParseDocument(document, "<a><b/></a>"));
  EXPECT_FALSE(ParseDocument(document, "<a>"));
  EXPECT_TRUE(document.Error());
  ASSERT_TRUE(ParseDocument(document, "<c/>"));
  EXPECT_FALSE(document.Error());
  ASSERT_NE(nullptr, document.RootElement());
  EXPECT_STREQ("c", document.RootElement()->Value());
  EXPECT_EQ(document.RootElement(), document.LastChild());
}

TEST(ParseTest, ReadsBackOnlyNamespaceCleanText) {
  struct Case {
    const char* text;
    bool readsBack;
  } cases[] = {
      {"<?xml ?><Xarv><Devices ID=\"1\"><Device Number=\"2\"/></Devices></Xarv>",
       true},
      {"<Xarv><Schedule xmlns=\"http://www.w3.org/XML/1998/namespace\"/></Xarv>",
       false},
      {"<Xarv><OSD xmlns:p=\"urn:x\"/></Xarv>", false},
      {"<Xarv><p:OSD/></Xarv>", false},
      {"<Xarv><OSD p:Size=\"1\"/></Xarv>", false},
      {"<Xarv><OSD Text=\"a:b xmlns\">xmlns:p</OSD></Xarv>", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadsBack(c.text), c.readsBack) << c.text;
  }
}

}  // namespace
}  // namespace norv
