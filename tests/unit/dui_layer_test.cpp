// The window and control layer: its strings, layouts, language texts, the
// controls' focus and notifications, and the modal loop of its windows,
// driven through a scripted display.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dui/dui.h"
#include "dui_fake_display.h"
#include "platform/env.h"
#include "support/executable_env.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "text.h"

namespace {

using dui::CControlUI;
using dui::CDuiString;
using dui::CTabLayoutUI;
using dui::Input;
using dui::Layout;
using dui::testing::Press;
using dui::testing::ScopedFakeDisplays;
using dui::testing::Send;

// A length of -1 takes the text up to its terminator; another length is an upper bound, so 3 cuts
// "abcdef" to "abc" while 10 leaves "ab" whole. A null pointer gives the empty string. Equality is
// exact: a change of case or one trailing space makes two strings differ.
TEST(CDuiString, BuildsComparesAndJoins) {
  EXPECT_TRUE(CDuiString(L"abc", -1) == L"abc");
  EXPECT_TRUE(CDuiString(L"abcdef", 3) == L"abc");
  EXPECT_TRUE(CDuiString(L"ab", 10) == L"ab");  // never past the text's end
  EXPECT_TRUE(CDuiString(nullptr, -1).IsEmpty());
  EXPECT_FALSE(CDuiString(L"zh-CN") == L"zh-cn");
  EXPECT_FALSE(CDuiString(L"zh-CN") == L"zh-CN ");

  const CDuiString joined = CDuiString(L"/opt/tool/") + L"res/";
  EXPECT_TRUE(joined == L"/opt/tool/res/");
  // The string converts to a plain pointer without a call, and wcscmp reads that pointer up to the
  // terminator, so the joined text has to be terminated after the second part.
  const wchar_t* data = joined;
  EXPECT_EQ(std::wcscmp(data, L"/opt/tool/res/"), 0);
  // Ten units of "/opt/tool/" and four of "res/"; the terminator is not counted.
  EXPECT_EQ(joined.GetLength(), 14);
}

// A length counts units, and a character beyond U+FFFF is two of them where
// wchar_t has 16 bits: a cut between the two leaves the character out.
TEST(CDuiString, ACutKeepsWholeCharacters) {
  const std::wstring text = L"a\U0001F600b";
  // Measured rather than written as a number, since it depends on the platform: 2 where wchar_t
  // has 32 bits and 3 where it has 16. The case of one less is then 1, plainly before the emoji,
  // or 2, between its two halves, and both must keep just "a".
  const int through_emoji = static_cast<int>(std::wstring(L"a\U0001F600").size());
  const struct {
    int length;
    const wchar_t* kept;
  } cases[] = {
      {1, L"a"},
      {through_emoji - 1, L"a"},
      {through_emoji, L"a\U0001F600"},
      {through_emoji + 1, L"a\U0001F600b"},
      {-1, L"a\U0001F600b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDuiString(text.c_str(), c.length).str(), c.kept) << c.length;
  }
}

// UTF-8 of layout and language files to the layer's wide text and back.
TEST(DuiText, ConvertsCharactersBeyondTheFirstPlane) {
  // The cases take three-byte characters, four-byte ones, the last code point U+10FFFF, and a
  // four-byte character followed by ASCII, which shows that decoding goes on at the right byte.
  const struct {
    const char* utf8;
    const wchar_t* wide;
  } cases[] = {
      {"\xE7\xA8\xB3\xE5\xAE\x9A", L"\u7A33\u5B9A"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
      {"\xF0\xA0\x80\x80 ok", L"\U00020000 ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dui::Utf8ToWide(c.utf8), c.wide) << c.utf8;
    // The same table is read backwards, so the two conversions must be exact inverses for valid
    // text. Where wchar_t has 16 bits this also needs the two surrogates joined into one four-byte
    // sequence again.
    EXPECT_EQ(dui::WideToUtf8(c.wide), c.utf8);
  }
}

// The first input holds a lone 0xFF and then the first three bytes of a four-byte character. The
// cut-off sequence is not replaced as a whole: its three bytes and the 0xFF give four replacement
// characters after the "a".
TEST(DuiText, WhatIsNoTextBecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Bytes that are no UTF-8, each on its own.
  EXPECT_EQ(dui::Utf8ToWide("a\xFF\xF0\x9F\x98"), L"a\uFFFD\uFFFD\uFFFD\uFFFD");
  // These three bytes would spell U+D83D, a surrogate, which UTF-8 does not allow. They must not
  // come out as half a character, so they too are replaced byte by byte.
  EXPECT_EQ(dui::Utf8ToWide("\xED\xA0\xBD"), L"\uFFFD\uFFFD\uFFFD");
  // Lone surrogates, the escapes of invalid bytes among them.
  const struct {
    // Built from numbers cast to wchar_t, because a universal character name in a literal may not
    // name a surrogate.
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {std::wstring(1, static_cast<wchar_t>(0xD83D)), fffd},
      {std::wstring{static_cast<wchar_t>(0xD83D), L'x'}, fffd + "x"},
      {std::wstring(1, static_cast<wchar_t>(0xDCFF)), fffd},
  };
  // In the second case the high surrogate has no low one after it: it alone is replaced, and the
  // "x" that follows must not be swallowed as its partner.
  for (const auto& c : cases) EXPECT_EQ(dui::WideToUtf8(c.wide), c.utf8);
}

// A language folder in a temporary directory, and a culture reading it.
class LayerTest : public ::testing::Test {
 protected:
  // The order matters: setLocale reads the file at once, so the path must be set and the file
  // written before it. The title is broken over two lines with extra spaces on purpose, for the
  // test that expects its white space collapsed.
  LayerTest() {
    culture_.setResPath(CDuiString((dir_.path().wstring() + L"/values/").c_str()));
    WriteLanguage("en-US", R"(<Language name="en-US">
        <Text id="title">Stability   log
           notice</Text>
        <Text id="agree">Agree</Text>
        <Text id="chinese">稳定性日志</Text>
      </Language>)");
    culture_.setLocale(L"en-US", true);
  }

  // This changes the file only. A culture that has already read the locale keeps its old texts
  // until setLocale reads the file again.
  void WriteLanguage(const std::string& name, const std::string& xml) {
    dir_.Write("values/" + name + ".xml", xml);
  }

  // Text ids are looked up in culture_ during the parse, so the language loaded at this moment
  // decides both the texts and whether a layout with a textid is accepted.
  bool Parse(const std::string& xml, Layout* layout) {
    return dui::ParseLayout(xml, culture_, layout);
  }

  // Declared before the culture, so the folder is there before the culture is made and is removed
  // after the culture is gone.
  ambrel::testing::TempDir dir_;
  dui::UICulture culture_;
};

// Several tests share this layout and rely on its details: the second page is the one selected,
// the third page is a bare label instead of a container, one shortcut is in upper case, the last
// row has no name, and the focus names a button that comes later in the text than the attribute
// does.
constexpr const char* kTwoPageLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- a comment -->
<Window name="root" textid="title" focus="nobutton" escape="closebutton">
  <HorizontalLayout name="bar">
    <Label name="caption" text="Literal text"/>
    <Button name="closebutton" text="Close" shortcut="X"/>
  </HorizontalLayout>
  <TabLayout name="pages" selected="1">
    <VerticalLayout name="first">
      <Label name="chinese" textid="chinese"/>
      <Button name="pagebutton" text="On the first page" shortcut="p"/>
    </VerticalLayout>
    <VerticalLayout name="second"><Label name="second.label" text="Second"/></VerticalLayout>
    <Label name="third" text="A page may be one label"/>
  </TabLayout>
  <HorizontalLayout>
    <Button name="yesbutton" textid="agree" shortcut="y"/>
    <Button name="nobutton" text="No" shortcut="n"/>
  </HorizontalLayout>
</Window>)";

TEST_F(LayerTest, BuildsTheControlsOfALayout) {
  Layout layout;
  ASSERT_TRUE(Parse(kTwoPageLayout, &layout));
  ASSERT_NE(layout.root, nullptr);
  EXPECT_TRUE(layout.focus == L"nobutton");
  EXPECT_TRUE(layout.escape == L"closebutton");

  const CControlUI& root = *layout.root;
  EXPECT_TRUE(root.GetName() == L"root");
  // The language file has three spaces, then a line break with indentation, between the words;
  // each such run becomes one space.
  EXPECT_TRUE(root.GetText() == L"Stability log notice");  // white space collapsed
  // The three children are the bar, the tab layout and the unnamed row. Valid indexes are
  // therefore 0 to 2, and index 3 below gives null instead of reading past the end.
  ASSERT_EQ(root.GetCount(), 3);
  EXPECT_STREQ(root.GetItemAt(0)->GetClass(), L"HorizontalLayout");
  EXPECT_EQ(root.GetItemAt(3), nullptr);

  CControlUI* close = layout.root->FindByName(L"closebutton");
  ASSERT_NE(close, nullptr);
  EXPECT_STREQ(close->GetClass(), L"Button");
  EXPECT_TRUE(close->GetText() == L"Close");
  EXPECT_EQ(close->GetShortcut(), L'x');  // kept in lower case
  EXPECT_EQ(close->GetParent(), root.GetItemAt(0));
  EXPECT_TRUE(layout.root->FindByName(L"yesbutton")->GetText() == L"Agree");
  // This label sits on the first page while the second is selected: the search by name does not
  // depend on what is shown.
  EXPECT_TRUE(layout.root->FindByName(L"chinese")->GetText() == L"稳定性日志");

  // The lookup returns the base type. The cast gives null for any other class of control, so the
  // check after it also proves that the element became a tab layout.
  auto* pages = dynamic_cast<CTabLayoutUI*>(layout.root->FindByName(L"pages"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->GetCount(), 3);
  EXPECT_EQ(pages->GetCurSel(), 1);
  // For a tab layout a child counts as shown only when it is the selected page. Drawing, focus and
  // shortcuts build on this answer.
  EXPECT_TRUE(pages->IsChildShown(1));
  EXPECT_FALSE(pages->IsChildShown(0));
}

// Covers a control several levels down, two controls of one name, where the first in the layout's
// order wins, and names that differ in case, which do not match.
TEST_F(LayerTest, FindControlLooksThroughTheWholeTree) {
  Layout layout;
  ASSERT_TRUE(Parse(R"(<Window>
      <VerticalLayout><VerticalLayout><Label name="deep" text="1"/></VerticalLayout></VerticalLayout>
      <Label name="twice" text="first"/>
      <Label name="twice" text="second"/>
      <Label text="unnamed"/>
    </Window>)",
                    &layout));
  dui::CPaintManagerUI manager;
  EXPECT_EQ(manager.FindControl(L"deep"), nullptr);  // no controls yet
  // The layout is moved into the manager, which from here on is the way to its controls; the local
  // variable must not be used again.
  manager.AttachDialog(std::move(layout));

  ASSERT_NE(manager.FindControl(L"deep"), nullptr);
  EXPECT_TRUE(manager.FindControl(L"deep")->GetText() == L"1");
  EXPECT_TRUE(manager.FindControl(L"twice")->GetText() == L"first");
  EXPECT_EQ(manager.FindControl(L"missing"), nullptr);
  EXPECT_EQ(manager.FindControl(L"Deep"), nullptr);
  EXPECT_EQ(manager.FindControl(L""), nullptr);  // unnamed controls are never found
  EXPECT_EQ(manager.FindControl(nullptr), nullptr);
}

// The layout starts on page 1, so selecting "first" and then "third" are both real changes, to
// index 0 and to index 2. The refused selections that follow must all leave index 2 in place.
TEST_F(LayerTest, TabLayoutSelectsPagesByName) {
  Layout layout;
  ASSERT_TRUE(Parse(kTwoPageLayout, &layout));
  auto* pages = dynamic_cast<CTabLayoutUI*>(layout.root->FindByName(L"pages"));
  ASSERT_NE(pages, nullptr);

  EXPECT_TRUE(pages->SelectItemByName(CDuiString(L"first")));
  EXPECT_EQ(pages->GetCurSel(), 0);
  EXPECT_TRUE(pages->SelectItemByName(CDuiString(L"third")));
  EXPECT_EQ(pages->GetCurSel(), 2);
  // A name of no page, or of a control inside a page, keeps the page shown.
  EXPECT_FALSE(pages->SelectItemByName(CDuiString(L"missing")));
  // This label lies inside the page "second". Only direct children of the tab layout are pages, so
  // the name does not match although a search of the whole tree would find it.
  EXPECT_FALSE(pages->SelectItemByName(CDuiString(L"second.label")));
  EXPECT_FALSE(pages->SelectItemByName(CDuiString(L"")));
  EXPECT_FALSE(pages->SelectItem(3));
  EXPECT_FALSE(pages->SelectItem(-1));
  EXPECT_EQ(pages->GetCurSel(), 2);

  // A tab layout without pages has no selection, and -1 says so; callers cannot take the index as
  // valid without checking it.
  CTabLayoutUI empty;
  EXPECT_EQ(empty.GetCurSel(), -1);
  EXPECT_FALSE(empty.SelectItemByName(CDuiString(L"first")));
}

// The deep and the crowded layout are well-formed and use known elements in permitted places, so
// they can be refused only for their nesting of 20 layouts and their 300 labels.
TEST_F(LayerTest, RejectsWhatIsNotALayout) {
  std::string deep = "<Window>";
  for (int i = 0; i < 20; ++i) deep += "<VerticalLayout>";
  for (int i = 0; i < 20; ++i) deep += "</VerticalLayout>";
  deep += "</Window>";
  std::string crowded = "<Window>";
  for (int i = 0; i < 300; ++i) crowded += "<Label text='x'/>";
  crowded += "</Window>";

  // Each entry should break one rule and keep the others. For example, the id "agree" does exist,
  // so that label fails for having both a text and a textid; "a" and "A" collide because shortcuts
  // are kept in lower case; and selected='1' fails because a single page has only index 0.
  const std::string cases[] = {
      "",
      "not xml at all",
      "<Window>",
      "<Window/><Window/>",
      "<Window/>trailing text",
      "<Layout/>",
      "<Window><Frame/></Window>",
      "<Window><Label colour='red'/></Window>",
      "<Window colour='red'/>",
      "<Window><Label>text inside</Label></Window>",
      "<Window>stray text</Window>",
      "<Window><Button name='b'><Label/></Button></Window>",
      "<Window><Label text='a' textid='agree'/></Window>",
      "<Window><Label textid='missing'/></Window>",
      "<Window><Button shortcut='ab'/></Window>",
      "<Window><Button shortcut=''/></Window>",
      "<Window><Button shortcut=' '/></Window>",
      "<Window><Button shortcut='\xc3\xa9'/></Window>",
      "<Window><Button shortcut='a'/><Button shortcut='A'/></Window>",
      "<Window><Button readfirst='yes'/></Window>",
      "<Window><Label readfirst='true'/></Window>",
      "<Window focus='label'><Label name='label'/></Window>",
      "<Window focus='missing'><Button name='b'/></Window>",
      "<Window escape='missing'><Button name='b'/></Window>",
      "<Window><TabLayout selected='1'><Label/></TabLayout></Window>",
      "<Window><TabLayout selected='x'><Label/></TabLayout></Window>",
      "<Window><TabLayout selected='-1'><Label/></TabLayout></Window>",
      "<Window><TabLayout selected=''><Label/></TabLayout></Window>",
      "<Window><TabLayout selected='99999999999999'><Label/></TabLayout></Window>",
      deep,
      crowded,
  };
  for (const std::string& xml : cases) {
    // A new layout for each case, so a tree left by an earlier one cannot hide a failure. A
    // refused parse must leave no root, not even the part built before the error.
    Layout layout;
    EXPECT_FALSE(Parse(xml, &layout)) << xml;
    EXPECT_EQ(layout.root, nullptr) << xml;
  }
}

// In a size, 0 stands for a length not given, the same as leaving the attribute out. A single
// padding value applies to all four sides. The expected values list width, height, padding,
// alignment and gap in that order.
TEST_F(LayerTest, ReadsTheGeometryOfEachControl) {
  using dui::Align;
  using dui::Geometry;
  using dui::Padding;
  const struct {
    const char* xml;
    Geometry geometry;  // of the control named "c", or of the window
  } cases[] = {
      {"<Window/>", Geometry{}},
      {"<Window size='480,0'/>", Geometry{480, 0, {}, Align::kLeft, 0}},
      {"<Window size='0,300' padding='12' gap='4' align='center'/>",
       Geometry{0, 300, Padding{12, 12, 12, 12}, Align::kCenter, 4}},
      {"<Window><Label name='c' width='10' height='20' padding='1,2,3,4' align='right'/></Window>",
       Geometry{10, 20, Padding{1, 2, 3, 4}, Align::kRight, 0}},
      {"<Window><Button name='c' width='10000' shortcut='k'/></Window>",
       Geometry{10000, 0, {}, Align::kLeft, 0}},
      {"<Window><HorizontalLayout name='c' gap='8' padding='0,0,0,7'/></Window>",
       Geometry{0, 0, Padding{0, 0, 0, 7}, Align::kLeft, 8}},
      {"<Window><VerticalLayout name='c' align='left' height='05'/></Window>",
       Geometry{0, 5, {}, Align::kLeft, 0}},
      {"<Window><TabLayout name='c' selected='0' width='3'><Label/></TabLayout></Window>",
       Geometry{3, 0, {}, Align::kLeft, 0}},
  };
  for (const auto& c : cases) {
    Layout layout;
    ASSERT_TRUE(Parse(c.xml, &layout)) << c.xml;
    const CControlUI* control = layout.root->FindByName(L"c");
    // The rows about the window itself have no control named "c", so the lookup gives null and the
    // root is compared instead.
    if (control == nullptr) control = layout.root.get();
    EXPECT_EQ(control->GetGeometry(), c.geometry) << c.xml;
  }
}

// Numbers are plain decimal digits: no sign, space, unit or fraction. The largest accepted length
// is 10000, which the test above loads, and 10001 is refused here. The value of twenty digits must
// be refused as well, not wrapped around into the range.
TEST_F(LayerTest, RejectsMalformedGeometry) {
  const char* cases[] = {
      "<Window size='480'/>",
      "<Window size='480,'/>",
      "<Window size=',300'/>",
      "<Window size='480,300,1'/>",
      "<Window size='480 300'/>",
      "<Window size='-1,0'/>",
      "<Window width='480'/>",  // the window's is `size`
      "<Window><Label size='1,1'/></Window>",
      "<Window><Label width=''/></Window>",
      "<Window><Label width=' 5'/></Window>",
      "<Window><Label width='5px'/></Window>",
      "<Window><Label width='10001'/></Window>",
      "<Window><Label width='99999999999999999999'/></Window>",
      "<Window><Label height='1.5'/></Window>",
      "<Window><Label padding='1,2'/></Window>",
      "<Window><Label padding='1,2,3'/></Window>",
      "<Window><Label padding='1,2,3,4,5'/></Window>",
      "<Window><Label padding='1,,3,4'/></Window>",
      "<Window><Label align='middle'/></Window>",
      "<Window><Label align='Left'/></Window>",
      "<Window><Label align=''/></Window>",
      "<Window><Label gap='2'/></Window>",  // only containers have a gap
      "<Window><Button gap='2'/></Window>",
      "<Window><HorizontalLayout gap='x'/></Window>",
      "<Window><TabLayout padding='-3'><Label/></TabLayout></Window>",
  };
  for (const char* xml : cases) {
    Layout layout;
    EXPECT_FALSE(Parse(xml, &layout)) << xml;
  }
}

// Ten units a character, twenty a line, a button's face ten more around.
class FakeMeasurer : public dui::TextMeasurer {
 public:
  // A button ignores the width offered: "OK" gives 2 * 10 + 20 = 40 by 30. A label wraps: 25
  // characters are 250 units, which at a width of 180 make two lines, so its size is 180 by 40.
  dui::Size Measure(const CControlUI& control, int width) override {
    const int length = 10 * control.GetText().GetLength();
    if (control.IsClickable()) return dui::Size{length + 20, 30};
    // A label may be offered no room at all; the division below needs at least 1.
    width = std::max(width, 1);
    // The division rounds up, so a line begun counts as a whole one. An empty text still takes one
    // line.
    const int lines = std::max(1, (length + width - 1) / width);
    return dui::Size{std::min(length, width), 20 * lines};
  }
};

// Where the arrange pass put each named control.
struct Place {
  const wchar_t* name;
  // The four numbers are edges, not a position with a size: left, top, right, bottom. {10, 10,
  // 190, 40} is thus 180 wide and 30 high.
  dui::Rect pos;
};

// The assertion on a missing control returns from this helper alone. The calling test goes on, and
// the remaining places of that call stay unchecked.
void ExpectPlaces(CControlUI& root, std::initializer_list<Place> places) {
  for (const Place& place : places) {
    const CControlUI* control = root.FindByName(place.name);
    ASSERT_NE(control, nullptr) << place.name;
    EXPECT_EQ(control->GetPos(), place.pos) << place.name;
  }
}

TEST_F(LayerTest, ArrangesAWindowInTheMeasurersUnits) {
  Layout layout;
  ASSERT_TRUE(Parse(R"(<Window size="200,0" padding="10" gap="5">
      <HorizontalLayout name="bar" gap="4">
        <Label name="title" text="Title"/>
        <Button name="min" text="Min"/>
        <Button name="x" text="X" width="20"/>
      </HorizontalLayout>
      <TabLayout name="pages">
        <Label name="short" text="abc"/>
        <Label name="long" text="aaaaaaaaaaaaaaaaaaaaaaaaa"/>
      </TabLayout>
      <HorizontalLayout name="row" align="right" gap="10">
        <Button name="ok" text="OK"/>
        <Button name="cancel" text="Cancel"/>
      </HorizontalLayout>
      <Button name="fixed" text="W" width="50" padding="0,0,0,6"/>
    </Window>)",
                    &layout));
  FakeMeasurer measurer;
  // The window's own width of 200 wins over the 999 offered. The height adds up the bar 30, the
  // pages 40, the row 30 and the last button 30 + 6, then three gaps of 5 and the padding of 10
  // above and below: 136 + 15 + 20 = 171.
  EXPECT_EQ(dui::ArrangeWindow(*layout.root, 999, measurer), (dui::Size{200, 171}));
  // Inside the padding 180 units are left. In the bar the buttons take 50 and 20 and the two gaps
  // 8, which leaves 102 for the title, from 10 to 112. In the row the buttons and the gap take 40
  // + 10 + 80 = 130, so it starts at 190 - 130 = 60.
  ExpectPlaces(*layout.root, {
                                 // The title takes what the buttons leave of the row.
                                 {L"bar", {10, 10, 190, 40}},
                                 {L"title", {10, 10, 112, 30}},
                                 {L"min", {116, 10, 166, 40}},
                                 {L"x", {170, 10, 190, 40}},
                                 // The tab layout is as tall as its tallest page, whichever is
                                 // shown; the long label wraps to two lines.
                                 {L"pages", {10, 45, 190, 85}},
                                 {L"short", {10, 45, 190, 85}},
                                 {L"long", {10, 45, 190, 85}},
                                 // A row of buttons only goes to the right.
                                 {L"row", {10, 90, 190, 120}},
                                 {L"ok", {60, 90, 100, 120}},
                                 {L"cancel", {110, 90, 190, 120}},
                                 // Padding adds to the measured height.
                                 {L"fixed", {10, 125, 60, 161}},
                             });
}

// Labels in a row share what its buttons leave; a window without a width
// takes the display's, and one with a height keeps it.
TEST_F(LayerTest, ArrangesRowsThatShareTheirWidth) {
  Layout layout;
  ASSERT_TRUE(Parse(R"(<Window size="0,500" align="center">
      <HorizontalLayout name="row">
        <Label name="a" text="a"/>
        <Button name="b" text="B"/>
        <Label name="c" text="c" padding="0,0,0,3"/>
      </HorizontalLayout>
      <Label name="narrow" text="n" width="41"/>
    </Window>)",
                    &layout));
  FakeMeasurer measurer;
  // The content ends at 50, yet the height stays 500 because the layout gives it; the width is
  // given as 0, so the 131 offered is used. The odd number makes the division between the two
  // labels uneven, and the last one gets the unit left over.
  EXPECT_EQ(dui::ArrangeWindow(*layout.root, 131, measurer), (dui::Size{131, 500}));
  ExpectPlaces(*layout.root, {
                                 {L"a", {0, 0, 50, 20}},         // (131 - 30) / 2
                                 {L"b", {50, 0, 80, 30}},        // "B" and its face
                                 {L"c", {80, 0, 131, 23}},       // the rest of the division
                                 {L"narrow", {45, 30, 86, 50}},  // centred: (131 - 41) / 2
                             });
}

// A row whose buttons do not fit puts its children one below the other,
// each as wide as the row, without its gap; one that fits stays a row.
TEST_F(LayerTest, ARowTooNarrowForItsButtonsStacksThem) {
  Layout layout;
  ASSERT_TRUE(Parse(R"(<Window gap="5">
      <HorizontalLayout name="row" gap="10" align="right">
        <Label name="title" text="T"/>
        <Button name="ok" text="OK"/>
        <Button name="cancel" text="Cancel"/>
      </HorizontalLayout>
      <Label name="after" text="x"/>
    </Window>)",
                    &layout));
  FakeMeasurer measurer;
  // The buttons and gaps take 40 + 80 + 2 * 10 = 140: 139 is too narrow.
  EXPECT_EQ(dui::ArrangeWindow(*layout.root, 139, measurer), (dui::Size{139, 105}));
  ExpectPlaces(*layout.root, {
                                 {L"row", {0, 0, 139, 80}},
                                 {L"title", {0, 0, 139, 20}},
                                 {L"ok", {0, 20, 139, 50}},
                                 {L"cancel", {0, 50, 139, 80}},
                                 {L"after", {0, 85, 139, 105}},
                             });
  // The same tree is arranged again, wider, so nothing of the stacked pass may remain. 150 - 140
  // leaves 10 for the title, just enough for its one character, and the height is 30 + 5 + 20 =
  // 55.
  EXPECT_EQ(dui::ArrangeWindow(*layout.root, 150, measurer), (dui::Size{150, 55}));
  ExpectPlaces(*layout.root, {
                                 {L"title", {0, 0, 10, 20}},
                                 {L"ok", {20, 0, 60, 30}},
                                 {L"cancel", {70, 0, 150, 30}},
                                 {L"after", {0, 35, 150, 55}},
                             });
}

