// Compact printing for the host, the file form and the integer attribute
// rules.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "temp_dir.h"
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
  const std::string dir = test::MakeTempDir("print_");
  const std::string path = dir + "/saved.xml";
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "wb+")) {
    document.SaveFile(file);
    std::rewind(file);
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<char>(c));
    std::fclose(file);
  }
  test::RemoveTempDir(dir);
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
