// Compact printing for the host and the integer attribute rules.
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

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
