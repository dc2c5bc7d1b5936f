// The controls that a layout builds: containers that stack their children
// (vertical) or line them up (horizontal), a tab layout that shows one of
// its pages, labels and buttons. A control owns its children. Each has the
// geometry its layout gives it and the place that the arrange pass
// (arrange.h) gives it, in the display's units.
#pragma once

#include <memory>
#include <vector>

#include "dui/dui_string.h"

namespace dui {

struct Size {
  int cx = 0;
  int cy = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// Space kept free inside a control's edges.
struct Padding {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const Padding&) const = default;
};

// Where a label's text goes in its line, and where a container puts
// children narrower than itself.
enum class Align { kLeft, kCenter, kRight };

// What a layout fixes of a control's size and place; 0 leaves a size to
// the control's content.
struct Geometry {
  int width = 0;
  int height = 0;
  Padding padding;
  Align align = Align::kLeft;
  int gap = 0;  // between the children of a container
  bool operator==(const Geometry&) const = default;
};

class CControlUI {
 public:
  CControlUI() = default;
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual const wchar_t* GetClass() const { return L"Control"; }
  // Whether a person can focus and click it.
  virtual bool IsClickable() const { return false; }
  // Whether the child at `index` is shown when this control is.
  virtual bool IsChildShown(int index) const;

  CDuiString GetName() const { return name_; }
  void SetName(const CDuiString& name) { name_ = name; }
  const CDuiString& GetText() const { return text_; }
  void SetText(const CDuiString& text) { text_ = text; }
  // The key that clicks the control, lower case; 0 for none.
  wchar_t GetShortcut() const { return shortcut_; }
  void SetShortcut(wchar_t key) { shortcut_ = key; }
  // A button that is not enabled takes neither the focus nor a click.
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  // Whether the button counts only once the whole window has been shown;
  // a display that shows the window in part disables it until then.
  bool IsReadFirst() const { return read_first_; }
  void SetReadFirst(bool read_first) { read_first_ = read_first; }

  const Geometry& GetGeometry() const { return geometry_; }
  void SetGeometry(const Geometry& geometry) { geometry_ = geometry; }
  // The control's place in its window, from the arrange pass.
  const Rect& GetPos() const { return pos_; }
  void SetPos(const Rect& pos) { pos_ = pos; }

  CControlUI* GetParent() const { return parent_; }
  int GetCount() const { return static_cast<int>(children_.size()); }
  // Null when `index` is out of range.
  CControlUI* GetItemAt(int index) const;
  // Appends `child`; returns it.
  CControlUI* Add(std::unique_ptr<CControlUI> child);

  // The first control of this subtree in layout order, itself included,
  // named `name`; null when there is none. Unnamed controls are never found.
  CControlUI* FindByName(const wchar_t* name);

 private:
  CDuiString name_;
  CDuiString text_;
  wchar_t shortcut_ = 0;
  bool enabled_ = true;
  bool read_first_ = false;
  Geometry geometry_;
  Rect pos_;
  CControlUI* parent_ = nullptr;
  std::vector<std::unique_ptr<CControlUI>> children_;
};

class CVerticalLayoutUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"VerticalLayout"; }
};

class CHorizontalLayoutUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"HorizontalLayout"; }
};

class CLabelUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"Label"; }
};

class CButtonUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"Button"; }
  bool IsClickable() const override { return true; }
};

// Pages are its children; one of them, the selected one, is shown.
class CTabLayoutUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"TabLayout"; }
  bool IsChildShown(int index) const override { return index == selected_; }

  // The index of the page shown; -1 while there are no pages.
  int GetCurSel() const;
  // Shows the page at `index`; false, and the page shown stays, when there
  // is no such page.
  bool SelectItem(int index);
  // Shows the first page named `name`; false, and the page shown stays,
  // when there is none.
  bool SelectItemByName(CDuiString name);

 private:
  int selected_ = 0;
};

}  // namespace dui