// A display may give the layout's lengths in its own units, and take for a
// tab layout the room of its shown page only.
TEST_F(LayerTest, TheMeasurerGivesTheUnitsAndTheRoomOfTabs) {
  class HalvingMeasurer final : public FakeMeasurer {
   public:
    // Called for a control's lengths in place of its own geometry. The halving is done on a copy,
    // so the layout keeps its values and the second measurer below still sees the full ones.
    dui::Geometry Units(const CControlUI& control) override {
      dui::Geometry g = control.GetGeometry();
      g.width /= 2;
      g.padding.left /= 2;
      g.gap /= 2;
      return g;
    }
    // The layout normally reserves room for the tallest page, so that switching pages moves
    // nothing. With true, the height follows the page shown and has to be worked out again after a
    // switch.
    bool ShownPageOnly() const override { return true; }
  };
  Layout layout;
  ASSERT_TRUE(Parse(R"(<Window gap="20">
      <TabLayout name="pages">
        <Label name="short" text="a"/>
        <VerticalLayout><Label text="1"/><Label text="2"/></VerticalLayout>
      </TabLayout>
      <Label name="fixed" text="b" width="60" padding="40,0,0,0"/>
    </Window>)",
                    &layout));
  HalvingMeasurer measurer;
  // The shown page is one line of 20, the gap is 20 / 2 = 10, and the last label adds 20: 50 in
  // all. That label is 60 / 2 = 30 wide, and its padding of 40 / 2 = 20 leaves 10, enough for one
  // character on one line.
  EXPECT_EQ(dui::ArrangeWindow(*layout.root, 100, measurer), (dui::Size{100, 50}));
  ExpectPlaces(*layout.root, {
                                 {L"pages", {0, 0, 100, 20}},
                                 {L"fixed", {0, 30, 30, 50}},
                             });
  // The plain measurer keeps the lengths and reserves room for the taller page with its two lines:
  // 40 + 20 + 20 = 80.
  FakeMeasurer pixels;
  EXPECT_EQ(dui::ArrangeWindow(*layout.root, 100, pixels), (dui::Size{100, 80}));
  ExpectPlaces(*layout.root, {
                                 {L"pages", {0, 0, 100, 40}},
                                 {L"fixed", {0, 60, 60, 80}},
                             });
}

