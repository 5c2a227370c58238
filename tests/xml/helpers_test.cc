// Path selection and the child lookups that build and edit documents.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "xml/xml.h"

namespace norv {
namespace {

// Names of the selected elements' Id attributes, in order.
std::string Ids(const std::vector<TiXmlElement*>& elements) {
  // A space follows each id, the last one too, so expected strings such as "v1 v2 " end in one and
  // an empty selection gives "".
  std::string ids;
  for (const TiXmlElement* element : elements) {
    const char* id = element->Attribute("Id");
    // An element without an Id still shows up, as "?", instead of vanishing from the result.
    ids += id != nullptr ? id : "?";
    ids += ' ';
  }
  return ids;
}

// Gives each test a fresh tree with two Video elements and an Audio between them, so a selection
// has to cross parents and skip a sibling that has Input children too.
class SelectElementsTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on to use a null
    // device_.
    ASSERT_TRUE(ParseDocument(document_,
                              "<Device Id='d'>"
                              "<Video Id='v1'><Input Id='a'/><Other/>"
                              "<Input Id='b'/></Video>"
                              "<Audio Id='s'><Input Id='x'/></Audio>"
                              "<Video Id='v2'><Input Id='c'/></Video>"
                              "</Device>"));
    device_ = document_.RootElement();
  }

  TiXmlDocument document_;
  // Points into document_, which owns the element; it must not be deleted or used after document_
  // is parsed again or cleared.
  TiXmlElement* device_ = nullptr;
};

// Paths are relative to the starting element, which is not named itself. "Video/Input" takes a and
// b from the first Video, then c from the second, and leaves out the x under Audio. One trailing
// slash is accepted, while an empty path, a leading slash or a doubled slash selects nothing, and
// names match by case.
TEST_F(SelectElementsTest, FollowsEachSegmentInDocumentOrder) {
  struct Case {
    const char* path;
    const char* ids;
  } const cases[] = {
      {"Video/Input", "a b c "},  {"Video/Input/", "a b c "},
      {"Video", "v1 v2 "},        {"Audio/Input", "x "},
      {"", ""},                   {"/Video/Input", ""},
      {"Video//Input", ""},       {"/", ""},
      {"Video/Input/Deeper", ""}, {"video/input", ""},
      {"Nothing/Input", ""},
  };
  for (const Case& c : cases) {
    // SelectElements appends, so each case needs its own empty list.
    std::vector<TiXmlElement*> selected;
    SelectElements(device_, c.path, selected);
    EXPECT_EQ(c.ids, Ids(selected)) << c.path;
  }
}

TEST_F(SelectElementsTest, StartsFromADocumentAndAppendsToTheList) {
  std::vector<TiXmlElement*> selected;
  SelectElements(&document_, "Device", selected);
  // From a document the first segment names the root. The earlier "d" stays in the list and a, b,
  // c are added after it.
  SelectElements(&document_, "Device/Video/Input", selected);
  EXPECT_EQ("d a b c ", Ids(selected));
  // A null start or path leaves the list as it was, hence still four entries.
  SelectElements(nullptr, "Video", selected);
  SelectElements(device_, nullptr, selected);
  EXPECT_EQ(4u, selected.size());
}

TEST(FindOrCreateChildTest, FindsTheFirstOrAppendsOne) {
  TiXmlDocument document;
  ASSERT_TRUE(ParseDocument(document, "<P><A Id='1'/><B/><A Id='2'/></P>"));
  TiXmlElement* parent = document.RootElement();
  EXPECT_STREQ("1", FindOrCreateChild(parent, "A")->Attribute("Id"));

  // Names are compared by case, so "a" does not find either "A" and a new last child is made.
  // Asking again returns that same element, which shows that repeated calls do not pile up
  // duplicates.
  TiXmlElement* created = FindOrCreateChild(parent, "a");
  ASSERT_NE(nullptr, created);
  EXPECT_EQ(created, parent->LastChild());
  EXPECT_EQ(created, FindOrCreateChild(parent, "a"));
  // The existing children keep their order and attributes. The printer writes double quotes and a
  // space before "/>", whatever the source text used.
  EXPECT_EQ("<P><A Id=\"1\" /><B /><A Id=\"2\" /><a /></P>",
            PrintCompact(*parent));

  EXPECT_EQ(nullptr, FindOrCreateChild(nullptr, "A"));
  EXPECT_EQ(nullptr, FindOrCreateChild(parent, nullptr));
}

// The first three children are near misses: a C with no Name, a C whose value differs in case, and
// a D with the right value. Two C elements then match fully, and the earlier one, Id 1, must be
// returned.
TEST(FindChildByAttributeTest, MatchesTheValueExactly) {
  TiXmlDocument document;
  ASSERT_TRUE(ParseDocument(document,
                            "<P><C/><C Name='cam'/><D Name='Cam'/>"
                            "<C Name='Cam' Id='1'/><C Name='Cam' Id='2'/></P>"));
  TiXmlElement* parent = document.RootElement();
  TiXmlElement* found = FindChildByAttribute(parent, "C", "Name", "Cam");
  ASSERT_NE(nullptr, found);
  EXPECT_STREQ("1", found->Attribute("Id"));
  EXPECT_STREQ("cam",
               FindChildByAttribute(parent, "C", "Name", "cam")
                   ->Attribute("Name"));
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, "C", "Name", "CAM"));
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, "C", "Name", "Cam "));
  // The first C has no Name at all; a missing attribute must not count as an empty value.
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, "C", "Name", ""));
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, "C", "name", "Cam"));
  EXPECT_EQ(nullptr, FindChildByAttribute(nullptr, "C", "Name", "Cam"));
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, nullptr, "Name", "Cam"));
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, "C", nullptr, "Cam"));
  EXPECT_EQ(nullptr, FindChildByAttribute(parent, "C", "Name", nullptr));
}

