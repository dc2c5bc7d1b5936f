#include "dui/layout.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include <tinyxml2.h>

#include "system.h"
#include "text.h"
#include "xml_checks.h"

namespace dui {
namespace {

// Limits that keep a broken or hostile file from exhausting the stack or
// memory; real layouts stay far below them.
constexpr int kMaxDepth = 16;
constexpr int kMaxControls = 256;

class LayoutBuilder {
 public:
  explicit LayoutBuilder(const UICulture& culture) : culture_(culture) {}

  // The window element and everything in it.
  bool BuildWindow(const tinyxml2::XMLElement& element, Layout* layout) {
    if (std::strcmp(element.Name(), "Window") != 0 ||
        !HasOnlyAttributes(element, {"name", "text", "textid", "focus", "escape"})) {
      return false;
    }
    auto root = std::make_unique<CVerticalLayoutUI>();
    if (!ApplyCommon(element, root.get()) || !BuildChildren(element, root.get(), 1)) return false;
    layout->focus = CDuiString(Utf8ToWide(Attribute(element, "focus")));
    layout->escape = CDuiString(Utf8ToWide(Attribute(element, "escape")));
    if (!NamesButton(root.get(), layout->focus) || !NamesButton(root.get(), layout->escape)) {
      return false;
    }
    layout->root = std::move(root);
    return true;
  }

 private:
  static const char* Attribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* value = element.Attribute(name);
    return value != nullptr ? value : "";
  }

  // An empty name names nothing; any other must be a button.
  static bool NamesButton(CControlUI* root, const CDuiString& name) {
    if (name.IsEmpty()) return true;
    const CControlUI* control = root->FindByName(name);
    return control != nullptr && control->IsClickable();
  }

  bool BuildChildren(const tinyxml2::XMLElement& element, CControlUI* parent, int depth) {
    for (const tinyxml2::XMLNode* node = element.FirstChild(); node != nullptr;
         node = node->NextSibling()) {
      if (IsIgnorable(*node)) continue;
      const tinyxml2::XMLElement* child = node->ToElement();
      if (child == nullptr || !BuildControl(*child, parent, depth)) return false;
    }
    return true;
  }

  bool BuildControl(const tinyxml2::XMLElement& element, CControlUI* parent, int depth) {
    if (depth >= kMaxDepth || ++controls_ > kMaxControls) return false;
    const std::string_view kind = element.Name();
    if (kind == "VerticalLayout" || kind == "HorizontalLayout") {
      if (!HasOnlyAttributes(element, {"name"})) return false;
      std::unique_ptr<CControlUI> control;
      if (kind == "VerticalLayout") {
        control = std::make_unique<CVerticalLayoutUI>();
      } else {
        control = std::make_unique<CHorizontalLayoutUI>();
      }
      CControlUI* added = parent->Add(std::move(control));
      return ApplyCommon(element, added) && BuildChildren(element, added, depth + 1);
    }
    if (kind == "TabLayout") {
      if (!HasOnlyAttributes(element, {"name", "selected"})) return false;
      auto* tab = static_cast<CTabLayoutUI*>(parent->Add(std::make_unique<CTabLayoutUI>()));
      return ApplyCommon(element, tab) && BuildChildren(element, tab, depth + 1) &&
             SelectFirstPage(element, tab);
    }
    if (kind == "Label") {
      if (!HasOnlyAttributes(element, {"name", "text", "textid"}) || element.FirstChild()) {
        return false;
      }
      return ApplyCommon(element, parent->Add(std::make_unique<CLabelUI>()));
    }
    if (kind == "Button") {
      if (!HasOnlyAttributes(element, {"name", "text", "textid", "shortcut"}) ||
          element.FirstChild()) {
        return false;
      }
      CControlUI* button = parent->Add(std::make_unique<CButtonUI>());
      return ApplyCommon(element, button) && ApplyShortcut(element, button);
    }
    return false;
  }

  // The name, and the text given literally or by id.
  bool ApplyCommon(const tinyxml2::XMLElement& element, CControlUI* control) {
    control->SetName(CDuiString(Utf8ToWide(Attribute(element, "name"))));
    const char* text = element.Attribute("text");
    const char* text_id = element.Attribute("textid");
    if (text != nullptr && text_id != nullptr) return false;
    if (text != nullptr) control->SetText(CDuiString(Utf8ToWide(text)));
    if (text_id != nullptr) {
      const CDuiString* found = culture_.getText(Utf8ToWide(text_id));
      if (found == nullptr) return false;
      control->SetText(*found);
    }
    return true;
  }

  bool ApplyShortcut(const tinyxml2::XMLElement& element, CControlUI* button) {
    const char* key = element.Attribute("shortcut");
    if (key == nullptr) return true;
    if (key[0] <= ' ' || key[0] > '~' || key[1] != '\0') return false;
    const char lower =
        (key[0] >= 'A' && key[0] <= 'Z') ? static_cast<char>(key[0] - 'A' + 'a') : key[0];
    if (!shortcuts_.insert(lower).second) return false;
    button->SetShortcut(static_cast<wchar_t>(lower));
    return true;
  }

  static bool SelectFirstPage(const tinyxml2::XMLElement& element, CTabLayoutUI* tab) {
    const char* selected = element.Attribute("selected");
    if (selected == nullptr) return true;
    int index = 0;
    for (const char* c = selected; *c != '\0'; ++c) {
      if (*c < '0' || *c > '9' || index > kMaxControls) return false;
      index = index * 10 + (*c - '0');
    }
    return selected[0] != '\0' && tab->SelectItem(index);
  }

  const UICulture& culture_;
  int controls_ = 0;
  std::set<char> shortcuts_;
};

}  // namespace

bool ParseLayout(std::string_view xml, const UICulture& culture, Layout* layout) {
  *layout = Layout();
  tinyxml2::XMLDocument document;
  if (!ParseDocument(xml, &document)) return false;
  Layout built;
  if (!LayoutBuilder(culture).BuildWindow(*document.RootElement(), &built)) return false;
  *layout = std::move(built);
  return true;
}

CDuiString LayoutFilePath(const CDuiString& resource_path, const CDuiString& name) {
  std::wstring relative = name.str();
  std::replace(relative.begin(), relative.end(), L'\\', L'/');
  return resource_path + CDuiString(std::move(relative));
}

bool LoadLayoutFile(const CDuiString& path, const UICulture& culture, Layout* layout,
                    LoadError* error) {
  *layout = Layout();
  LoadError failure;
  std::string xml;
  if (!ReadResourceFile(path, &xml)) {
    failure = {path, L"it is missing or cannot be read"};
  } else if (!ParseLayout(xml, culture, layout)) {
    // Without its language file a layout misses the texts that it names.
    failure = culture.loadError().IsSet() ? culture.loadError()
                                          : LoadError{path, L"it is not a valid layout"};
  }
  if (error != nullptr) *error = failure;
  return !failure.IsSet();
}

}  // namespace dui