TEST_F(LayerTest, LoadsLayoutFilesNamedWithEitherSeparator) {
  dir_.Write("res/layout/window.xml", "<Window><Label name='l' text='from the file'/></Window>");
  const std::wstring res = dir_.path().wstring() + L"/res/";
  Layout layout;
  // The name's backslashes are separators.
  struct Case {
    std::wstring res;
    const wchar_t* name;
    const wchar_t* text;
  } cases[] = {{res, L"layout\\window.xml", L"from the file"},
               {res, L"layout/window.xml", L"from the file"}};
  for (const Case& c : cases) {
    // LayoutFilePath joins the folder and the name and turns the name's backslashes into
    // separators. Without that, a POSIX system would look for one file with a backslash in its
    // name.
    ASSERT_TRUE(dui::LoadLayoutFile(dui::LayoutFilePath(CDuiString(c.res.c_str()), c.name),
                                    culture_, &layout));
    EXPECT_TRUE(layout.root->FindByName(L"l")->GetText() == c.text);
  }

  // A resource folder whose own name holds a backslash is no folder that
  // the library's paths can name (on POSIX; on Windows it is two folders):
  // it is refused, as every file is opened relative to a folder opened by
  // such a path.
  dir_.Write("a\\b/res/layout/window.xml", "<Window><Label name='l' text='a b'/></Window>");
  const std::wstring odd_res = dir_.path().wstring() + L"/a\\b/res/";
#if defined(_WIN32)
  constexpr bool kOddLoads = true;
#else
  constexpr bool kOddLoads = false;
#endif
  // The same call is expected to succeed or fail by platform: Windows reads the backslash in the
  // folder's name as a separator, so the file is found there.
  EXPECT_EQ(
      dui::LoadLayoutFile(dui::LayoutFilePath(CDuiString(odd_res.c_str()), L"layout\\window.xml"),
                          culture_, &layout),
      kOddLoads);

  EXPECT_FALSE(dui::LoadLayoutFile(
      dui::LayoutFilePath(CDuiString(res.c_str()), L"layout\\missing.xml"), culture_, &layout));
  // The layout still held a tree from a successful load above; a load that fails must empty it, so
  // no caller shows an old window by mistake.
  EXPECT_EQ(layout.root, nullptr);
  // This path names the folder itself, which exists but is not a file that can be read as a
  // layout.
  EXPECT_FALSE(dui::LoadLayoutFile(CDuiString(res.c_str()) + L"layout", culture_, &layout));
  // Far larger than any layout.
  dir_.Write("res/layout/huge.xml",
             "<Window>" + std::string(2 << 20, ' ') + "<Label text='x'/></Window>");
  // The padding is 2 << 20, or 2097152, spaces. White space between elements is allowed, so only
  // the file's size can be the reason for refusing it.
  EXPECT_FALSE(
      dui::LoadLayoutFile(CDuiString(res.c_str()) + L"layout/huge.xml", culture_, &layout));
}

