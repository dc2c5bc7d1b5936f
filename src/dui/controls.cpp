/*
 * Keeps the control tree, in which parents own their children and children point back, and a tab
 * layout's selection.
 */
#include "dui/controls.h"

namespace dui {

CControlUI::~CControlUI() = default;

bool CControlUI::IsChildShown(int index) const { return index >= 0 && index < GetCount(); }

CControlUI* CControlUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

// `child` must not be null. The returned pointer survives later additions, because the vector
// moves only the owning pointers.
CControlUI* CControlUI::Add(std::unique_ptr<CControlUI> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

CControlUI* CControlUI::FindByName(const wchar_t* name) {
  // An unnamed control would otherwise equal a null or empty `name`.
  if (!name_.IsEmpty() && name_ == name) return this;
  for (const auto& child : children_) {
    if (CControlUI* found = child->FindByName(name)) return found;
  }
  return nullptr;
}

// `selected_` starts at 0, so the first page added shows without a SelectItem call.
int CTabLayoutUI::GetCurSel() const { return GetCount() > 0 ? selected_ : -1; }

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  selected_ = index;
  return true;
}

bool CTabLayoutUI::SelectItemByName(CDuiString name) {
  for (int i = 0; i < GetCount(); ++i) {
    if (GetItemAt(i)->GetName() == name) return SelectItem(i);
  }
  return false;
}

}  // namespace dui