TEST(FindOrCreateChildByAttributeTest, AppendsWhenCaseDiffers) {
  TiXmlDocument document;
  ASSERT_TRUE(ParseDocument(document, "<P><C Name='Cam'/></P>"));
  TiXmlElement* parent = document.RootElement();
  EXPECT_EQ(parent->FirstChildElement(),
            FindOrCreateChildByAttribute(parent, "C", "Name", "Cam"));
  TiXmlElement* created =
      FindOrCreateChildByAttribute(parent, "C", "Name", "cam");
  EXPECT_EQ(created, parent->LastChild());
  EXPECT_EQ(created, FindOrCreateChildByAttribute(parent, "C", "Name", "cam"));
  // With a null argument nothing is returned and nothing is appended; the printout at the end,
  // with just two children, confirms the second part.
  EXPECT_EQ(nullptr, FindOrCreateChildByAttribute(parent, "C", "Name", nullptr));
  EXPECT_EQ(nullptr, FindOrCreateChildByAttribute(parent, "C", nullptr, "x"));
  EXPECT_EQ(nullptr, FindOrCreateChildByAttribute(parent, nullptr, "N", "x"));
  EXPECT_EQ(nullptr, FindOrCreateChildByAttribute(nullptr, "C", "N", "x"));
  EXPECT_EQ("<P><C Name=\"Cam\" /><C Name=\"cam\" /></P>",
            PrintCompact(*parent));
}

// Leading blanks and a plus sign are accepted and text after the digits is ignored, so "5abc"
// matches 5. "0x12" reads as 0 because decimal reading stops at the x. A value with no leading
// number does not match, and neither an empty nor a missing attribute passes for 0.
TEST(FindOrCreateChildByNumberTest, MatchesByIntegerReading) {
  struct Case {
    const char* value;  // null: attribute missing
    int number;
    bool matches;
  } const cases[] = {
      {"5", 5, true},     {"  5", 5, true},   {"5abc", 5, true},
      {"+5", 5, true},    {"0x12", 0, true},  {"-3", -3, true},
      {"abc", 5, false},  {"x5", 5, false},   {"6", 5, false},
      {"", 0, false},     {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    const char* what = c.value != nullptr ? c.value : "(missing)";
    TiXmlElement parent("P");
    // Allocated with new because LinkEndChild hands ownership to the parent, which deletes the
    // child when it goes out of scope.
    TiXmlElement* existing = new TiXmlElement("C");
    if (c.value != nullptr) existing->SetAttribute("Number", c.value);
    parent.LinkEndChild(existing);

    TiXmlElement* found = FindOrCreateChildByNumber(&parent, "C", "Number",
                                                    c.number);
    if (c.matches) {
      EXPECT_EQ(existing, found) << what;
      // Still being the last child shows that a match appends nothing.
      EXPECT_EQ(existing, parent.LastChild()) << what;
    } else {
      ASSERT_NE(existing, found) << what;
      EXPECT_EQ(found, parent.LastChild()) << what;
      // The appended element carries the number in plain decimal: for "abc" and 5 it prints as <C
      // Number="5" />, while the old child stays in front of it.
      EXPECT_EQ("<C Number=\"" + std::to_string(c.number) + "\" />",
                PrintCompact(*found))
          << what;
    }
  }
}

// The D has the right number but the wrong name, and the first C has the wrong number. " 5x" reads
// as 5 and comes before the exact "5", so document order decides and Id 1 is returned.
TEST(FindOrCreateChildByNumberTest, FindsTheFirstMatchAmongOthers) {
  TiXmlDocument document;
  ASSERT_TRUE(ParseDocument(
      document, "<P><D Number='5'/><C Number='4'/><C Number=' 5x' Id='1'/>"
                "<C Number='5' Id='2'/></P>"));
  TiXmlElement* parent = document.RootElement();
  EXPECT_STREQ("1", FindOrCreateChildByNumber(parent, "C", "Number", 5)
                        ->Attribute("Id"));
  EXPECT_EQ(nullptr, FindOrCreateChildByNumber(nullptr, "C", "Number", 5));
  EXPECT_EQ(nullptr, FindOrCreateChildByNumber(parent, nullptr, "Number", 5));
  EXPECT_EQ(nullptr, FindOrCreateChildByNumber(parent, "C", nullptr, 5));
  // Id 2 is still last, so neither the successful lookup nor the three calls with a null argument
  // added a child.
  EXPECT_STREQ("2", parent->LastChild()->ToElement()->Attribute("Id"));
}

}  // namespace
}  // namespace norv