TEST_F(LayerTest, CultureReadsTheLanguageFileOfTheLocale) {
  ASSERT_TRUE(culture_.isLoaded());
  EXPECT_TRUE(culture_.getLocale() == L"en-US");
  ASSERT_NE(culture_.getText(L"agree"), nullptr);
  EXPECT_TRUE(*culture_.getText(L"agree") == L"Agree");
  // Ids are compared exactly, with their case; an id that is not there gives null, not an empty
  // string.
  EXPECT_EQ(culture_.getText(L"Agree"), nullptr);

  WriteLanguage("zh-CN", "<Language><Text id='agree'>同意</Text><Text id='empty'/></Language>");
  culture_.setLocale(L"zh-CN", true);
  ASSERT_TRUE(culture_.isLoaded());
  EXPECT_TRUE(*culture_.getText(L"agree") == L"同意");
  // An entry without content is a text of its own, an empty one. A caller can tell it from a
  // missing id, which gives null.
  EXPECT_TRUE(culture_.getText(L"empty")->IsEmpty());
  EXPECT_EQ(culture_.getText(L"title"), nullptr);  // the English texts are gone

  // Without reload the file is not read again for the same locale.
  WriteLanguage("zh-CN", "<Language><Text id='agree'>changed</Text></Language>");
  // With false a locale already loaded is left alone, so the text stays the old one although the
  // file has changed. The call after this one passes true and reads the new text.
  culture_.setLocale(L"zh-CN", false);
  EXPECT_TRUE(*culture_.getText(L"agree") == L"同意");
  culture_.setLocale(L"zh-CN", true);
  EXPECT_TRUE(*culture_.getText(L"agree") == L"changed");

  // Another locale is looked up even without the reload flag. When its file is missing, the new
  // name is kept but the old texts are dropped, so no text of the previous language is shown under
  // the new locale.
  culture_.setLocale(L"de-DE", false);  // no such file
  EXPECT_FALSE(culture_.isLoaded());
  EXPECT_TRUE(culture_.getLocale() == L"de-DE");
  EXPECT_EQ(culture_.getText(L"agree"), nullptr);
  Layout layout;
  // With no language loaded a textid cannot be resolved, and that fails the whole layout; a
  // literal text does not depend on the culture.
  EXPECT_FALSE(Parse("<Window><Button textid='agree'/></Window>", &layout));
  EXPECT_TRUE(Parse("<Window><Button text='literal texts need no language'/></Window>", &layout));
}

