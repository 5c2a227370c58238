// Compact printing for the host, the file form, and the integer attribute
// rules.
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/temp_dir.h"
#include "xml/xml.h"

namespace norv {
namespace {

TEST(PrintTest, CompactFormHasNoLayoutAndKeepsAttributeOrder) {
  TiXmlDocument document;
  document.InsertEndChild(EmptyDeclaration());
  TiXmlElement* root = new TiXmlElement("Devices");
  document.LinkEndChild(root);
  WriteIntAttribute(*root, "ID", 4718592);
  root->SetAttribute("Name", "first");
  WriteIntAttribute(*root, "Delta", -7);
  // Setting an attribute again changes it where it stands.
  root->SetAttribute("Name", "a&b<c>'d'");
  WriteIntAttribute(*root, "ID", 1);
  root->LinkEndChild(new TiXmlElement("Empty"));
  TiXmlElement* text = new TiXmlElement("Text");
  text->LinkEndChild(new TiXmlText("x < y & z"));
  root->LinkEndChild(text);
  TiXmlElement* nested = new TiXmlElement("Nested");
  nested->LinkEndChild(new TiXmlElement("Inner"));
  root->LinkEndChild(nested);

  EXPECT_EQ(
      "<?xml ?>"
      "<Devices ID=\"1\" Name=\"a&amp;b&lt;c&gt;&apos;d&apos;\" Delta=\"-7\">"
      "<Empty /><Text>x &lt; y &amp; z</Text><Nested><Inner /></Nested>"
      "</Devices>",
      PrintCompact(document));
  EXPECT_EQ("<Inner />", PrintCompact(*nested->FirstChildElement()));
}

// What TinyXML's own SaveFile writes for `document`, read back unconverted.
std::string SavedByTinyXml(const TiXmlDocument& document) {
  const test::TempDir dir("print_");
  const std::string path = dir.path + "/saved.xml";
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "wb+")) {
    document.SaveFile(file);
    std::rewind(file);
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<char>(c));
    std::fclose(file);
  }
  return bytes;
}

TEST(PrintTest, FileFormIsWhatTinyXmlSaves) {
  const char* const texts[] = {
      "<a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>",
      "<?xml ?><Xarv Delta=\"0\"><Devices ID=\"4718592\"><Device "
      "Number=\"1\" ipAddress=\"r.ps#1.2.1\"><Name>Cam 1</Name><Video>"
      "<Input Number=\"0\" /></Video></Device></Devices></Xarv>",
      "<a x='say \"hi\"' y=\"&lt;&amp;&gt;\">t &amp; u</a>",
      "<a>text<b/>more<c>inner</c>tail</a>",
      "<a><![CDATA[raw <b>]]></a>",
      "<a>before<![CDATA[raw]]>after<b/></a>",
      "<!-- top --><a><!-- in --><b><c/></b></a><!-- end -->",
      "<a><!DOCTYPE x><b/></a>",
      "<a>\n  spaced  \n</a>",
      "\xEF\xBB\xBF<a v=\"\xC3\xA9\"/>",
  };
  for (const char* text : texts) {
    TiXmlDocument document;
    ASSERT_TRUE(ParseDocument(document, text)) << text;
    EXPECT_EQ(SavedByTinyXml(document), PrintFileForm(document)) << text;
  }
  // Built in memory: a CDATA node, an empty text and a deep chain.
  TiXmlDocument built;
  built.InsertEndChild(EmptyDeclaration());
  TiXmlElement* node = built.InsertEndChild(TiXmlElement("Root"))->ToElement();
  TiXmlText cdata("x]]y");
  cdata.SetCDATA(true);
  node->InsertEndChild(cdata);
  node->InsertEndChild(TiXmlElement("Empty"))->InsertEndChild(TiXmlText(""));
  for (int i = 0; i < 5; ++i) {
    node = node->InsertEndChild(TiXmlElement("Level"))->ToElement();
  }
  EXPECT_EQ(SavedByTinyXml(built), PrintFileForm(built));
}

// Random trees of every kind of node TinyXML keeps, with the characters
// its encoding changes in names, values and text.
class TreeGenerator {
 public:
  explicit TreeGenerator(unsigned seed) : random_(seed) {}

