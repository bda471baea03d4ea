#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_name.h"
#include "xml/xml_fixture.h"

namespace {

using xml_test::Data;
using xml_test::Doc;
using xml_test::Name;

// Each call resumes after the current child, so the same name steps from the first b to the
// second. A miss keeps the second b, and after XML_ResetChildPosition a null name matches the
// first child.
TEST(XmlNavigate, FindChildMovesThroughSiblingsOfThatName) {
  Doc doc;
  ASSERT_EQ(doc.Load("<a><b>1</b><b>2</b></a>"), XML_OK);
  EXPECT_EQ(XML_FindElement(doc, "a"), XML_FOUND);
  EXPECT_EQ(XML_FindChildElement(doc, "b"), XML_FOUND);
  EXPECT_EQ(Data(doc, true), "1");
  EXPECT_EQ(XML_FindChildElement(doc, "b"), XML_FOUND);
  EXPECT_EQ(Data(doc, true), "2");
  EXPECT_EQ(XML_FindChildElement(doc, "b"), XML_NOT_FOUND);
  EXPECT_EQ(Data(doc, true), "2") << "cursor unchanged after a miss";
  XML_ResetChildPosition(doc);
  EXPECT_EQ(XML_FindChildElement(doc, nullptr), XML_FOUND);
  EXPECT_EQ(Data(doc, true), "1");
}

// With no main position, the root becomes main before its children are searched. The second half
// shows that a miss leaves no such root behind.
TEST(XmlNavigate, FindChildWithoutMainFindsTheRootFirst) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><x/><y>v</y></r>"), XML_OK);
  EXPECT_EQ(XML_FindChildElement(doc, "y"), XML_FOUND);
  EXPECT_EQ(Name(doc), "r");
  EXPECT_EQ(Name(doc, true), "y");
  XML_ResetPosition(doc);
  EXPECT_EQ(XML_FindChildElement(doc, "z"), XML_NOT_FOUND);
  EXPECT_EQ(Name(doc), "<none>") << "a miss leaves no main position behind";
}

// Enter moves main to parent and child to main. Leave moves main to child, parent to main and the
// parent's own parent to parent. Each fails while the position it moves from is empty.
TEST(XmlNavigate, EnterAndLeaveShiftTheThreePositions) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><a><x>1</x><y>2</y></a><b>3</b></r>"), XML_OK);
  EXPECT_EQ(XML_EnterElement(doc), XML_NOT_FOUND) << "needs a main position";
  EXPECT_EQ(XML_LeaveElement(doc), XML_NOT_FOUND) << "needs a parent position";
  ASSERT_EQ(XML_FindElement(doc, "r"), XML_FOUND);
  ASSERT_EQ(XML_FindChildElement(doc, "a"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);  // parent r, main a
  EXPECT_EQ(Name(doc), "a");
  ASSERT_EQ(XML_FindChildElement(doc, "y"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);  // parent a, main y
  EXPECT_EQ(Data(doc), "2");
  ASSERT_EQ(XML_LeaveElement(doc), XML_FOUND);  // parent r, main a, child y
  EXPECT_EQ(Name(doc), "a");
  EXPECT_EQ(Name(doc, true), "y");
  ASSERT_EQ(XML_FindElement(doc, "b"), XML_FOUND);  // sibling of a under r
  EXPECT_EQ(Data(doc), "3");
  EXPECT_EQ(Name(doc, true), "<none>") << "finding a main element clears the child";
  ASSERT_EQ(XML_LeaveElement(doc), XML_FOUND);  // parent none, main r, child b
  EXPECT_EQ(Name(doc), "r");
  EXPECT_EQ(Data(doc, true), "3");
  EXPECT_EQ(XML_LeaveElement(doc), XML_NOT_FOUND);
}

// Entering with an empty child position empties main, so a null-name find starts at the first
// child of r. XML_ResetMainPosition restarts the search in the same way, so b is then found from
// the top.
TEST(XmlNavigate, EnteringWithoutChildLeavesNoMain) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><a/><b/></r>"), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, "r"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);
  EXPECT_EQ(Name(doc), "<none>");
  EXPECT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  EXPECT_EQ(Name(doc), "a");
  XML_ResetMainPosition(doc);
  EXPECT_EQ(XML_FindElement(doc, "b"), XML_FOUND);
  EXPECT_EQ(Name(doc), "b");
}

struct MatchCase {
  const char* name;
  const char* element;
  const char* searched;
  bool matches;
};