TEST(LanguageFile, RejectsWhatIsNotALanguageFile) {
  // One rule is broken at a time. The duplicate id is refused rather than letting the first or the
  // last text win, and a text may hold characters only, no nested elements.
  const char* cases[] = {
      "",
      "<Language>",
      "<Texts/>",
      "<Language colour='red'/>",
      "<Language><Entry id='a'>x</Entry></Language>",
      "<Language><Text>no id</Text></Language>",
      "<Language><Text id=''>empty id</Text></Language>",
      "<Language><Text id='a' lang='en'>x</Text></Language>",
      "<Language><Text id='a'>x</Text><Text id='a'>y</Text></Language>",
      "<Language><Text id='a'>x <b>bold</b></Text></Language>",
      "<Language>stray<Text id='a'>x</Text></Language>",
      "<Language/><Language/>",
  };
  for (const char* xml : cases) {
    std::map<std::wstring, CDuiString> texts;
    EXPECT_FALSE(dui::ParseLanguageFile(xml, &texts)) << xml;
    // The duplicate-id case has a good entry before the bad one, so the map may be filled only
    // once the whole file has been accepted.
    EXPECT_TRUE(texts.empty()) << xml;
  }
  std::map<std::wstring, CDuiString> texts;
  // A language file without any texts is valid; emptiness alone is no error.
  EXPECT_TRUE(dui::ParseLanguageFile("<Language/>", &texts));
  EXPECT_TRUE(texts.empty());
}

