/*
 * Checks XML parsing through the Doc fixture. Table-driven cases pair each input with its result
 * code and the exact error text, and capacity cases show how many elements a table of a given size
 * holds. Further tests cover buffer and creation argument checks, cutting the error text,
 * reparsing, and reading only the first root element. After any failed parse the document must
 * behave as empty, which each failing case checks by finding no element.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/case_name.h"
#include "xml/xml_fixture.h"

namespace {

using xml_test::Doc;
using xml_test::Dump;

// error is the exact text XML_GetError returns after the load; it is "No error occurs" when the
// parse succeeds.
struct ParseCase {
  const char* name;
  const char* text;
  int32_t result;
  const char* error;
};

class XmlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XmlParse, ReportsResultAndErrorText) {
  const ParseCase& c = GetParam();
  Doc doc;
  EXPECT_EQ(doc.Load(c.text), c.result) << c.text;
  EXPECT_EQ(doc.Error(), c.error) << c.text;
  // A failed parse must leave nothing findable, whatever part of the text was read before the
  // error.
  if (c.result != XML_OK) {
    EXPECT_EQ(XML_FindElement(doc, nullptr), XML_NOT_FOUND) << "left empty: " << c.text;
  }
}

// Prologs, DOCTYPE with an internal subset, comments containing ">" and CDATA are all accepted,
// and so are blanks around names. Each kind of malformed input maps to its own message. In the
// last case a to z are 26 characters, and 0 to 4 bring the name to 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParse,
    ::testing::Values(ParseCase{"SiblingElements", "<a><b>1</b><b>2</b></a>", XML_OK, "No error occurs"},
                      ParseCase{"PrologDoctypeAndComment",
                                "<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [<!ENTITY x \"y\">]><!-- c > --><r a='1'/>",
                                XML_OK, "No error occurs"},
                      ParseCase{"CData", "<a><![CDATA[<b></c>]]></a>", XML_OK, "No error occurs"},
                      ParseCase{"BlanksAroundNames", "< a ><b/></ a >", XML_OK, "No error occurs"},
                      ParseCase{"ChildEndTagMismatch", "<a><b></a>", XML_E_PARSE, "End tag does not correspond to b"},
                      ParseCase{"RootEndTagMismatch", "<a></b>", XML_E_PARSE, "End tag does not correspond to a"},
                      ParseCase{"EndTagUnclosed", "<a></a", XML_E_PARSE, "End tag not completed for element a"},
                      ParseCase{"EndTagWithSlash", "<a></a/>", XML_E_PARSE, "End tag not completed for element a"},
                      ParseCase{"RootEndTagMissing", "<a><b/>", XML_E_PARSE, "End tag of a element not found"},
                      ParseCase{"TextOnly", "just text", XML_E_PARSE, "Element tag not found"},
                      ParseCase{"DeclarationOnly", "<?xml?>", XML_E_PARSE, "Element tag not found"},
                      ParseCase{"StartTagUnclosed", "<a", XML_E_PARSE, "End of tag not found"},
                      ParseCase{"TagInsideTag", "<a <b>", XML_E_PARSE, "End of tag not found"},
                      ParseCase{"LoneLessThan", "<", XML_E_PARSE, "Abrupt end within tag"},
                      ParseCase{"LessThanAndBlanks", "<  \r\n", XML_E_PARSE, "Abrupt end within tag"},
                      ParseCase{"DoubleQuotedTag", "<\"a\">", XML_E_PARSE, "Tag starts with quote"},
                      ParseCase{"SingleQuotedTag", "<'a", XML_E_PARSE, "Tag starts with quote"},
                      ParseCase{"CommentUnclosed", "<!-- open", XML_E_PARSE, "Invalid node"},
                      ParseCase{"ProcessingInstructionUnclosed", "<?pi", XML_E_PARSE, "Invalid node"},
                      ParseCase{"CDataUnclosed", "<![CDATA[x]]", XML_E_PARSE, "Invalid node"},
                      ParseCase{"DoctypeUnclosed", "<!DOCTYPE [>", XML_E_PARSE, "Invalid node"},
                      ParseCase{"EndTagFirst", "</a>", XML_E_PARSE, "Empty tag"},
                      // Names appear in messages with at most 31 characters.
                      ParseCase{"LongNameCutInMessage", "<abcdefghijklmnopqrstuvwxyz0123456789>", XML_E_PARSE,
                                "End tag of abcdefghijklmnopqrstuvwxyz01234 element not found"}),
    test_support::CaseName());

TEST(XmlDocument, ZeroLengthClearsTheBufferIntoAnEmptyDocument) {
  Doc doc;
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // Zero text length is accepted and fills all 16 bytes with NUL. The result is XML_OK, but the
  // error text reads "Empty document".
  EXPECT_EQ(XML_SetBuffer(doc, buffer, sizeof buffer, 0), XML_OK);
  EXPECT_EQ(doc.Error(), "Empty document");
  for (char c : buffer) EXPECT_EQ(c, '\0');
  EXPECT_EQ(XML_FindElement(doc, nullptr), XML_NOT_FOUND);
}

TEST(XmlDocument, RejectsInvalidBuffers) {
  Doc doc;
  char buffer[8] = "<a/>";
  EXPECT_EQ(XML_SetBuffer(doc, nullptr, 8, 4), XML_E_INVALID);
  // A 2-byte buffer is refused even with no text, as is a buffer shorter than its text or a
  // negative text length.
  EXPECT_EQ(XML_SetBuffer(doc, buffer, 2, 0), XML_E_INVALID);
  EXPECT_EQ(XML_SetBuffer(doc, buffer, 3, 4), XML_E_INVALID);
  EXPECT_EQ(XML_SetBuffer(doc, buffer, 8, -1), XML_E_INVALID);
  EXPECT_EQ(XML_SetBuffer(nullptr, buffer, 8, 4), XML_E_INVALID);
  EXPECT_EQ(XML_SetBuffer(doc, buffer, 4, 4), XML_OK);  // exactly the text: readable, not writable
}

TEST(XmlDocument, CreationChecksVersionAndArguments) {
  // d starts non-null so that the version failure can be seen writing null back.
  XML_Document* d = reinterpret_cast<XML_Document*>(1);
  XML_CreateInfo wrong{0x2000002, 10};
  EXPECT_EQ(XML_Initial(&d, &wrong), XML_E_VERSION);
  EXPECT_EQ(d, nullptr);
  XML_CreateInfo ok{XML_VERSION, 10};
  EXPECT_EQ(XML_Initial(nullptr, &ok), XML_E_INVALID);
  EXPECT_EQ(XML_Initial(&d, nullptr), XML_E_INVALID);
  EXPECT_EQ(XML_Release(nullptr), XML_E_INVALID);
  char text[32];
  EXPECT_EQ(XML_GetError(nullptr, text, sizeof text), XML_E_INVALID);
}

TEST(XmlDocument, ErrorTextIsCutToTheCallersBuffer) {
  Doc doc;
  doc.Load("<a><b></a>");
  char text[8];
  EXPECT_EQ(XML_GetError(doc, text, sizeof text), XML_OK);
  // 8 bytes hold 7 characters and the NUL, so "End tag does not correspond to b" comes back as
  // "End tag".
  EXPECT_STREQ(text, "End tag");
}

struct CapacityCase {
  const char* name;
  // The requested table size; values below 1 are treated as 1.
  int capacity;
  const char* text;
  int32_t result;
};

class XmlCapacity : public ::testing::TestWithParam<CapacityCase> {};

// A table of capacity N holds N elements; one more reports the offset
// where the table ran out, and the document is left empty.
TEST_P(XmlCapacity, HoldsExactlyTheRequestedElements) {
  const CapacityCase& c = GetParam();
  Doc doc(c.capacity);
  EXPECT_EQ(doc.Load(c.text), c.result) << c.text;
  if (c.result == XML_OK) {
    EXPECT_EQ(doc.Error(), "No error occurs");
    EXPECT_EQ(XML_FindElement(doc, nullptr), XML_FOUND);
  } else {
    // Only the prefix is fixed; the offset that follows depends on the text.
    EXPECT_EQ(doc.Error().rfind("Element limited at around ", 0), 0u) << doc.Error();
    EXPECT_EQ(XML_FindElement(doc, nullptr), XML_NOT_FOUND);
  }
}

// A nested chain runs out of entries just as a flat list of siblings does.
INSTANTIATE_TEST_SUITE_P(Cases, XmlCapacity,
                         ::testing::Values(CapacityCase{"OneEmptyElementInOne", 1, "<a/>", XML_OK},
                                           CapacityCase{"OneElementWithEndTagInOne", 1, "<a></a>", XML_OK},
                                           CapacityCase{"TwoElementsInOne", 1, "<a><b/></a>", XML_E_TABLEFULL},
                                           CapacityCase{"ZeroCountsAsOne", 0, "<a/>", XML_OK},  // below 1 counts as 1
                                           CapacityCase{"ThreeInThree", 3, "<a><b/><c/></a>", XML_OK},
                                           CapacityCase{"FourInThree", 3, "<a><b/><c/><d/></a>", XML_E_TABLEFULL},
                                           CapacityCase{"FourNestedInTwo", 2, "<a><b><c><d/></c></b></a>",
                                                        XML_E_TABLEFULL}),
                         test_support::CaseName());

TEST(XmlCapacity, NamesTheOffsetWhereTheTableRanOut) {
  Doc doc(2);
  // a, b and c take the three entries; looking for a's end tag after c
  // finds the table full at offset 11.
  EXPECT_EQ(doc.Load("<a><b/><c/></a>"), XML_E_TABLEFULL);
  // 11 is the length of "<a><b/><c/>" (3 + 4 + 4 characters), which is where "</a>" begins.
  EXPECT_EQ(doc.Error(), "Element limited at around 11");
}

TEST(XmlCapacity, ASyntaxErrorAfterTheLimitStillFailsTheParse) {
  Doc doc(1);
  // With one entry the table is already full at b, yet the parse still reaches the wrong end tag,
  // and that syntax error wins over the table-full result.
  EXPECT_EQ(doc.Load("<a><b/><c></a>"), XML_E_PARSE);
  EXPECT_EQ(doc.Error(), "End tag does not correspond to c");
}

TEST(XmlDocument, ReparsingResetsTheCursorAndTable) {
  Doc doc;
  ASSERT_EQ(doc.Load("<a><b>1</b></a>"), XML_OK);
  ASSERT_EQ(XML_FindElement(doc, "a"), XML_FOUND);
  ASSERT_EQ(XML_FindChildElement(doc, "b"), XML_FOUND);
  // The second load drops the cursor left inside a and b; Dump starts again from the new root.
  ASSERT_EQ(doc.Load("<x><y>2</y><y>3</y></x>"), XML_OK);
  EXPECT_EQ(Dump(doc), "x{y(2) y(3) } ");
}

TEST(XmlDocument, OnlyTheRootElementIsRead) {
  Doc doc;
  ASSERT_EQ(doc.Load("<a/><b/>trailing"), XML_OK);
  // Only a is read, shown as a() because an empty element gives empty data; the second element and
  // the trailing text are ignored without error.
  EXPECT_EQ(Dump(doc), "a() ");
}

}  // namespace