class XmlNameMatch : public ::testing::TestWithParam<MatchCase> {};

// The searched text must start with the whole element name, compared case-sensitively, and the
// next character must be the end, '[', ']', a blank, '=' or '/'. "service[1]" matches because '['
// follows the seven letters, "serviceList" fails on 'L', and an empty searched name matched
// "anything".
TEST_P(XmlNameMatch, ComparesTheElementNameWithTheStartOfTheSearchedName) {
  const MatchCase& c = GetParam();
  Doc doc;
  ASSERT_EQ(doc.Load(std::string("<") + c.element + "/>"), XML_OK);
  EXPECT_EQ(XML_FindElement(doc, c.searched), c.matches ? XML_FOUND : XML_NOT_FOUND)
      << c.element << " / " << c.searched;
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlNameMatch,
                         ::testing::Values(MatchCase{"SameName", "service", "service", true},
                                           MatchCase{"LongerElementName", "serviceList", "service", false},
                                           MatchCase{"LongerSearchedName", "service", "serviceList", false},
                                           MatchCase{"IndexAfterName", "service", "service[1]", true},
                                           MatchCase{"BracketAfterName", "service", "service]", true},
                                           MatchCase{"BlankAfterName", "service", "service attr=1", true},
                                           MatchCase{"EqualsAfterName", "service", "service=x", true},
                                           MatchCase{"SlashAfterName", "service", "service/x", true},
                                           MatchCase{"SearchedNameCut", "service", "servic", false},
                                           MatchCase{"CaseDiffers", "Service", "service", false},
                                           MatchCase{"EmptySearchedName", "anything", "", true}),
                         test_support::CaseName());

struct DataCase {
  const char* name;
  const char* text;
  int32_t result;
  const char* data;
};

class XmlData : public ::testing::TestWithParam<DataCase> {};

TEST_P(XmlData, ReadsTextContent) {
  const DataCase& c = GetParam();
  Doc doc;
  ASSERT_EQ(doc.Load(c.text), XML_OK) << c.text;
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  char out[64];
  // The 'x' fill makes EXPECT_STREQ fail unless XML_GetData writes its own NUL, even in the
  // XML_E_NODATA case, whose expected output is empty.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(XML_GetData(doc, out, sizeof out), c.result) << c.text;
  EXPECT_STREQ(out, c.data) << c.text;
}

// Only the five named entities are decoded, while numeric, unknown and unterminated ones stay as
// written. Leading blanks are dropped and trailing ones kept, comments stay verbatim and CDATA is
// unwrapped. A child element makes the result XML_E_NODATA.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlData,
    ::testing::Values(DataCase{"EntityLessThan", "<a>x &lt; y</a>", XML_OK, "x < y"},
                      DataCase{"AllFiveEntities", "<a>&amp;&gt;&apos;&quot;&lt;</a>", XML_OK, "&>'\"<"},
                      DataCase{"OtherEntitiesKept", "<a>&#65;&foo;&amp</a>", XML_OK, "&#65;&foo;&amp"},
                      DataCase{"CData", "<a><![CDATA[<b>]]></a>", XML_OK, "<b>"},
                      DataCase{"CDataAfterBlanksKeptRaw", "<a> \r\n\t<![CDATA[x &lt; y]]> tail</a>", XML_OK, "x < y"},
                      DataCase{"LeadingBlanksDropped", "<a>  lead and tail  </a>", XML_OK, "lead and tail  "},
                      DataCase{"CommentKept", "<a><!-- note -->text</a>", XML_OK, "<!-- note -->text"},
                      DataCase{"EmptyElement", "<a/>", XML_OK, ""}, DataCase{"EmptyContent", "<a></a>", XML_OK, ""},
                      DataCase{"ChildElementIsNoData", "<a>t<b/></a>", XML_E_NODATA, ""}),
    test_support::CaseName());