TEST(CPaintManagerUI, InstancePathIsTheExecutablesFolder) {
  dui::CPaintManagerUI::SetInstance(nullptr);
  EXPECT_EQ(dui::CPaintManagerUI::GetInstance(), nullptr);
  struct Case {
    const char* exe;
    const wchar_t* folder;
  } cases[] = {
      {"/opt/tool/PcDiagHost", L"/opt/tool/"},
      {"/PcDiagHost", L"/"},
      {"", L""},
  };
  for (const Case& c : cases) {
    // Declared before the scope that installs it, so it is destroyed after that scope has ended
    // and the installed environment never dangles.
    ambrel::testing::ExecutableEnv env(c.exe);
    ambrel::testing::ScopedEnv scoped(&env);
    // The folder is everything up to and including the last slash, so a file name can be appended
    // directly; "/PcDiagHost" gives "/". An unknown executable gives an empty folder.
    EXPECT_TRUE(dui::CPaintManagerUI::GetInstancePath() == c.folder) << c.exe;
  }
  // The resource path is static and outlives this test. Tests that need their own path set it
  // first, as the constructor of WindowTest does.
  dui::CPaintManagerUI::SetResourcePath(L"/opt/tool/res/");
  EXPECT_TRUE(dui::CPaintManagerUI::GetResourcePath() == L"/opt/tool/res/");
}

// A window on a layout of the test's, which records its notifications and
// closes with 7 on "okbutton" and 3 on "closebutton".
class TestWindow : public dui::WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"TestWindow"; }
  // The note is taken before the base class is called, because that call runs OnClick, which may
  // close the window. A notification may come without a sender, hence the check for null.
  void Notify(dui::Notification& msg) override {
    notes.push_back(msg.sType.str() + L":" +
                    (msg.pSender != nullptr ? msg.pSender->GetName().str() : L"(none)"));
    WindowImplBase::Notify(msg);
  }
  void OnFinalMessage() override { ++final_messages; }

  std::vector<std::wstring> notes;
  std::vector<std::wstring> clicks;
  int final_messages = 0;

 protected:
  // Relative to the resource path: with the path WindowTest sets, it names the file that UseLayout
  // writes, res/layout/test.xml.
  dui::CDuiString GetSkinFile() override { return CDuiString(L"layout\\test.xml"); }
  // Close hands over the code that ShowModal will return, so the tests can tell from the result
  // which button ended the loop. Only clicks arrive here, and the sender is used without a check.
  void OnClick(dui::Notification& msg) override {
    clicks.push_back(msg.pSender->GetName().str());
    if (msg.pSender->GetName() == L"okbutton") Close(7);
    if (msg.pSender->GetName() == L"closebutton") Close(3);
    if (msg.pSender->GetName() == L"minbutton") {
      // Only a request: the message travels to the display, which records it and does the folding.
      SendMessageW(dui::kMsgSysCommand, dui::kSysCommandMinimize, 0);
    }
  }
};

class WindowTest : public LayerTest {
 protected:
  // Only the path is set and the file written here; the layout is read when a window is created. A
  // test can therefore still replace the file before it calls Create or Run. In focus order the
  // shown buttons are minimise, close, OK and other, with the hidden one between close and OK.
  WindowTest() {
    dui::CPaintManagerUI::SetResourcePath((dir_.path().wstring() + L"/res/").c_str());
    UseLayout(R"(<Window text="Folded caption" focus="okbutton" escape="closebutton">
        <HorizontalLayout>
          <Button name="minbutton" text="Minimise" shortcut="m"/>
          <Button name="closebutton" text="Close" shortcut="x"/>
        </HorizontalLayout>
        <TabLayout name="pages">
          <Label name="first" text="First page"/>
          <Button name="hiddenbutton" text="On a page not shown" shortcut="h"/>
        </TabLayout>
        <Button name="okbutton" text="OK" shortcut="o"/>
        <Button name="otherbutton" text="Other" shortcut="t"/>
      </Window>)");
  }

  // Has an effect only on windows created afterwards.
  void UseLayout(const std::string& xml) { dir_.Write("res/layout/test.xml", xml); }

  // Makes a window and runs it on the script; returns the code.
  int Run(std::vector<dui::testing::Step> steps) {
    for (auto& step : steps) displays_.script.push_back(std::move(step));
    // The result is not checked, so that Run also serves tests in which no window can be made;
    // ShowModal then returns kModalNoWindow.
    window_.Create(nullptr, L"TestWindow", dui::kStylePopup, 0, dui::kUseDefault, dui::kUseDefault,
                   dui::kUseDefault, dui::kUseDefault);
    return window_.ShowModal();
  }

  std::vector<std::wstring> Focuses() const {
    // One entry for each frame drawn, the frame before the first input included. An input that
    // closes the window adds none.
    std::vector<std::wstring> focuses;
    for (const auto& frame : displays_.record.frames) focuses.push_back(frame.focus);
    return focuses;
  }

  // Must stay before window_: the factory has to be in place when the window makes its display,
  // and that display holds references to the record and the script, so the window has to be
  // destroyed first.
  ScopedFakeDisplays displays_;
  TestWindow window_;
};

TEST_F(WindowTest, KeysMoveTheFocusThroughTheShownButtonsInLayoutOrder) {
  // From OK the three steps forward go to other, around to minimise, and on to close; the three
  // steps back return the same way to OK, which the last input then clicks. Seven inputs give
  // seven frames: one at the start and one after each of the first six.
  const int code =
      Run({Send(Input::Kind::kNext), Send(Input::Kind::kNext), Send(Input::Kind::kNext),
           Send(Input::Kind::kPrevious), Send(Input::Kind::kPrevious), Send(Input::Kind::kPrevious),
           Send(Input::Kind::kActivate)});
  EXPECT_EQ(code, 7);
  // The button on the page not shown is skipped; the focus wraps around.
  const std::vector<std::wstring> focuses = {L"okbutton",    L"otherbutton", L"minbutton",
                                             L"closebutton", L"minbutton",   L"otherbutton",
                                             L"okbutton"};
  EXPECT_EQ(Focuses(), focuses);
  // The focus a window starts with is not notified; only the six moves are.
  const std::vector<std::wstring> notes = {L"setfocus:otherbutton", L"setfocus:minbutton",
                                           L"setfocus:closebutton", L"setfocus:minbutton",
                                           L"setfocus:otherbutton", L"setfocus:okbutton",
                                           L"click:okbutton"};
  EXPECT_EQ(window_.notes, notes);
}

