#include "dui/layout.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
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
// Counts the elements below the window; the window itself is not included. It also bounds the
// number accepted for `selected`.
constexpr int kMaxControls = 256;
// The longest length a layout may give, in pixels.
constexpr int kMaxLength = 10000;

// A decimal number of at most `max`, digits only.
bool ParseNumber(std::string_view text, int max, int* value) {
  // Without this test an empty text would pass the loop untouched and count as 0.
  if (text.empty()) return false;
  int number = 0;
  for (const char c : text) {
    // Testing `number` before it grows keeps the multiplication from overflowing: with a `max` of
    // 10000 it never gets past 100009, however many digits follow.
    if (c < '0' || c > '9' || number > max) return false;
    number = number * 10 + (c - '0');
  }
  // The loop tests only the value before each digit, so the last digit needs this test: "10001"
  // leaves the loop with 10001 and is refused here. `*value` is written only on success.
  if (number > max) return false;
  *value = number;
  return true;
}

// `count` lengths separated by commas.
bool ParseLengths(std::string_view text, std::size_t count, int* values) {
  for (std::size_t i = 0; i < count; ++i) {
    // The last length takes all the text that is left, so a surplus comma ends up inside it and
    // ParseNumber refuses it. For "480,0" and a `count` of 2, the first round takes "480" and
    // leaves "0" for the second; "1,2,3" fails on "2,3". On failure the earlier entries of
    // `values` may already be written.
    const std::size_t comma = i + 1 < count ? text.find(',') : std::string_view::npos;
    if (i + 1 < count && comma == std::string_view::npos) return false;
    if (!ParseNumber(text.substr(0, comma), kMaxLength, &values[i])) return false;
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return true;
}

bool ParseAlign(std::string_view text, Align* align) {
  if (text == "left") {
    *align = Align::kLeft;
  } else if (text == "center") {
    *align = Align::kCenter;
  } else if (text == "right") {
    *align = Align::kRight;
  } else {
    return false;
  }
  return true;
}

class LayoutBuilder {
 public:
  explicit LayoutBuilder(const UICulture& culture) : culture_(culture) {}

  // The id of the text that the layout names and the language has not, when
  // that is why it failed.
  const std::wstring& missing_text() const { return missing_text_; }

  // The window element and everything in it.
  bool BuildWindow(const tinyxml2::XMLElement& element, Layout* layout) {
    if (std::strcmp(element.Name(), "Window") != 0 ||
        !HasOnlyAttributes(element, {"name", "text", "textid", "focus", "escape", "size", "padding",
                                     "align", "gap"})) {
      return false;
    }
    auto root = std::make_unique<CVerticalLayoutUI>();
    // The children start at depth 1, and BuildControl refuses depth 16, so controls nest at most
    // 15 levels below the window.
    if (!ApplyCommon(element, root.get()) || !ApplyGeometry(element, root.get()) ||
        !BuildChildren(element, root.get(), 1)) {
      return false;
    }
    layout->focus = CDuiString(Utf8ToWide(Attribute(element, "focus")));
    layout->escape = CDuiString(Utf8ToWide(Attribute(element, "escape")));
    // This has to follow BuildChildren, since the names are looked up in the finished tree. On
    // failure `layout` already holds the names but no root; ParseLayout passes a local Layout, so
    // its caller sees none of this.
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
    // The lookup gives a single control for the name, so a label that is found under the name of a
    // button makes the layout fail.
    const CControlUI* control = root->FindByName(name);
    return control != nullptr && control->IsClickable();
  }

  bool BuildChildren(const tinyxml2::XMLElement& element, CControlUI* parent, int depth) {
    for (const tinyxml2::XMLNode* node = element.FirstChild(); node != nullptr;
         node = node->NextSibling()) {
      if (IsIgnorable(*node)) continue;
      const tinyxml2::XMLElement* child = node->ToElement();
      // A node that is neither ignorable nor an element, such as stray text, has no ToElement
      // result and fails the layout.
      if (child == nullptr || !BuildControl(*child, parent, depth)) return false;
    }
    return true;
  }

  bool BuildControl(const tinyxml2::XMLElement& element, CControlUI* parent, int depth) {
    if (depth >= kMaxDepth || ++controls_ > kMaxControls) return false;
    const std::string_view kind = element.Name();
    if (kind == "VerticalLayout" || kind == "HorizontalLayout") {
      if (!HasOnlyAttributes(element, {"name", "width", "height", "padding", "align", "gap"})) {
        return false;
      }
      std::unique_ptr<CControlUI> control;
      if (kind == "VerticalLayout") {
        control = std::make_unique<CVerticalLayoutUI>();
      } else {
        control = std::make_unique<CHorizontalLayoutUI>();
      }
      CControlUI* added = parent->Add(std::move(control));
      return ApplyCommon(element, added) && ApplyGeometry(element, added) &&
             BuildChildren(element, added, depth + 1);
    }
    if (kind == "TabLayout") {
      if (!HasOnlyAttributes(element,
                             {"name", "selected", "width", "height", "padding", "align", "gap"})) {
        return false;
      }
      auto* tab = static_cast<CTabLayoutUI*>(parent->Add(std::make_unique<CTabLayoutUI>()));
      return ApplyCommon(element, tab) && ApplyGeometry(element, tab) &&
             BuildChildren(element, tab, depth + 1) && SelectFirstPage(element, tab);
    }
    if (kind == "Label") {
      if (!HasOnlyAttributes(element,
                             {"name", "text", "textid", "width", "height", "padding", "align"}) ||
          element.FirstChild()) {
        return false;
      }
      CControlUI* label = parent->Add(std::make_unique<CLabelUI>());
      return ApplyCommon(element, label) && ApplyGeometry(element, label);
    }
    if (kind == "Button") {
      if (!HasOnlyAttributes(element, {"name", "text", "textid", "shortcut", "readfirst", "width",
                                       "height", "padding", "align"}) ||
          element.FirstChild()) {
        return false;
      }
      CControlUI* button = parent->Add(std::make_unique<CButtonUI>());
      return ApplyCommon(element, button) && ApplyGeometry(element, button) &&
             ApplyShortcut(element, button) && ApplyReadFirst(element, button);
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
      if (found == nullptr) {
        missing_text_ = Utf8ToWide(text_id);
        return false;
      }
      control->SetText(*found);
    }
    return true;
  }

  bool ApplyShortcut(const tinyxml2::XMLElement& element, CControlUI* button) {
    const char* key = element.Attribute("shortcut");
    if (key == nullptr) return true;
    // An empty value stops at the first comparison, as its terminator is below the space, so
    // `key[1]` is read only when there is a first character. Bytes of non-ASCII characters fail
    // one of the two range tests, whether char is signed or not.
    if (key[0] <= ' ' || key[0] > '~' || key[1] != '\0') return false;
    const char lower =
        (key[0] >= 'A' && key[0] <= 'Z') ? static_cast<char>(key[0] - 'A' + 'a') : key[0];
    // The set spans the whole window, so two buttons clash even on different pages of a tab
    // layout. As the key is lowered first, "X" and "x" are the same shortcut.
    if (!shortcuts_.insert(lower).second) return false;
    button->SetShortcut(static_cast<wchar_t>(lower));
    return true;
  }

  static bool ApplyReadFirst(const tinyxml2::XMLElement& element, CControlUI* button) {
    const char* value = element.Attribute("readfirst");
    if (value == nullptr) return true;
    const std::string_view text(value);
    if (text != "true" && text != "false") return false;
    button->SetReadFirst(text == "true");
    return true;
  }

  static bool SelectFirstPage(const tinyxml2::XMLElement& element, CTabLayoutUI* tab) {
    const char* selected = element.Attribute("selected");
    if (selected == nullptr) return true;
    int index = 0;
    // Both a malformed number and an index that the tab layout refuses fail the layout.
    return ParseNumber(selected, kMaxControls, &index) && tab->SelectItem(index);
  }

  // The sizes (a window's `size`, "width,height"), padding (one length for
  // every side, or "left,top,right,bottom"), gap and alignment that the
  // element gives; the element's list of attributes says which it may.
  static bool ApplyGeometry(const tinyxml2::XMLElement& element, CControlUI* control) {
    // Values are gathered here and handed to the control in one call at the end, so a control
    // never gets part of a malformed geometry.
    Geometry geometry;
    if (const char* size = element.Attribute("size")) {
      int lengths[2] = {};
      if (!ParseLengths(size, 2, lengths)) return false;
      geometry.width = lengths[0];
      geometry.height = lengths[1];
    }
    if (const char* width = element.Attribute("width")) {
      if (!ParseNumber(width, kMaxLength, &geometry.width)) return false;
    }
    if (const char* height = element.Attribute("height")) {
      if (!ParseNumber(height, kMaxLength, &geometry.height)) return false;
    }
    if (const char* padding = element.Attribute("padding")) {
      int sides[4] = {};
      // A single number is tried first: "12" gives 12 on all four sides. "1,2,3,4" stops
      // ParseNumber at the comma with `sides` unchanged, and ParseLengths then reads the four. Two
      // or three lengths fit neither form and fail.
      if (ParseNumber(padding, kMaxLength, &sides[0])) {
        sides[1] = sides[2] = sides[3] = sides[0];
      } else if (!ParseLengths(padding, 4, sides)) {
        return false;
      }
      geometry.padding = Padding{sides[0], sides[1], sides[2], sides[3]};
    }
    if (const char* gap = element.Attribute("gap")) {
      if (!ParseNumber(gap, kMaxLength, &geometry.gap)) return false;
    }
    if (const char* align = element.Attribute("align")) {
      if (!ParseAlign(align, &geometry.align)) return false;
    }
    control->SetGeometry(geometry);
    return true;
  }

  const UICulture& culture_;
  std::wstring missing_text_;  // the id of a text that the language has not
  int controls_ = 0;
  // The shortcuts given so far, in lower case.
  std::set<char> shortcuts_;
};

}  // namespace

