// Checks shared by the readers of layout and language files, which accept
// only what their format knows.
#pragma once

#include <initializer_list>
#include <string_view>

#include <tinyxml2.h>

namespace dui {

// Parses `xml` into `document`; false unless it is well formed with exactly
// one element at its top.
bool ParseDocument(std::string_view xml, tinyxml2::XMLDocument* document);
// Whether every attribute of `element` is one of `names`.
bool HasOnlyAttributes(const tinyxml2::XMLElement& element,
                       std::initializer_list<std::string_view> names);
// Whether `element` holds nothing but, at most, one piece of text.
bool HasOnlyText(const tinyxml2::XMLElement& element);
// Comments, declarations and white space between elements.
bool IsIgnorable(const tinyxml2::XMLNode& node);

}  // namespace dui
