/*
 * Feeds raw document bytes to LoadXmlDocument and inspects the pugixml tree it returns, whose text
 * must be UTF-8 whatever encoding came in. Rejected input must end in an Error, which for broken
 * markup carries the parser's description and an offset. The last test runs ChildNoCase and
 * IsTextElement on such a tree to pin name matching regardless of letter case and what counts as a
 * text element.
 */
#include "package/xml_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// "Оновлення бази" in Windows-1251.
const std::string kCp1251Text = "\xCE\xED\xEE\xE2\xEB\xE5\xED\xED\xFF \xE1\xE0\xE7\xE8";

struct EncodingCase {
  std::string label;
  std::string bytes;
};

TEST(LoadXmlDocument, ReadsEachEncodingIntoUtf8) {
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes one little-endian UTF-16 unit, the byte and then a zero, to match
  // the FF FE mark. The braces build a two-character string, so the zero is not taken as a
  // terminator.
  for (char c : std::string("<PATCH><NAME>ok</NAME></PATCH>"))
    utf16 += std::string{c, '\0'};
  // In the last row the declaration is false: decoding by it would turn each two-byte Cyrillic
  // letter into two characters, and NAME would no longer match.
  const std::vector<EncodingCase> cases = {
      {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PATCH><NAME>" +
                           kCp1251Text + "</NAME></PATCH>"},
      {"windows-1251, single quotes, upper case",
       "<?xml version='1.0' encoding='WINDOWS-1251' ?><PATCH><NAME>" + kCp1251Text +
           "</NAME></PATCH>"},
      {"UTF-8 declared",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PATCH><NAME>Оновлення бази"
       "</NAME></PATCH>"},
      {"no declaration", "<PATCH><NAME>Оновлення бази</NAME></PATCH>"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF<PATCH><NAME>Оновлення бази</NAME></PATCH>"},
      {"BOM wins over a wrong declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><PATCH><NAME>Оновлення "
       "бази</NAME></PATCH>"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto document = LoadXmlDocument(c.bytes);
    EXPECT_STREQ(document->document_element().child("NAME").text().get(), "Оновлення бази");
  }
  EXPECT_STREQ(LoadXmlDocument(utf16)->document_element().child("NAME").text().get(), "ok");
}

TEST(LoadXmlDocument, BrokenXmlGivesTheParsersDescriptionAndOffset) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Offsets count from zero. In the first row the PATCH tag fills 0 to 6, the TYPE tag 7 to 12,
  // the digit is at 13 and the closing tag starts at 14, so 16 is where its mismatched name
  // begins.
  const std::vector<Case> cases = {
      {"<PATCH><TYPE>3</PATCH>", "Помилка в XML-документі: Start-end tags mismatch (позиція 16)"},
      {"", "Помилка в XML-документі: No document element found (позиція 0)"},
      // The document ends inside PATCH: the parser points at its last character.
      {"<PATCH><TYPE>3</TYPE>", "Помилка в XML-документі: Start-end tags mismatch (позиція 20)"},
  };
  for (const Case& c : cases) {
    try {
      LoadXmlDocument(c.bytes);
      ADD_FAILURE() << c.bytes << " accepted";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(LoadXmlDocument, BytesThatAreNotInTheDeclaredEncodingFail) {
  // The markup is well formed and plain ASCII, so only the unknown encoding name can cause the
  // failure.
  EXPECT_THROW(LoadXmlDocument("<?xml version=\"1.0\" encoding=\"no-such-code\"?><a/>"), Error);
}

TEST(XmlNodes, ChildNoCaseAndTextElements) {
  auto document = LoadXmlDocument(
      "<PATCH><Version><Range><BEGIN> 1.0.0.4 </BEGIN></Range></Version>"
      "<ALGORITHM><VER_DIR MASK=\"UPD*\">5<A>10</A></VER_DIR>"
      "<B><!-- a note -->20</B><C>\r\n  <D>1</D>\r\n</C><E/><F><![CDATA[30]]></F>"
      "<Версія>1</Версія></ALGORITHM></PATCH>");
  pugi::xml_node root = document->document_element();
  pugi::xml_node begin = ChildNoCase(ChildNoCase(ChildNoCase(root, "VERSION"), "range"), "Begin");
  EXPECT_STREQ(begin.text().get(), " 1.0.0.4 ");
  EXPECT_FALSE(ChildNoCase(root, "MISSING"));
  pugi::xml_node algorithm = ChildNoCase(root, "algorithm");
  // Cyrillic letters take two bytes each in UTF-8, so folding only ASCII case would miss this
  // match.
  EXPECT_TRUE(ChildNoCase(algorithm, "ВЕРСІЯ"));

  const std::vector<std::pair<std::string, bool>> text_elements = {
      {"VER_DIR", false},  // text beside a child element
      {"B", true},         // comments are not content
      {"C", false},        // white space between elements is not content
      {"E", false},       {"F", true},
  };
  for (const auto& [name, is_text] : text_elements) {
    EXPECT_EQ(IsTextElement(ChildNoCase(algorithm, name)), is_text) << name;
  }
  // The first child of VER_DIR is the text node "5"; a text node is not itself a text element.
  EXPECT_FALSE(IsTextElement(ChildNoCase(algorithm, "VER_DIR").first_child()));
}

}  // namespace
}  // namespace korvex