  void Fill(TiXmlDocument* document) {
    if (Below(2) == 0) {
      document->LinkEndChild(new TiXmlDeclaration(
          Below(2) ? "1.0" : "", Below(2) ? "UTF-8" : "", Below(2) ? "yes" : ""));
    }
    for (int i = 1 + Below(3); i > 0; --i) document->LinkEndChild(Node(0));
  }

 private:
  int Below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }

  // Values and text hold only what both printers escape alike; comments
  // and unknown markup, printed unescaped, also get character references
  // and control characters.
  std::string Text(int most, bool raw = false) {
    static const char* const kPieces[] = {
        "a", "Z", " ", "\n", "\t", "&", "<", ">", "\"", "'", ";",
        "\xC3\xA9", "]]", "--", "=", "/", "&#x41;", "&#x", "&#x4", "\x01",
        "\x1F"};
    const int kinds = raw ? sizeof kPieces / sizeof kPieces[0] : 16;
    std::string text;
    for (int i = Below(most); i > 0; --i) text += kPieces[Below(kinds)];
    return text;
  }

  TiXmlNode* Node(int level) {
    switch (level > 4 ? 3 + Below(4) : Below(8)) {
      case 0: case 1: case 2: {
        TiXmlElement* element = new TiXmlElement(Below(4) ? "e" : "n&<x");
        for (int i = Below(4); i > 0; --i) {
          element->SetAttribute(Below(5) ? "a" + std::to_string(i) : "b'\"",
                                Text(5));
        }
        for (int i = Below(4); i > 0; --i) element->LinkEndChild(Node(level + 1));
        return element;
      }
      case 3: case 4: {
        TiXmlText* text = new TiXmlText(Text(6));
        text->SetCDATA(Below(3) == 0);
        return text;
      }
      case 5: {
        TiXmlComment* comment = new TiXmlComment();
        comment->SetValue(Text(4, true));
        return comment;
      }
      case 6: {
        TiXmlUnknown* unknown = new TiXmlUnknown();
        unknown->SetValue("!DOCTYPE " + Text(3, true));
        return unknown;
      }
      default:
        return new TiXmlElement("leaf");
    }
  }

  std::mt19937 random_;
};

// Both forms are made without TinyXML's printers but must give their text
// exactly: on generated trees, on every subtree, and on a parsed document.
TEST(PrintTest, BothFormsEqualTinyXmlsOwnPrinting) {
  TreeGenerator generator(20261224);
  for (int i = 0; i < 3000; ++i) {
    TiXmlDocument document;
    generator.Fill(&document);
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document.Accept(&printer);
    ASSERT_EQ(printer.Str(), PrintCompact(document)) << i;
    ASSERT_EQ(SavedByTinyXml(document), PrintFileForm(document)) << i;
    std::string compact = "kept ", fileForm = "kept ";
    PrintBothForms(document, &compact, &fileForm);
    ASSERT_EQ("kept " + printer.Str(), compact) << i;
    ASSERT_EQ("kept " + SavedByTinyXml(document), fileForm) << i;
    const TiXmlNode* first = document.FirstChild();
    if (first != nullptr && first->FirstChild() != nullptr) {
      TiXmlPrinter subtree;
      subtree.SetStreamPrinting();
      first->FirstChild()->Accept(&subtree);
      ASSERT_EQ(subtree.Str(), PrintCompact(*first->FirstChild())) << i;
    }
  }
  TiXmlDocument parsed;
  ASSERT_TRUE(ParseDocument(
      parsed,
      "<?xml version='1.0'?><!DOCTYPE d><!--c--><r a='x\"y' b=\"&#x41;&amp;\">"
      "t<e/>u<![CDATA[<raw>]]><f>only</f><g><![CDATA[c]]></g></r>"));
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  parsed.Accept(&printer);
  EXPECT_EQ(printer.Str(), PrintCompact(parsed));
  EXPECT_EQ(SavedByTinyXml(parsed), PrintFileForm(parsed));
}

