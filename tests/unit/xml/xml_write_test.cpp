/*
 * Exercises the write side of the same XML API by adding elements and attributes to a loaded
 * document and checking the exact text produced. Load's second argument sets the room in the text
 * buffer, and the Doc constructor argument limits the element table. Each write either fits in
 * both limits or is refused with the document left as it was. ExpectSameAsReparsed compares the
 * live document, through Dump, with a fresh parse of its own text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_name.h"
#include "xml/xml_fixture.h"

namespace {

using xml_test::Data;
using xml_test::Doc;
using xml_test::Dump;
using xml_test::Name;

// The live document, whose offsets were shifted by every insertion, must
// read exactly like a fresh parse of the text it wrote.
void ExpectSameAsReparsed(Doc& doc) {
  std::string text = doc.Text();
  Doc fresh;
  ASSERT_EQ(fresh.Load(text), XML_OK) << text;
  EXPECT_EQ(Dump(doc), Dump(fresh)) << text;
}

TEST(XmlWrite, BuildsADocumentFromEmpty) {
  Doc doc;
  ASSERT_EQ(doc.Load("", 256), XML_OK);
  // An empty load with room still accepts a root, which is written between CRLF pairs.
  ASSERT_EQ(XML_AddElement(doc, "sysinfodat", nullptr), XML_OK);
  EXPECT_EQ(doc.Text(), "\r\n<sysinfodat/>\r\n");
  EXPECT_EQ(XML_AddElement(doc, "second", nullptr), XML_E_NOPOSITION) << "one root only";
  ASSERT_EQ(XML_SetAttribute(doc, "schemaversion", "1.0"), XML_OK);
  EXPECT_EQ(doc.Text(), "\r\n<sysinfodat schemaversion=\"1.0\"/>\r\n");
  // Adding the first child to a self-closing element rewrites it as an opening and a closing tag,
  // with the child on its own line between them.
  ASSERT_EQ(XML_AddChildElement(doc, "Model", nullptr), XML_OK);
  EXPECT_EQ(doc.Text(), "\r\n<sysinfodat schemaversion=\"1.0\">\r\n<Model/>\r\n</sysinfodat>\r\n");
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);
  ASSERT_EQ(XML_AddChildElement(doc, "CamNum", "1"), XML_OK);
  EXPECT_EQ(doc.Text(), "\r\n<sysinfodat schemaversion=\"1.0\">\r\n<Model>\r\n<CamNum>1</CamNum>\r\n</Model>\r\n"
                        "</sysinfodat>\r\n");
  // Dump lists each element as its name, its attributes in brackets, its data in parentheses for a
  // leaf or its children in braces, each followed by a blank.
  EXPECT_EQ(Dump(doc), "sysinfodat[schemaversion=1.0]{Model{CamNum(1) } } ");
  ExpectSameAsReparsed(doc);
}

TEST(XmlWrite, ExpandsAnEmptyElementRootAroundItsFirstChild) {
  Doc doc;
  ASSERT_EQ(doc.Load("<root/>", 64), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, "root"), XML_FOUND);
  ASSERT_EQ(XML_AddChildElement(doc, "a", "x"), XML_OK);
  EXPECT_EQ(doc.Text(), "<root>\r\n<a>x</a>\r\n</root>");
  EXPECT_EQ(Name(doc, true), "a");
  EXPECT_EQ(Data(doc, true), "x");
  ExpectSameAsReparsed(doc);
}

// Add places the new element after the cursor position and Insert places it before, or last and
// first when that position is empty. The new element then becomes that position: a2 lands right
// after the inserted a because a was left as the child.
TEST(XmlWrite, PlacesSiblingsAndChildrenByTheCursor) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><b>2</b><d>4</d></r>", 512), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, "r"), XML_FOUND);
  ASSERT_EQ(XML_InsertChildElement(doc, "a", "1"), XML_OK);  // no child position: first
  ASSERT_EQ(XML_AddChildElement(doc, "a2", "1.5"), XML_OK);  // after the child position a
  ASSERT_EQ(XML_FindChildElement(doc, "d"), XML_FOUND);
  ASSERT_EQ(XML_InsertChildElement(doc, "c", "3"), XML_OK);  // before d
  XML_ResetChildPosition(doc);
  ASSERT_EQ(XML_AddChildElement(doc, "e", "5"), XML_OK);  // no child position: last
  EXPECT_EQ(Dump(doc), "r{a(1) a2(1.5) b(2) c(3) d(4) e(5) } ");
  ExpectSameAsReparsed(doc);

  ASSERT_EQ(XML_FindChildElement(doc, "e"), XML_FOUND);  // Dump reset the cursor
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);  // parent r, main e
  // The main-level forms work the same way among the children of the parent r, relative to the
  // main position.
  ASSERT_EQ(XML_InsertElement(doc, "d2", nullptr), XML_OK);  // before e
  EXPECT_EQ(Name(doc), "d2");
  ASSERT_EQ(XML_AddElement(doc, "d3", "x"), XML_OK);  // after d2
  XML_ResetMainPosition(doc);
  ASSERT_EQ(XML_InsertElement(doc, "first", nullptr), XML_OK);  // no main: first under r
  XML_ResetMainPosition(doc);
  ASSERT_EQ(XML_AddElement(doc, "last", nullptr), XML_OK);  // no main: last under r
  EXPECT_EQ(Dump(doc), "r{first() a(1) a2(1.5) b(2) c(3) d(4) d2() d3(x) e(5) last() } ");
  ExpectSameAsReparsed(doc);
}

// The addition deep inside p moves every later byte, so finding t and u afterwards and expanding
// the empty u around v only succeed if those positions were updated.
TEST(XmlWrite, ShiftsTheOffsetsOfAncestorsAndFollowingElements) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><p><q>1</q></p><s k=\"v\">2</s><t><u/></t></r>", 512), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, "r"), XML_FOUND);
  ASSERT_EQ(XML_FindChildElement(doc, "p"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);
  ASSERT_EQ(XML_FindChildElement(doc, "q"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);  // parent p, main q
  ASSERT_EQ(XML_AddElement(doc, "q2", "deep"), XML_OK);
  ASSERT_EQ(XML_LeaveElement(doc), XML_FOUND);
  ASSERT_EQ(XML_LeaveElement(doc), XML_FOUND);  // main r
  ASSERT_EQ(XML_FindChildElement(doc, "t"), XML_FOUND);
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);
  ASSERT_EQ(XML_FindChildElement(doc, "u"), XML_FOUND);  // main t, child u (empty element)
  ASSERT_EQ(XML_EnterElement(doc), XML_FOUND);  // parent t, main u
  ASSERT_EQ(XML_AddChildElement(doc, "v", "inside"), XML_OK);
  EXPECT_EQ(Dump(doc), "r{p{q(1) q2(deep) } s[k=v](2) t{u{v(inside) } } } ");
  ExpectSameAsReparsed(doc);
}

// Only '<', '&' and '>' are escaped in written text, and quotes are left as they are. Reading the
// child's data decodes the text back to the input.
TEST(XmlWrite, EscapesTextAndReadsItBack) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r/>", 128), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  ASSERT_EQ(XML_AddChildElement(doc, "t", "a<b&c>d\"e'"), XML_OK);
  EXPECT_NE(doc.Text().find("<t>a&lt;b&amp;c&gt;d\"e'</t>"), std::string::npos) << doc.Text();
  EXPECT_EQ(Data(doc, true), "a<b&c>d\"e'");
}

struct AttributeCase {
  const char* name;
  const char* before;
  const char* attribute;
  const char* value;
  const char* after;
};

class XmlSetAttribute : public ::testing::TestWithParam<AttributeCase> {};

// An existing value is replaced in place and keeps its quote character. A new attribute is
// appended as name="value" after the last attribute or the name, before '>' or "/>".
TEST_P(XmlSetAttribute, ReplacesOrAppends) {
  const AttributeCase& c = GetParam();
  Doc doc;
  ASSERT_EQ(doc.Load(c.before, 64), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  ASSERT_EQ(XML_SetAttribute(doc, c.attribute, c.value), XML_OK);
  EXPECT_EQ(doc.Text(), c.after);
  ExpectSameAsReparsed(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlSetAttribute,
    ::testing::Values(
        AttributeCase{"ReplaceWithLonger", "<r a=\"1\"><x/></r>", "a", "longer", "<r a=\"longer\"><x/></r>"},
        AttributeCase{"ReplaceWithEmpty", "<r a=\"long\" b='2'><x/></r>", "a", "", "<r a=\"\" b='2'><x/></r>"},
        AttributeCase{"ReplaceSingleQuoted", "<r b='2'>t</r>", "b", "3", "<r b='3'>t</r>"},
        AttributeCase{"AppendToElementWithChild", "<r><x/></r>", "n", "v", "<r n=\"v\"><x/></r>"},
        AttributeCase{"AppendToEmptyElement", "<r/>", "n", "v", "<r n=\"v\"/>"},
        AttributeCase{"AppendAfterAttribute", "<r a=\"1\"/>", "n", "v", "<r a=\"1\" n=\"v\"/>"}),
    test_support::CaseName());

TEST(XmlWrite, ChildAttributeGoesToTheChildPosition) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><c/><d>x</d></r>", 64), XML_OK);
  EXPECT_EQ(XML_SetChildAttribute(doc, "k", "v"), XML_E_NOPOSITION);
  ASSERT_EQ(XML_FindChildElement(doc, "c"), XML_FOUND);
  ASSERT_EQ(XML_SetChildAttribute(doc, "k", "v"), XML_OK);
  EXPECT_EQ(doc.Text(), "<r><c k=\"v\"/><d>x</d></r>");
  ExpectSameAsReparsed(doc);
}

// The refused writes leave the text and the element table unchanged and record the message that
// doc.Error() returns.
TEST(XmlWrite, RefusesWhenTheBufferIsTooSmall) {
  Doc doc;
  // Room for the text, its NUL and three more bytes.
  ASSERT_EQ(doc.Load("<r/>", 4), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  EXPECT_EQ(XML_AddChildElement(doc, "a", nullptr), XML_E_BUFFERFULL);
  EXPECT_EQ(doc.Error(), "Buffer almost overrun!");
  EXPECT_EQ(XML_SetAttribute(doc, "k", "v"), XML_E_BUFFERFULL);
  EXPECT_EQ(doc.Text(), "<r/>");
  EXPECT_EQ(Dump(doc), "r() ");
}

TEST(XmlWrite, UsesTheLastByteOfRoomButNotTheNul) {
  // " k=\"v\"" is 6 bytes: fits in 6 bytes of room beyond the NUL.
  Doc doc;
  ASSERT_EQ(doc.Load("<r/>", 7), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  ASSERT_EQ(XML_SetAttribute(doc, "k", "v"), XML_OK);
  EXPECT_EQ(doc.Text(), "<r k=\"v\"/>");
  // All six bytes of room are already used, so replacing "v" by "vv" lacks one byte.
  EXPECT_EQ(XML_SetAttribute(doc, "k", "vv"), XML_E_BUFFERFULL);
}

// A table of two holds r and a, so a third element is refused.
TEST(XmlWrite, RefusesWhenTheTableIsFull) {
  Doc doc(2);
  ASSERT_EQ(doc.Load("<r/>", 256), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  ASSERT_EQ(XML_AddChildElement(doc, "a", nullptr), XML_OK);
  EXPECT_EQ(XML_AddChildElement(doc, "b", nullptr), XML_E_TABLEFULL);
  EXPECT_EQ(doc.Error(), "Element number limitation!");
  // What was written can be read again into a table of the same size.
  Doc again(2);
  EXPECT_EQ(again.Load(doc.Text()), XML_OK);
}

// Without a main position, every write reports XML_E_NOPOSITION. Once a main position exists, an
// empty or null element name and a null attribute value are XML_E_INVALID, and none of these calls
// changes the text.
TEST(XmlWrite, NeedsAPosition) {
  Doc doc;
  ASSERT_EQ(doc.Load("<r><a/></r>", 64), XML_OK);
  EXPECT_EQ(XML_AddChildElement(doc, "x", nullptr), XML_E_NOPOSITION);
  EXPECT_EQ(XML_SetAttribute(doc, "k", "v"), XML_E_NOPOSITION);
  EXPECT_EQ(XML_AddElement(doc, "x", nullptr), XML_E_NOPOSITION) << "a second root";
  ASSERT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  EXPECT_EQ(XML_AddChildElement(doc, "", nullptr), XML_E_INVALID);
  EXPECT_EQ(XML_AddChildElement(doc, nullptr, nullptr), XML_E_INVALID);
  EXPECT_EQ(XML_SetAttribute(doc, "k", nullptr), XML_E_INVALID);
  EXPECT_EQ(doc.Text(), "<r><a/></r>");
}

}  // namespace