// Size 4 leaves room for three characters and the NUL, giving "abc", and size 2 leaves room for
// just "a". A zero size or a null buffer is XML_E_INVALID.
TEST(XmlData, CopiesAtMostSizeMinusOne) {
  Doc doc;
  ASSERT_EQ(doc.Load("<a>abcdef</a>"), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  char out[4];
  EXPECT_EQ(XML_GetData(doc, out, sizeof out), XML_OK);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(XML_GetTagName(doc, out, 2), XML_OK);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(XML_GetData(doc, out, 0), XML_E_INVALID);
  EXPECT_EQ(XML_GetData(doc, nullptr, 4), XML_E_INVALID);
}

// Loading sets no position, so each getter reports XML_E_INVALID rather than XML_E_NODATA.
TEST(XmlData, NoElementAtThePositionIsInvalid) {
  Doc doc;
  ASSERT_EQ(doc.Load("<a>1</a>"), XML_OK);
  char out[8];
  EXPECT_EQ(XML_GetData(doc, out, sizeof out), XML_E_INVALID);
  EXPECT_EQ(XML_GetTagName(doc, out, sizeof out), XML_E_INVALID);
  EXPECT_EQ(XML_GetChildData(doc, out, sizeof out), XML_E_INVALID);
  EXPECT_EQ(XML_GetElementText(doc, out, sizeof out), XML_E_INVALID);
  EXPECT_EQ(XML_GetAttribute(doc, "x", out, sizeof out), XML_E_INVALID);
}

// Values come back exactly as written between either kind of quote, entities included, and blanks
// are allowed around '='. The valueless flag is not found and empties the output, and the name
// index skips it, so indices 0 to 3 give a, b, c and d.
TEST(XmlAttributes, ReadsQuotedValuesUndecoded) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r a=\"1\" b = 'two words' c=\"&lt;\" flag d=\"4\"><k x='y'/></r>"), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  char value[32];
  EXPECT_EQ(XML_GetAttribute(doc, "a", value, sizeof value), XML_OK);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(XML_GetAttribute(doc, "b", value, sizeof value), XML_OK);
  EXPECT_STREQ(value, "two words");
  EXPECT_EQ(XML_GetAttribute(doc, "c", value, sizeof value), XML_OK);
  EXPECT_STREQ(value, "&lt;");
  EXPECT_EQ(XML_GetAttribute(doc, "d", value, sizeof value), XML_OK);
  EXPECT_STREQ(value, "4");
  EXPECT_EQ(XML_GetAttribute(doc, "flag", value, sizeof value), XML_E_NODATA);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(XML_GetAttribute(doc, "x", value, sizeof value), XML_E_NODATA) << "a child's attribute";

  const char* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(XML_GetAttributeName(doc, i, value, sizeof value), XML_OK);
    EXPECT_STREQ(value, names[i]);
  }
  EXPECT_EQ(XML_GetAttributeName(doc, 4, value, sizeof value), XML_E_NODATA);
  EXPECT_EQ(XML_GetAttributeName(doc, -1, value, sizeof value), XML_E_NODATA);

  ASSERT_EQ(XML_FindChildElement(doc, "k"), XML_FOUND);
  EXPECT_EQ(XML_GetChildAttribute(doc, "x", value, sizeof value), XML_OK);
  EXPECT_STREQ(value, "y");
  EXPECT_EQ(XML_GetChildAttributeName(doc, 0, value, sizeof value), XML_OK);
  EXPECT_STREQ(value, "x");
}

// Attribute parsing stops at the first unquoted value, so b and everything after it are out of
// reach: c is not found and index 1 does not exist.
TEST(XmlAttributes, AnUnquotedValueEndsTheSearch) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r a=\"1\" b=2 c=\"3\"/>"), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  char value[8];
  EXPECT_EQ(XML_GetAttribute(doc, "a", value, sizeof value), XML_OK);
  EXPECT_EQ(XML_GetAttribute(doc, "c", value, sizeof value), XML_E_NODATA);
  EXPECT_EQ(XML_GetAttributeName(doc, 1, value, sizeof value), XML_E_NODATA);
}

// The text runs from the element's '<' to the end of its closing tag or its "/>", children
// included, without the line breaks and blanks around it.
TEST(XmlElementText, IsTheWholeMarkupOfTheMainElement) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r>\r\n <a k=\"v\"><b>1</b></a>\r\n <c/></r>"), XML_OK);
  ASSERT_EQ(XML_FindChildElement(doc, "a"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);
  char text[64];
  EXPECT_EQ(XML_GetElementText(doc, text, sizeof text), XML_OK);
  EXPECT_STREQ(text, "<a k=\"v\"><b>1</b></a>");
  ASSERT_EQ(XML_FindElement(doc, "c"), XML_FOUND);
  EXPECT_EQ(XML_GetElementText(doc, text, sizeof text), XML_OK);
  EXPECT_STREQ(text, "<c/>");
}

}  // namespace