// Printed documents are well-formed UTF-8: a byte that begins no
// well-formed sequence goes out as its Latin-1 character, and well-formed
// sequences stay as they are.
TEST(PrintTest, BytesThatAreNotUtf8GoOutAsLatin1Characters) {
  const struct {
    const char* value;
    const char* printed;
  } cases[] = {
      {"a\xD6", "a\xC3\x96"},                      // lone lead byte
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5"},    // two, three, four bytes
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},              // cut short
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
      {"\xFF&", "\xC3\xBF&amp;"},                  // with an entity
  };
  for (const auto& c : cases) {
    TiXmlElement element("e");
    element.SetAttribute("Name", c.value);
    EXPECT_EQ(std::string("<e Name=\"") + c.printed + "\" />",
              PrintCompact(element))
        << c.value;
  }
}

// Values and text are printed so that they read back as they were, less
// the characters XML cannot carry; TinyXML's own encoder passes "&#x..."
// through unchecked and writes references no XML parser accepts.
TEST(PrintTest, ValuesReadBackAsPrintedLessWhatXmlCannotCarry) {
  const struct {
    const char* value;
    const char* printed;
    const char* readBack;
  } cases[] = {
      {"&#z", "&amp;#z", "&#z"},
      {"&#x41", "&amp;#x41", "&#x41"},  // no ';': TinyXML would fail it
      {"&#xZZ;", "&amp;#xZZ;", "&#xZZ;"},
      {"a\tb\nc\rd", "a&#x09;b&#x0A;c&#x0D;d", "a\tb\nc\rd"},
      {"a\x01" "b\x1F", "ab", "ab"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz", "xyz"},  // U+FFFE, U+FFFF
      {"]]>--", "]]&gt;--", "]]>--"},
  };
  for (const auto& c : cases) {
    TiXmlElement element("e");
    element.SetAttribute("v", c.value);
    const std::string text = PrintCompact(element);
    EXPECT_EQ(std::string("<e v=\"") + c.printed + "\" />", text) << c.value;
    TiXmlDocument document;
    ASSERT_TRUE(ParseDocument(document, text.c_str())) << text;
    EXPECT_STREQ(c.readBack, document.RootElement()->Attribute("v")) << text;
  }
}

// A declaration's values are escaped like any attribute value, so that a
// '"' in one cannot end it early.
TEST(PrintTest, DeclarationValuesAreEscaped) {
  TiXmlDocument document;
  document.InsertEndChild(TiXmlDeclaration("a\"b", "x<&y", "'"));
  document.InsertEndChild(TiXmlElement("r"));
  const std::string compact = PrintCompact(document);
  EXPECT_EQ(
      "<?xml version=\"a&quot;b\" encoding=\"x&lt;&amp;y\" "
      "standalone=\"&apos;\" ?><r />",
      compact);
  for (const std::string& text : {compact, PrintFileForm(document)}) {
    TiXmlDocument read;
    ASSERT_TRUE(ParseDocument(read, text.c_str())) << text;
    const TiXmlDeclaration* declaration = read.FirstChild()->ToDeclaration();
    ASSERT_NE(nullptr, declaration);
    EXPECT_STREQ("a\"b", declaration->Version());
    EXPECT_STREQ("x<&y", declaration->Encoding());
    EXPECT_STREQ("'", declaration->Standalone());
  }
}

TEST(PrintTest, ReadsIntegersByDecimalScanning) {
  struct Case {
    const char* value;  // null: attribute missing
    bool read;
    int number;
  } const cases[] = {
      {"5", true, 5},     {"  5", true, 5},    {"5abc", true, 5},
      {"-3", true, -3},   {"+4", true, 4},     {"0x12", true, 0},
      {"abc", false, 0},  {"", false, 0},      {"  ", false, 0},
      {"x5", false, 0},   {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    TiXmlElement element("E");
    if (c.value != nullptr) element.SetAttribute("Number", c.value);
    int number = 12345;
    EXPECT_EQ(c.read, ReadIntAttribute(element, "Number", &number))
        << (c.value ? c.value : "(missing)");
    EXPECT_EQ(c.read ? c.number : 12345, number)
        << (c.value ? c.value : "(missing)");
  }
}

}  // namespace
}  // namespace norv
