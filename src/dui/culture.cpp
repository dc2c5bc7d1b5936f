/*
 * Holds the interface texts of one language at a time, looked up by id. setLocale reads the
 * locale's XML file from the resource path and passes it to ParseLanguageFile, which fills the map
 * that getText searches; a load that fails leaves that map empty.
 */
#include "dui/culture.h"

#include <cstring>

#include <tinyxml2.h>

#include "system.h"
#include "text.h"
#include "xml_checks.h"

namespace dui {
namespace {

bool ParseTexts(const tinyxml2::XMLElement& root, std::map<std::wstring, CDuiString>* texts) {
  if (std::strcmp(root.Name(), "Language") != 0 || !HasOnlyAttributes(root, {"name"})) {
    return false;
  }
  for (const tinyxml2::XMLNode* node = root.FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    if (IsIgnorable(*node)) continue;
    const tinyxml2::XMLElement* entry = node->ToElement();
    if (entry == nullptr || std::strcmp(entry->Name(), "Text") != 0 ||
        !HasOnlyAttributes(*entry, {"id"}) || !HasOnlyText(*entry)) {
      return false;
    }
    const char* id = entry->Attribute("id");
    if (id == nullptr || id[0] == '\0') return false;
    const char* text = entry->GetText();
    // An entry without text is kept as an empty string, so getText can tell it from an unknown id,
    // which gives null.
    const bool added =
        texts->emplace(Utf8ToWide(id), CDuiString(Utf8ToWide(text != nullptr ? text : ""))).second;
    if (!added) return false;  // an id given twice
  }
  return true;
}

}  // namespace

UICulture* UICulture::GetInstance() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static UICulture* const instance = new UICulture();
  return instance;
}

// Counts from the next load: setLocale with the name already loaded and no `reload` returns before
// it uses the path.
void UICulture::setResPath(const wchar_t* path) { res_path_ = CDuiString(path); }

void UICulture::setLocale(const wchar_t* name, bool reload) {
  const CDuiString locale(name);
  // After a failed load `loaded_` is false, so the same name is tried again.
  if (!reload && loaded_ && locale_ == locale) return;
  locale_ = locale;
  // Pointers that getText handed out earlier are invalid from here on.
  texts_.clear();
  loaded_ = false;
  file_ = ResourcePath(res_path_, locale_ + L".xml");
  std::string xml;
  if (!ReadTextResource(file_, &xml, &load_error_)) return;
  loaded_ = ParseLanguageFile(xml, &texts_);
  load_error_ = loaded_ ? LoadError() : LoadError{file_, L"it is not a valid language file"};
}

const CDuiString* UICulture::getText(const std::wstring& id) const {
  const auto found = texts_.find(id);
  return found != texts_.end() ? &found->second : nullptr;
}

bool ParseLanguageFile(std::string_view xml, std::map<std::wstring, CDuiString>* texts) {
  texts->clear();
  tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
  if (!ParseDocument(xml, &document)) return false;
  if (!ParseTexts(*document.RootElement(), texts)) {
    // ParseTexts may have stored entries before it met the bad one.
    texts->clear();
    return false;
  }
  return true;
}

}  // namespace dui