bool ParseLayout(std::string_view xml, const UICulture& culture, Layout* layout,
                 std::wstring* missing_text) {
  *layout = Layout();
  if (missing_text != nullptr) missing_text->clear();
  tinyxml2::XMLDocument document;
  if (!ParseDocument(xml, &document)) return false;
  Layout built;
  LayoutBuilder builder(culture);
  if (!builder.BuildWindow(*document.RootElement(), &built)) {
    if (missing_text != nullptr) *missing_text = builder.missing_text();
    return false;
  }
  *layout = std::move(built);
  return true;
}

CDuiString LayoutFilePath(const CDuiString& resource_path, const CDuiString& name) {
  return ResourcePath(resource_path, name);
}

bool LoadLayoutFile(const CDuiString& path, const UICulture& culture, Layout* layout,
                    LoadError* error) {
  *layout = Layout();
  LoadError failure;
  std::string xml;
  std::wstring missing_text;
  if (ReadTextResource(path, &xml, &failure) && !ParseLayout(xml, culture, layout, &missing_text)) {
    if (culture.loadError().IsSet()) {
      // Without its language file a layout misses the texts that it names.
      failure = culture.loadError();
    } else if (!missing_text.empty() && !culture.file().IsEmpty()) {
      failure = LoadError{culture.file(), L"it has no text \"" + missing_text +
                                              L"\", which the layout " + path.str() + L" names"};
    } else if (!missing_text.empty()) {
      failure = LoadError{path, L"it names the text \"" + missing_text +
                                    L"\", which no language file was read for"};
    } else {
      failure = LoadError{path, L"it is not a valid layout"};
    }
  }
  if (error != nullptr) *error = failure;
  return !failure.IsSet();
}

}  // namespace dui
