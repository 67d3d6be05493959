// XML documents (pugixml). A document whose declaration names an encoding other than UTF-8
// (windows-1251 for the patch descriptions) is converted to UTF-8 before it is parsed; a document
// with a byte-order mark is read in the encoding the mark gives.
#pragma once

#include <memory>
#include <string_view>

#include <pugixml.hpp>

namespace korvex {

// Throws Error with the parser's message and offset when the text is no well-formed XML, and the
// platform's conversion error when the bytes are not in the declared encoding.
std::unique_ptr<pugi::xml_document> LoadXmlDocument(std::string_view bytes);

// Child element by name, letter case ignored; an empty node when absent.
pugi::xml_node ChildNoCase(pugi::xml_node parent, std::string_view name);
// True when the element's only child is a text node (CDATA counts as text).
bool IsTextElement(pugi::xml_node node);

}  // namespace korvex
