// Layouts: the controls of a window, described in XML.
//
//   <Window textid="notice.caption" focus="cancelbutton" escape="closebutton"
//           size="480,0" padding="12" gap="4">
//     <HorizontalLayout gap="8">
//       <Label textid="notice.title"/>
//       <Button name="closebutton" textid="button.close" shortcut="x"/>
//     </HorizontalLayout>
//     <TabLayout name="pages" selected="0">
//       <VerticalLayout name="first"> <Label text="Some text"/> </VerticalLayout>
//     </TabLayout>
//     <Button name="okbutton" text="OK" shortcut="o" width="96" align="right"/>
//   </Window>
//
// Every element takes `name`. Labels, buttons and the window take a text,
// either literally (`text`) or as the id of a text of the display language
// (`textid`); the window's text is its caption, shown while it is
// minimised. A button's `shortcut` is one printable character that clicks
// it, case aside; `readfirst="true"` makes it count only once the whole
// window has been shown (CControlUI::IsReadFirst). The window's `focus` names the button that has
// the focus first, `escape` the button that Esc clicks. A tab layout's children are its pages;
// `selected` is the index of the one shown first (0 unless given).
//
// Geometry, in pixels, for the arrange pass (arrange.h): every control but
// the window takes `width` and `height`, the window `size`
// ("width,height"); 0 or none leaves a length to the content. Every
// element takes `padding`, one length for each side or
// "left,top,right,bottom", and `align`: "left", "center" or "right". The
// window and the layouts take `gap`, the space between their children.
// Lengths are decimal digits, at most 10000. The terminal counts 8 px a
// column and 16 px a row, rounded to the nearest, and leaves out the
// window's own size and padding: the terminal is the window.
//
// Anything else — unknown elements or attributes, malformed values, text
// outside the texts, texts the display language lacks, shortcuts given
// twice — makes the layout fail to load, and so the window that asked for
// it.
#pragma once

#include <memory>
#include <string_view>

#include "dui/controls.h"
#include "dui/culture.h"
#include "dui/dui_string.h"

namespace dui {

struct Layout {
  std::unique_ptr<CControlUI> root;
  CDuiString focus;   // the button focused first; may be empty
  CDuiString escape;  // the button that Esc clicks; may be empty
};

// Builds the controls from a layout's XML text, taking named texts from
// `culture`; false, with `layout` empty, when the text is not a layout, and
// `missing_text`, when given, the id of a text that `culture` has not, when
// that is why.
bool ParseLayout(std::string_view xml, const UICulture& culture, Layout* layout,
                 std::wstring* missing_text = nullptr);
// The file of the layout `name` below `resource_path`. Names separate
// their folders with backslashes; they become slashes, which every system
// takes, so that only the resource path is the system's own.
CDuiString LayoutFilePath(const CDuiString& resource_path, const CDuiString& name);
// Reads the layout file `path` and builds it as ParseLayout does. On
// failure `error`, when given, names the file that is at fault and why: the
// layout (missing, no UTF-8, or no layout), or the language file of
// `culture` when that one failed to load or has not a text that the layout
// names.
bool LoadLayoutFile(const CDuiString& path, const UICulture& culture, Layout* layout,
                    LoadError* error = nullptr);

}  // namespace dui