// A button not enabled is passed over by the focus; neither its shortcut,
// a click on it nor an input that focuses it reaches it.
TEST_F(WindowTest, AButtonNotEnabledTakesNeitherTheFocusNorAClick) {
  // Looked up when a step runs, not when the script is written: the controls do not exist until
  // Run has created the window.
  const auto other = [this] { return window_.GetPaintManager().FindControl(L"otherbutton"); };
  // Runs as the first step, inside the loop, and returns a redraw so that the step itself neither
  // clicks nor moves the focus.
  const auto disable = [other] {
    other()->SetEnabled(false);
    return Input{Input::Kind::kRedraw};
  };
  const auto click = [other] { return Input{Input::Kind::kClick, 0, other()}; };
  const auto focus = [other] { return Input{Input::Kind::kFocus, 0, other()}; };
  // The shortcut, the click and the focus input are aimed at the disabled button and must leave
  // the focus on OK. The next two inputs then pass over it to minimise and to close, and the
  // activation returns 3; had the disabled button taken a turn, they would end on minimise
  // instead.
  EXPECT_EQ(Run({disable, Press(U't'), click, focus, Send(Input::Kind::kNext),
                 Send(Input::Kind::kNext), Send(Input::Kind::kActivate)}),
            3);
  EXPECT_EQ(window_.clicks, std::vector<std::wstring>{L"closebutton"});
  const std::vector<std::wstring> notes = {L"setfocus:minbutton", L"setfocus:closebutton",
                                           L"click:closebutton"};
  EXPECT_EQ(window_.notes, notes);
}

// The focus input moves the focus to a shown button without a click.
TEST_F(WindowTest, TheFocusInputFocusesWithoutAClick) {
  const auto focus = [this] {
    return Input{Input::Kind::kFocus, 0, window_.GetPaintManager().FindControl(L"closebutton")};
  };
  // The result shows where the focus was: without the move, the activation would click OK and
  // return 7.
  EXPECT_EQ(Run({focus, Send(Input::Kind::kActivate)}), 3);
  const std::vector<std::wstring> notes = {L"setfocus:closebutton", L"click:closebutton"};
  EXPECT_EQ(window_.notes, notes);
}

TEST_F(WindowTest, ShortcutsClickTheirButtonsWhateverTheCase) {
  EXPECT_EQ(Run({Press(U'T'), Press(U'h'), Press(U'q'), Press(U'o')}), 7);
  // "h" belongs to a button on a page not shown; "q" to no button.
  const std::vector<std::wstring> clicks = {L"otherbutton", L"okbutton"};
  EXPECT_EQ(window_.clicks, clicks);
  // The first note is already the click: a shortcut clicks its button without moving the focus
  // there, unlike a click reported by the display, which notifies the focus first.
  EXPECT_EQ(window_.notes.front(), L"click:otherbutton");
}

TEST_F(WindowTest, EnterClicksTheButtonFocusedFirst) {
  EXPECT_EQ(Run({Send(Input::Kind::kActivate)}), 7);
  ASSERT_FALSE(displays_.record.frames.empty());
  // The focus comes from the window's attribute, since the minimise button would be the first in
  // layout order.
  EXPECT_EQ(displays_.record.frames.front().focus, L"okbutton");
}

TEST_F(WindowTest, EscClicksTheEscapeButton) {
  // The focus is on OK, which would return 7; the 3 shows that Esc goes to the button named by the
  // escape attribute, wherever the focus is.
  EXPECT_EQ(Run({Send(Input::Kind::kEscape)}), 3);
  EXPECT_EQ(window_.clicks, std::vector<std::wstring>{L"closebutton"});
}

TEST_F(WindowTest, EscWithoutAnEscapeButtonClosesTheWindow) {
  UseLayout("<Window><Button name='okbutton' text='OK'/></Window>");
  // Without the attribute there is no button to click, so the loop ends with the code for a
  // dismissed window and OnClick is never called.
  EXPECT_EQ(Run({Send(Input::Kind::kEscape)}), dui::kModalDismissed);
  EXPECT_TRUE(window_.clicks.empty());
}

TEST_F(WindowTest, ACloseFromTheDisplayEndsTheLoopWithoutAClick) {
  EXPECT_EQ(Run({Press(U'q'), Send(Input::Kind::kClose), Press(U'o')}), dui::kModalDismissed);
  EXPECT_TRUE(window_.clicks.empty());
  EXPECT_EQ(displays_.script.size(), 1u);  // nothing read after the close
  EXPECT_EQ(displays_.record.begun, 1);
  EXPECT_EQ(displays_.record.ended, 1);
  EXPECT_EQ(displays_.record.destroyed, 1);
  EXPECT_EQ(window_.final_messages, 1);
  EXPECT_EQ(window_.GetHWND(), nullptr);
  // The loop released the display and the handle, so a second call finds no window. The final
  // message has come exactly once, and this call does not repeat the loop.
  EXPECT_EQ(window_.ShowModal(), dui::kModalNoWindow);  // the window is gone
}

TEST_F(WindowTest, AMinimisedWindowUnfoldsOnTheNextKeyAndStaysModal) {
  // Step by step: "m" folds, "o" only unfolds, the redraw changes nothing, "m" folds again, Esc
  // only unfolds, and the last "o" clicks OK. Had Esc also acted, the result would be 3.
  const int code = Run({Press(U'm'), Press(U'o'), Send(Input::Kind::kRedraw), Press(U'm'),
                        Send(Input::Kind::kEscape), Press(U'o')});
  EXPECT_EQ(code, 7);
  // The key that unfolds the window does nothing else, Esc included.
  const std::vector<std::wstring> clicks = {L"minbutton", L"minbutton", L"okbutton"};
  EXPECT_EQ(window_.clicks, clicks);
  std::vector<bool> minimised;
  for (const auto& frame : displays_.record.frames) minimised.push_back(frame.minimised);
  EXPECT_EQ(minimised, (std::vector<bool>{false, true, false, false, true, false}));
  // The folded frame still gets the whole tree from the window, so the fake display lists every
  // shown text, the caption first. The button on the page not shown is missing from the list.
  EXPECT_EQ(displays_.record.frames[1].texts,
            L"Folded caption\nMinimise\nClose\nFirst page\nOK\n"
            L"Other\n");
  // The window only asks; folding is the display's.
  const std::vector<std::string> messages = {"274:61472", "274:61472"};
  // The numbers are kMsgSysCommand and kSysCommandMinimize in decimal, sent once for each of the
  // two clicks. Unfolding sends no message.
  EXPECT_EQ(displays_.record.messages, messages);
}

