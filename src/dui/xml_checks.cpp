/*
 * Applies strict structural checks on top of tinyxml2's parsing, so that stray content is rejected
 * instead of skipped. ParseDocument relies on IsIgnorable to tell harmless top-level nodes from
 * unexpected ones.
 */
#include "xml_checks.h"

#include <algorithm>

namespace dui {
namespace {

bool IsBlank(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  }
  return true;
}

}  // namespace

bool ParseDocument(std::string_view xml, tinyxml2::XMLDocument* document) {
  if (xml.empty()) return false;
  if (document->Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  // Counted because exactly one is required: two sibling elements at the top give 2 and fail, a
  // lone comment gives 0 and fails.
  int elements = 0;
  for (const tinyxml2::XMLNode* node = document->FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    if (node->ToElement() != nullptr) {
      ++elements;
    } else if (!IsIgnorable(*node)) {
      return false;
    }
  }
  return elements == 1;
}

bool HasOnlyAttributes(const tinyxml2::XMLElement& element,
                       std::initializer_list<std::string_view> names) {
  for (const tinyxml2::XMLAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    if (std::find(names.begin(), names.end(), std::string_view(a->Name())) == names.end()) {
      return false;
    }
  }
  return true;
}

bool HasOnlyText(const tinyxml2::XMLElement& element) {
  const tinyxml2::XMLNode* child = element.FirstChild();
  // An empty element passes; text followed by a comment fails, as the comment is a second child.
  return child == nullptr || (child->ToText() != nullptr && child->NextSibling() == nullptr);
}

bool IsIgnorable(const tinyxml2::XMLNode& node) {
  if (node.ToComment() != nullptr || node.ToDeclaration() != nullptr) return true;
  const tinyxml2::XMLText* text = node.ToText();
  // CDATA counts as content even when it holds only blanks.
  return text != nullptr && !text->CData() && IsBlank(text->Value());
}

}  // namespace dui
