/*
 * Turns raw bytes into a parsed pugixml tree and answers small questions about its nodes. Loading
 * settles the encoding first, by byte-order mark, then by declaration, then UTF-8 as the default,
 * and only then parses.
 */
#include "package/xml_document.h"

#include <string>

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

bool HasByteOrderMark(std::string_view bytes) {
  for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFE\xFF"),
                                std::string_view("\xFF\xFE")}) {
    if (bytes.starts_with(mark))
      return true;
  }
  return false;
}

// The encoding named by the declaration (<?xml ... encoding="windows-1251"?>); empty without one.
std::string DeclaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml"))
    return {};
  // Without a closing "?>", find gives npos and the search runs over the whole text.
  std::string_view declaration = bytes.substr(0, bytes.find("?>"));
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos)
    return {};
  size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos)
    return {};
  // The value must close with the quote character that opened it, so both "windows-1251" and
  // 'windows-1251' work.
  size_t end = declaration.find(declaration[quote], quote + 1);
  if (end == std::string_view::npos)
    return {};
  return Trim(declaration.substr(quote + 1, end - quote - 1));
}

}  // namespace

std::unique_ptr<pugi::xml_document> LoadXmlDocument(std::string_view bytes) {
  auto document = std::make_unique<pugi::xml_document>();
  std::string text;
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  if (HasByteOrderMark(bytes)) {
    // A byte-order mark settles the encoding; pugixml reads UTF-8, UTF-16 and UTF-32 itself.
    text = bytes;
    encoding = pugi::encoding_auto;
  } else {
    std::string declared = DeclaredEncoding(bytes);
    bool utf8 = declared.empty() || SameText(declared, "UTF-8") || SameText(declared, "UTF8");
    text = utf8 ? std::string(bytes) : ConvertToUtf8(bytes, declared);
  }
  // Converted text still carries its old declaration, so UTF-8 is passed explicitly. load_buffer
  // copies the text, which may therefore die with this function.
  pugi::xml_parse_result result =
      document->load_buffer(text.data(), text.size(), pugi::parse_default, encoding);
  if (!result) {
    // The offset counts in the parsed text: after conversion from windows-1251, each Cyrillic
    // letter before the error counts as two bytes.
    throw Error("Помилка в XML-документі: " + std::string(result.description()) + " (позиція " +
                std::to_string(result.offset) + ")");
  }
  return document;
}

// Of several matching children the first in document order wins.
pugi::xml_node ChildNoCase(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && SameText(child.name(), name))
      return child;
  }
  return {};
}

// False for an empty element or null node, and for text followed by CDATA, which makes two
// children.
bool IsTextElement(pugi::xml_node node) {
  pugi::xml_node child = node.first_child();
  // CDATA is text as well; white space between elements is dropped by the parser.
  return node.type() == pugi::node_element && child && !child.next_sibling() &&
         (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata);
}

}  // namespace korvex