// A display that reports a click names the control: only a shown button
// takes it, and it takes the focus with it.
TEST_F(WindowTest, AClickOfAControlClicksOnlyAShownButton) {
  // The window is made but its loop is not run, so the test can pass inputs to the manager itself
  // and look at what each call returns.
  ASSERT_NE(window_.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  dui::CPaintManagerUI& manager = window_.GetPaintManager();
  const auto click = [&manager](const wchar_t* name) {
    return Input{Input::Kind::kClick, 0, manager.FindControl(name)};
  };
  // False means that the input was not taken: the button is on a page not shown, the next control
  // is a label, and the last click names no control at all.
  EXPECT_FALSE(manager.HandleInput(click(L"hiddenbutton")));
  EXPECT_FALSE(manager.HandleInput(click(L"first")));  // a label
  EXPECT_FALSE(manager.HandleInput(Input{Input::Kind::kClick}));
  EXPECT_TRUE(window_.clicks.empty());
  EXPECT_TRUE(manager.HandleInput(click(L"otherbutton")));
  EXPECT_EQ(window_.clicks, std::vector<std::wstring>{L"otherbutton"});
  EXPECT_EQ(manager.GetFocus(), manager.FindControl(L"otherbutton"));
  // The focus moves before the click is notified, so a click handler already sees the button as
  // focused.
  EXPECT_EQ(window_.notes,
            (std::vector<std::wstring>{L"setfocus:otherbutton", L"click:otherbutton"}));
  // The control is looked up now and captured by value; the pointer stays good because the loop
  // runs on the same window and its tree.
  displays_.script.push_back([input = click(L"okbutton")] { return input; });
  EXPECT_EQ(window_.ShowModal(), 7);
}

TEST_F(WindowTest, TheHandleIsTheDisplaysAndTheLayoutReachesIt) {
  EXPECT_EQ(window_.GetHWND(), nullptr);
  ASSERT_NE(window_.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(displays_.record.attached, 1);
  // The script is empty, so the display reports a close at the first request for input.
  EXPECT_EQ(window_.ShowModal(), dui::kModalDismissed);
  EXPECT_EQ(window_.GetHWND(), nullptr);
}

TEST_F(WindowTest, AMinimisedWindowStillCloses) {
  EXPECT_EQ(Run({Press(U'm'), Send(Input::Kind::kClose)}), dui::kModalDismissed);
}

// Close only stores its code when no loop is running. ShowModal then returns that code without
// asking for any input, but it must still release the display.
TEST_F(WindowTest, CloseBeforeTheLoopReturnsItsCodeAtOnce) {
  ASSERT_NE(window_.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  window_.Close(5);
  window_.Close(6);  // the first code stays
  EXPECT_EQ(window_.ShowModal(), 5);
  EXPECT_EQ(displays_.record.inputs, 0);
  EXPECT_EQ(displays_.record.destroyed, 1);
}

TEST_F(WindowTest, NoWindowWithoutALayout) {
  const std::string layouts[] = {"", "<Window><Button textid='missing'/></Window>", "<Window"};
  for (const std::string& xml : layouts) {
    UseLayout(xml);
    // A new window for each layout, so that an attempt that failed cannot influence the next one.
    TestWindow window;
    EXPECT_EQ(window.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr) << xml;
    EXPECT_EQ(window.ShowModal(), dui::kModalNoWindow) << xml;
  }
  // The last case is a file that is missing altogether, as opposed to one that is empty or
  // malformed.
  std::filesystem::remove(dir_.path() / "res/layout/test.xml");
  EXPECT_EQ(Run({Press(U'o')}), dui::kModalNoWindow);
  // Compares the two counts and no fixed number: a display may or may not be opened before the
  // layout is refused, but one that was opened has to be destroyed.
  EXPECT_EQ(displays_.record.opened, displays_.record.destroyed);
  EXPECT_TRUE(displays_.record.frames.empty());
  EXPECT_EQ(displays_.record.begun, 0);
}

TEST(Window, NoWindowWithoutADisplay) {
  ScopedFakeDisplays displays(ScopedFakeDisplays::Mode::kNoDisplay);
  TestWindow window;
  EXPECT_EQ(window.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  // These calls must do nothing on a window that was never made, so callers need not check after a
  // failed Create. Even the code given to Close is not returned.
  window.CenterWindow();
  EXPECT_FALSE(window.SetWindowPos(dui::kTopmostWindow, 0, 0, 0, 0, 0));
  window.Close(1);
  EXPECT_EQ(window.ShowModal(), dui::kModalNoWindow);
}

TEST_F(WindowTest, NoLoopWhenTheDisplayCannotBeginOne) {
  // Takes the place of the fixture's displays until the end of the test. It goes before window_
  // does, so the window has to release its display within ShowModal, as its record is gone
  // afterwards.
  ScopedFakeDisplays failing(ScopedFakeDisplays::Mode::kBeginFails);
  failing.script.push_back(Press(U'o'));
  ASSERT_NE(window_.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(window_.ShowModal(), dui::kModalNoWindow);
  EXPECT_EQ(failing.record.inputs, 0);
  EXPECT_EQ(failing.record.destroyed, 1);
  // The final message belongs to the end of the window, not of the loop, so it comes even though
  // no loop could begin.
  EXPECT_EQ(window_.final_messages, 1);
}

TEST_F(WindowTest, CentreAndTopmostReachTheDisplay) {
  ASSERT_NE(window_.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  window_.CenterWindow();
  // The call succeeds with no place in the stacking order given, but must not make the window
  // topmost; only kTopmostWindow does that.
  EXPECT_TRUE(window_.SetWindowPos(nullptr, 0, 0, 0, 0, 0));
  EXPECT_EQ(displays_.record.topmost, 0);
  EXPECT_TRUE(
      window_.SetWindowPos(dui::kTopmostWindow, 0, 0, 0, 0, dui::kSwpNoMove | dui::kSwpNoSize));
  EXPECT_EQ(displays_.record.centred, 1);
  EXPECT_EQ(displays_.record.topmost, 1);
  EXPECT_EQ(window_.ShowModal(), dui::kModalDismissed);  // the empty script closes it
}

TEST_F(WindowTest, WindowImplBaseDropsNotificationsButClicks) {
  class ClickCounter : public TestWindow {
   public:
    int count = 0;

   protected:
    // Replaces the handler that would close the window, so the count shows nothing but whether the
    // base class passed a notification on.
    void OnClick(dui::Notification&) override { ++count; }
  } window;
  ASSERT_NE(window.Create(nullptr, L"TestWindow", 0, 0, 0, 0, 0, 0), nullptr);
  CControlUI* ok = window.GetPaintManager().FindControl(L"okbutton");
  dui::Notification focus{CDuiString(L"setfocus"), ok};
  dui::Notification click{CDuiString(L"click"), ok};
  // The qualified name skips the recording override of TestWindow and calls the base class
  // directly. A notification of the focus must end there, and a click must reach OnClick once.
  window.WindowImplBase::Notify(focus);
  EXPECT_EQ(window.count, 0);
  window.WindowImplBase::Notify(click);
  EXPECT_EQ(window.count, 1);
}

}  // namespace
