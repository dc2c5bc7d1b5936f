// The terminal display: the bytes of keys, the drawing of controls as
// lines, and the display itself on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dui/dui.h"
#include "posix/terminal/key_parser.h"
#include "posix/terminal/line_form.h"
#include "posix/terminal/screen.h"
#include "posix/terminal/terminal_display.h"
#include "posix/terminal/viewport.h"
#include "text.h"

namespace {

using dui::Input;
using Kind = dui::Input::Kind;

// `text` without its spaces: the same words wherever the lines broke.
std::string Squeezed(std::string_view text) {
  std::string squeezed;
  for (const char c : text) {
    if (c != ' ') squeezed += c;
  }
  return squeezed;
}

TEST(ParseKey, TurnsKeyBytesIntoInputs) {
  struct Case {
    const char* bytes;
    bool complete;
    std::size_t consumed;
    bool has_input;
    Kind kind;
    char32_t key;
  } cases[] = {
      {"a", false, 1, true, Kind::kKey, U'a'},
      {"A", false, 1, true, Kind::kKey, U'A'},
      {"~rest", false, 1, true, Kind::kKey, U'~'},
      {"\r", false, 1, true, Kind::kActivate, 0},
      {"\n", false, 1, true, Kind::kActivate, 0},
      {" ", false, 1, true, Kind::kActivate, 0},
      {"\t", false, 1, true, Kind::kNext, 0},
      {"\x03", false, 1, true, Kind::kClose, 0},  // Ctrl-C
      {"\x04", false, 1, true, Kind::kClose, 0},  // Ctrl-D
      {"\x1b[C", false, 3, true, Kind::kNext, 0},
      {"\x1b[D", false, 3, true, Kind::kPrevious, 0},
      {"\x1bOC", false, 3, true, Kind::kNext, 0},
      {"\x1bOD", false, 3, true, Kind::kPrevious, 0},
      {"\x1b[Z", false, 3, true, Kind::kPrevious, 0},  // Shift-Tab
      {"\x1b[1;2C", false, 6, true, Kind::kNext, 0},
      {"\x1b[A", false, 3, false, Kind::kRedraw, 0},  // Up scrolls; nothing for the window
      {"\x1b[15~", false, 5, false, Kind::kRedraw, 0},
      {"\x1b", false, 0, false, Kind::kRedraw, 0},  // more may follow
      {"\x1b", true, 1, true, Kind::kEscape, 0},
      {"\x1b[", false, 0, false, Kind::kRedraw, 0},
      {"\x1b[12", false, 0, false, Kind::kRedraw, 0},
      {"\x1b[12", true, 4, false, Kind::kRedraw, 0},
      {"\x1bO", true, 2, false, Kind::kRedraw, 0},
      {"\x1b\x1b", false, 1, true, Kind::kEscape, 0},
      {"\x1bx", false, 1, true, Kind::kEscape, 0},
      {"\x1b[\x01", false, 2, false, Kind::kRedraw, 0},
      {"\x7f", false, 1, false, Kind::kRedraw, 0},
      {"\x1a", false, 1, false, Kind::kRedraw, 0},          // Ctrl-Z: no input, a stop
      {"\xe4\xbd\xa0", false, 1, false, Kind::kRedraw, 0},  // a Chinese character
  };
  for (const Case& c : cases) {
    const dui::ParsedKey parsed = dui::ParseKey(c.bytes, c.complete);
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(parsed.consumed, c.consumed);
    EXPECT_EQ(parsed.has_input, c.has_input);
    // Ctrl-Z alone stops the display (job control).
    EXPECT_EQ(parsed.suspend, std::string_view(c.bytes) == "\x1a");
    if (c.has_input) {
      EXPECT_EQ(parsed.input.kind, c.kind);
      EXPECT_EQ(parsed.input.key, c.key);
    }
  }
}

TEST(ParseKey, ScrollKeysScrollTheDisplayOnly) {
  using dui::ScrollKey;
  const struct {
    const char* bytes;
    std::size_t consumed;
    ScrollKey scroll;
  } cases[] = {
      {"\x1b[A", 3, ScrollKey::kLineUp},      {"\x1bOA", 3, ScrollKey::kLineUp},
      {"\x1b[B", 3, ScrollKey::kLineDown},    {"\x1bOB", 3, ScrollKey::kLineDown},
      {"\x1b[1;5B", 6, ScrollKey::kLineDown}, {"\x1b[5~", 4, ScrollKey::kPageUp},
      {"\x1b[6~", 4, ScrollKey::kPageDown},   {"\x1b[6;2~", 6, ScrollKey::kPageDown},
      {"\x1b[H", 3, ScrollKey::kTop},         {"\x1bOH", 3, ScrollKey::kTop},
      {"\x1b[1~", 4, ScrollKey::kTop},        {"\x1b[7~", 4, ScrollKey::kTop},
      {"\x1b[F", 3, ScrollKey::kBottom},      {"\x1bOF", 3, ScrollKey::kBottom},
      {"\x1b[4~", 4, ScrollKey::kBottom},     {"\x1b[8~", 4, ScrollKey::kBottom},
      {"\x1b[15~", 5, ScrollKey::kNone},      {"\x1b[56~", 5, ScrollKey::kNone},
      {"\x1b[C", 3, ScrollKey::kNone},        {"a", 1, ScrollKey::kNone},
  };
  for (const auto& c : cases) {
    const dui::ParsedKey parsed = dui::ParseKey(c.bytes, false);
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(parsed.consumed, c.consumed);
    EXPECT_EQ(parsed.scroll, c.scroll);
    if (c.scroll != ScrollKey::kNone) {
      EXPECT_FALSE(parsed.has_input);
    }
  }
}

TEST(WrapText, BreaksAtSpacesAndBetweenWideCharacters) {
  struct Case {
    const wchar_t* text;
    int width;
    std::vector<std::wstring> lines;
  } cases[] = {
      {L"", 10, {L""}},
      {L"short", 10, {L"short"}},
      {L"exactly ten", 11, {L"exactly ten"}},
      {L"the quick brown fox", 10, {L"the quick", L"brown fox"}},
      {L"  many   spaces  here ", 20, {L"many spaces here"}},
      {L"unbreakableword", 5, {L"unbre", L"akabl", L"eword"}},
      {L"a unbreakableword", 5, {L"a", L"unbre", L"akabl", L"eword"}},
      {L"稳定性日志", 6, {L"稳定性", L"日志"}},
      {L"稳定性日志", 5, {L"稳定", L"性日", L"志"}},
      {L"压缩包 log/Stabilitylog.zip，随后",
       12,
       {L"压缩包", L"log/Stabilit", L"ylog.zip，随", L"后"}},
      // Closing punctuation stays with what comes before it, opening
      // punctuation with what follows.
      {L"内核消息；系统", 8, {L"内核消", L"息；系统"}},
      {L"收集：", 4, {L"收", L"集："}},
      {L"选择“同意”开始", 8, {L"选择“同", L"意”开始"}},
      {L"报告（如有）；", 6, {L"报告", L"（如", L"有）；"}},
      {L"the end.", 7, {L"the", L"end."}},
      {L"稳定", 1, {L"稳", L"定"}},  // a wide character alone on a line too narrow for it
      {L"ab", 0, {L"a", L"b"}},
      // Beyond U+FFFF, where a character is a pair of units in UTF-16: a
      // wide one of the second plane, and faces one column wide.
      {L"\U00020000\U00020000", 3, {L"\U00020000", L"\U00020000"}},
      {L"\U0001F600\U0001F600\U0001F600", 2, {L"\U0001F600\U0001F600", L"\U0001F600"}},
      {L"\U0001F600 \U0010FFFF\U00020000", 3, {L"\U0001F600 \U0010FFFF", L"\U00020000"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dui::WrapText(c.text, c.width), c.lines) << c.text << " at " << c.width;
  }
  for (const Case& c : cases) {
    for (const std::wstring& line : dui::WrapText(c.text, c.width)) {
      EXPECT_LE(dui::TextWidth(line), std::max(c.width, 2)) << line;
    }
  }
}

TEST(TextWidth, CountsTheColumnsOfEachCharacter) {
  const struct {
    const wchar_t* text;
    int width;
  } cases[] = {
      {L"", 0},
      {L"abc", 3},
      {L"\u7A33\u5B9A", 4},
      {L"e\u0301", 1},  // a combining mark takes none
      {L"\U0001F600", 1},
      {L"\U00020000", 2},
      {L"\U0010FFFF", 1},
      {L"a\U00020000\U0001F600\U0001F600", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(dui::TextWidth(c.text), c.width) << c.text;
}

// Controls built from a layout with literal texts.
class ScreenTest : public ::testing::Test {
 protected:
  void Build(const std::string& xml) {
    ASSERT_TRUE(dui::ParseLayout(xml, culture_, &layout_)) << xml;
  }
  std::vector<std::string> Render(const wchar_t* focus, bool minimised, int width) {
    const dui::CControlUI* focused = focus != nullptr ? layout_.root->FindByName(focus) : nullptr;
    return dui::RenderView(dui::View{layout_.root.get(), focused, minimised}, width);
  }

  dui::UICulture culture_;
  dui::Layout layout_;
};

TEST_F(ScreenTest, DrawsTheShownControlsWithTheFocusMarked) {
  Build(R"(<Window text="Caption while folded">
      <HorizontalLayout gap="8">
        <Label text="Title"/>
        <Button name="min" text="Min" shortcut="m"/>
        <Button name="close" text="Close" shortcut="x"/>
      </HorizontalLayout>
      <TabLayout selected="1">
        <Label text="The page not shown"/>
        <VerticalLayout><Label text="one two three four five six seven eight nine ten"/><Label text=""/></VerticalLayout>
      </TabLayout>
      <Button name="ok" text="OK"/>
    </Window>)");
  // The title takes what the buttons leave; they end at the right edge.
  const std::vector<std::string> expected = {
      "Title          [ Min (m) ] \x1b[7m[>Close (x)<]\x1b[27m",
      "one two three four five six seven eight",
      "nine ten",
      "",
      "[ OK ]",
  };
  EXPECT_EQ(Render(L"close", false, 40), expected);
  EXPECT_EQ(Render(nullptr, true, 40), std::vector<std::string>{"Caption while folded"});
  // Folded on a narrow terminal, the whole caption, wrapped.
  EXPECT_EQ(Render(nullptr, true, 7), (std::vector<std::string>{"Caption", "while", "folded"}));
}

TEST_F(ScreenTest, ARowTooWideForTheTerminalGoesOnMoreLines) {
  Build(R"(<Window><HorizontalLayout gap="16">
      <Button name="a" text="Agree" shortcut="a"/>
      <Button name="c" text="Cancel" shortcut="c"/>
    </HorizontalLayout></Window>)");
  const std::vector<std::string> expected = {"[ Agree (a) ]", "[ Cancel (c) ]"};
  EXPECT_EQ(Render(nullptr, false, 20), expected);
  EXPECT_EQ(Render(nullptr, false, 80), std::vector<std::string>{"[ Agree (a) ]  [ Cancel (c) ]"});
}

TEST_F(ScreenTest, ControlCharactersOfTextsNeverReachTheTerminal) {
  Build("<Window><Label text='a&#27;[2Jb&#7;c&#x9b;d'/><Button text='&#27;]0;x'/></Window>");
  const std::vector<std::string> lines = Render(nullptr, false, 80);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "a [2Jb c d");
  EXPECT_EQ(lines[1], "[  ]0;x ]");
}

// The layout's geometry, in pixels, moves the texts by whole cells: 8 px a
// column, 16 px a row, rounded to the nearest.
TEST_F(ScreenTest, TheLayoutsGeometryPlacesTheTextsInCells) {
  const struct {
    const char* body;  // inside <Window>
    std::vector<std::string> lines;
  } cases[] = {
      // Padding: 20 px are 3 columns, 12 px a row, 7 px none.
      {"<Label text='ab' padding='20,12,0,7'/><Label text='c'/>", {"", "   ab", "c"}},
      {"<Label text='ab' padding='19,7,0,0'/>", {"  ab"}},
      // A label's text, and a button's face, in their line.
      {"<Label text='ab' align='right'/>", {"          ab"}},
      {"<Label text='ab' align='center'/>", {"     ab"}},
      {"<Button text='OK' align='right'/>", {"      [ OK ]"}},
      // A container's align places its narrower children.
      {"<VerticalLayout align='right'><Label text='ab' width='32'/></VerticalLayout>",
       {"        ab"}},
      // Gaps: rows in a vertical layout, columns in a horizontal one.
      {"<VerticalLayout gap='8'><Label text='a'/><Label text='b'/></VerticalLayout>",
       {"a", "", "b"}},
      {"<VerticalLayout gap='7'><Label text='a'/><Label text='b'/></VerticalLayout>", {"a", "b"}},
      {"<HorizontalLayout gap='12'><Button text='A'/><Button text='B'/></HorizontalLayout>",
       {"[ A ]  [ B ]"}},
      {"<HorizontalLayout gap='11'><Button text='A'/><Button text='B'/></HorizontalLayout>",
       {"[ A ] [ B ]"}},
      {"<HorizontalLayout align='right'><Button text='A'/><Button text='B'/></HorizontalLayout>",
       {"  [ A ][ B ]"}},
      {"<HorizontalLayout align='center'><Button text='A'/></HorizontalLayout>", {"   [ A ]"}},
      // Sizes: a fixed width leaves the rest to the others; a fixed height
      // takes its rows whatever the text needs.
      {"<HorizontalLayout><Label text='a' width='28'/><Label text='b'/></HorizontalLayout>",
       {"a   b"}},
      {"<Label text='a' height='40'/><Label text='b'/>", {"a", "", "", "b"}},
      {"<Label text='one two three' height='16'/>", {"one two"}},
      // Only the page shown takes rows.
      {"<TabLayout><Label text='a'/><VerticalLayout><Label text='1'/><Label text='2'/>"
       "<Label text='3'/></VerticalLayout></TabLayout><Label text='end'/>",
       {"a", "end"}},
  };
  for (const auto& c : cases) {
    Build("<Window>" + std::string(c.body) + "</Window>");
    EXPECT_EQ(Render(nullptr, false, 12), c.lines) << c.body;
  }
}

// The terminal is the window: the window's size and padding leave no mark.
TEST_F(ScreenTest, TheWindowIsAsWideAsTheTerminal) {
  Build(R"(<Window size="160,320" padding="32" gap="16">
      <Label text="one two three four"/><Button text="OK" align="right"/>
    </Window>)");
  const std::vector<std::string> expected = {"one two three four", "", "            [ OK ]"};
  EXPECT_EQ(Render(nullptr, false, 18), expected);
  const std::vector<std::string> narrow = {"one two", "three", "four", "", " [ OK ]"};
  EXPECT_EQ(Render(nullptr, false, 7), narrow);
}

// The labels of a row wrap in their own columns, side by side.
TEST_F(ScreenTest, ARowsLabelsWrapSideBySide) {
  Build(R"(<Window><HorizontalLayout gap="8">
      <Label text="one two three"/>
      <Label text="four five six" align="right"/>
    </HorizontalLayout><Label text="below"/></Window>)");
  const std::vector<std::string> expected = {"one two    four five", "three            six",
                                             "below"};
  EXPECT_EQ(Render(nullptr, false, 20), expected);
}

// However narrow the terminal, no line is wider: a fixed width gives way,
// a row too wide for it stacks, a button's face is cut and its focus mark
// still ends, wide characters wrap two columns each.
TEST_F(ScreenTest, EveryLineFitsATooNarrowTerminal) {
  Build(R"(<Window>
      <Label name="fixed" text="aaaaaaaaaaaa" width="400"/>
      <HorizontalLayout><Label text="wide"/><Button name="b" text="Longer than it"/></HorizontalLayout>
      <Label text="稳定性日志收集"/>
    </Window>)");
  const std::vector<std::string> expected = {
      "aaaaa", "aaaaa", "aa", "wide", "\x1b[7m[>Lon\x1b[27m", "稳定", "性日", "志收", "集",
  };
  EXPECT_EQ(Render(L"b", false, 5), expected);
}

// The shipped notice at every width, in both languages: no line is wider
// than the terminal, the buttons keep their row at the bottom, and at the
// common 80 columns all of it fits 24 rows, down to what becomes of an
// earlier archive.
TEST(ShippedNoticeOnTheTerminal, FitsEveryWidthAnd80x24Whole) {
  const std::string res = AMBREL_TEST_SOURCE_DIR "/res/";
  const struct {
    const wchar_t* language;
    const char* earlier_archive;
  } languages[] = {
      {L"en-US", "An earlier archive log/Stabilitylog.zip is replaced by the new one"},
      {L"zh-CN", "此前留下的 log/Stabilitylog.zip 将被新的压缩包替换"},
  };
  for (const auto& [language, earlier_archive] : languages) {
    dui::UICulture culture;
    culture.setResPath(dui::CDuiString(dui::Utf8ToWide(res + "values/").c_str()));
    culture.setLocale(language, true);
    dui::Layout layout;
    ASSERT_TRUE(dui::LoadLayoutFile(
        dui::CDuiString(dui::Utf8ToWide(res + "layout/remotelog.xml").c_str()), culture, &layout));
    auto* pages = dynamic_cast<dui::CTabLayoutUI*>(layout.root->FindByName(L"majortablayout"));
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(pages->SelectItemByName(dui::CDuiString(L"StabilityLog")));
    const dui::View view{layout.root.get(), layout.root->FindByName(L"cancelbutton"), false};
    for (int width = 1; width <= 120; ++width) {
      const std::vector<dui::FrameLine> frame = dui::RenderFrame(view, width);
      for (const dui::FrameLine& line : frame) {
        ASSERT_LE(dui::TextWidth(dui::Utf8ToWide(dui::PlainLine(line.text))), width)
            << line.text << " at " << width;
      }
      const dui::LineRange buttons = dui::LastButtonRow(frame);
      ASSERT_LT(buttons.begin, frame.size()) << width;
      // Unless "[>Cancel (c)<]" is cut.
      if (width >= 14) {
        EXPECT_NE(frame[buttons.end - 1].text.find("(c)"), std::string::npos) << width;
      }
      if (width == 80) {
        EXPECT_LE(frame.size(), 24u) << dui::WideToUtf8(language);
        std::string shown;
        for (const dui::FrameLine& line : frame) shown += dui::PlainLine(line.text) + " ";
        EXPECT_NE(Squeezed(shown).find(Squeezed(earlier_archive)), std::string::npos)
            << dui::WideToUtf8(language);
      }
    }
  }
}

TEST(ClipLine, CutsToTheColumnsAndKeepsEveryEscapeSequence) {
  const struct {
    const char* line;
    int width;
    const char* clipped;
  } cases[] = {
      {"", 5, ""},
      {"short", 10, "short"},
      {"exactly", 7, "exactly"},
      {"too long", 3, "too"},
      {"\x1b[7m[>Agree (a)<]\x1b[27m", 4, "\x1b[7m[>Ag\x1b[27m"},
      {"稳定", 3, "稳"},  // a wide character that does not fit
      {"稳ab", 3, "稳a"},
      {"稳定ab", 3, "稳"},             // nothing after a cut one
      {"e\xcc\x81x", 1, "e\xcc\x81"},  // a combining mark takes none
      {"ab\xcc\x81", 1, "a"},          // nor does it join the character before a cut
      {"a\xff"
       "bc",
       2, "a\xff"},  // a stray byte is one column
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dui::ClipLine(c.line, c.width), c.clipped)
        << ::testing::PrintToString(std::string(c.line)) << " at " << c.width;
  }
  EXPECT_EQ(dui::PlainLine("\x1b[7m[>Agree (a)<]\x1b[27m  [ Cancel ]"),
            "[>Agree (a)<]  [ Cancel ]");
  EXPECT_EQ(dui::PlainLine("\x1b[1;2"), "");  // a cut-off sequence goes too
}

// A frame of `lines` numbered lines, then a row of buttons on `button_rows`
// lines, then one line of keys.
std::vector<dui::FrameLine> TallFrame(int lines, int button_rows = 1) {
  std::vector<dui::FrameLine> frame;
  for (int i = 0; i < lines; ++i) frame.push_back({"line " + std::to_string(i), false, false});
  for (int i = 0; i < button_rows; ++i) {
    frame.push_back({"[ Agree ]  \x1b[7m[>Cancel<]\x1b[27m", true, i == 0});
  }
  frame.push_back({"keys", false, false});
  return frame;
}

const dui::ScrollHints kHints{L"unseen hint", L"seen hint"};

TEST(Viewport, AFrameThatFitsIsShownWholeAndCountsAsSeen) {
  for (const int height : {0, 13, 40}) {
    dui::Viewport viewport;
    const std::vector<dui::FrameLine> frame = TallFrame(11);
    const std::vector<std::string> rows = viewport.Place(frame, 80, height, kHints);
    ASSERT_EQ(rows.size(), frame.size()) << height;
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], frame[i].text);
    EXPECT_TRUE(viewport.WholeSeen()) << height;
  }
}

TEST(Viewport, ATallFrameStartsAtItsTopAboveTheHintAndTheButtons) {
  dui::Viewport viewport;
  // 8 rows: the button row, a hint of two rows, five lines of the rest.
  const std::vector<std::string> rows = viewport.Place(TallFrame(20), 12, 8, kHints);
  const std::vector<std::string> expected = {
      "line 0",
      "line 1",
      "line 2",
      "line 3",
      "line 4",
      "\x1b[7m[1-5/21]\x1b[27m",
      "\x1b[7munseen hint\x1b[27m",
      "[ Agree ]  \x1b[7m[\x1b[27m",
  };
  EXPECT_EQ(rows, expected);
  EXPECT_FALSE(viewport.WholeSeen());
}

TEST(Viewport, ScrollKeysMoveTheViewWithinTheFrame) {
  using dui::ScrollKey;
  // 21 lines scroll (20 and the keys), five at a time: a page is four.
  const struct {
    const char* name;
    std::vector<ScrollKey> keys;
    const char* first;
  } cases[] = {
      {"nothing", {}, "line 0"},
      {"Down", {ScrollKey::kLineDown}, "line 1"},
      {"Down, Up", {ScrollKey::kLineDown, ScrollKey::kLineUp}, "line 0"},
      {"Up at the top", {ScrollKey::kLineUp}, "line 0"},
      {"PgDn", {ScrollKey::kPageDown}, "line 4"},
      {"PgDn twice, PgUp",
       {ScrollKey::kPageDown, ScrollKey::kPageDown, ScrollKey::kPageUp},
       "line 4"},
      {"End", {ScrollKey::kBottom}, "line 16"},
      {"End, Down", {ScrollKey::kBottom, ScrollKey::kLineDown}, "line 16"},
      {"End, Home", {ScrollKey::kBottom, ScrollKey::kTop}, "line 0"},
      {"End, PgUp", {ScrollKey::kBottom, ScrollKey::kPageUp}, "line 12"},
  };
  for (const auto& c : cases) {
    dui::Viewport viewport;
    std::vector<std::string> rows = viewport.Place(TallFrame(20), 12, 8, kHints);
    for (const ScrollKey key : c.keys) {
      viewport.Scroll(key);
      rows = viewport.Place(TallFrame(20), 12, 8, kHints);
    }
    ASSERT_EQ(rows.size(), 8u) << c.name;
    EXPECT_EQ(rows[0], c.first) << c.name;
    EXPECT_EQ(rows[7], "[ Agree ]  \x1b[7m[\x1b[27m") << c.name;
  }
}

TEST(Viewport, SeenOnlyOnceEveryLineHasBeenOnScreen) {
  using dui::ScrollKey;
  const auto place = [](dui::Viewport& viewport) {
    return viewport.Place(TallFrame(20), 12, 8, kHints);
  };
  {
    // Page by page to the end.
    dui::Viewport viewport;
    place(viewport);
    for (int i = 0; i < 3; ++i) {
      viewport.Scroll(ScrollKey::kPageDown);
      place(viewport);
      EXPECT_FALSE(viewport.WholeSeen()) << i;
    }
    viewport.Scroll(ScrollKey::kPageDown);
    const std::vector<std::string> rows = place(viewport);
    EXPECT_TRUE(viewport.WholeSeen());
    EXPECT_EQ(rows[6], "\x1b[7mseen hint\x1b[27m");
  }
  {
    // End skips the middle, which PgUp then shows.
    dui::Viewport viewport;
    place(viewport);
    viewport.Scroll(ScrollKey::kBottom);
    place(viewport);
    EXPECT_FALSE(viewport.WholeSeen());
    for (int i = 0; i < 3; ++i) {
      viewport.Scroll(ScrollKey::kPageUp);
      place(viewport);
    }
    EXPECT_TRUE(viewport.WholeSeen());
  }
  {
    // A wider terminal wraps the lines anew before all were seen: they
    // count again from what is shown then.
    dui::Viewport viewport;
    const auto place_at = [&viewport](int width) {
      viewport.Place(TallFrame(20), width, 8, kHints);
    };
    place_at(12);
    for (int i = 0; i < 3; ++i) {
      viewport.Scroll(ScrollKey::kPageDown);
      place_at(12);
    }
    place_at(20);
    viewport.Scroll(ScrollKey::kBottom);
    place_at(20);
    EXPECT_FALSE(viewport.WholeSeen());  // lines 0 to 11 not at this width
    viewport.Scroll(ScrollKey::kTop);
    place_at(20);
    viewport.Scroll(ScrollKey::kPageDown);
    place_at(20);
    EXPECT_FALSE(viewport.WholeSeen());
    viewport.Scroll(ScrollKey::kPageDown);
    place_at(20);
    EXPECT_TRUE(viewport.WholeSeen());
  }
  {
    // Once seen, it stays so at any size.
    dui::Viewport viewport;
    viewport.Place(TallFrame(20), 12, 30, kHints);
    EXPECT_TRUE(viewport.WholeSeen());
    viewport.Place(TallFrame(20), 10, 8, kHints);
    EXPECT_TRUE(viewport.WholeSeen());
  }
}

TEST(Viewport, EveryRowFitsTheTerminalWhateverItsSize) {
  const std::vector<dui::FrameLine> frame = {
      {"Stability log collection  [ Minimise (m) ]", true, false},
      {"a long line of the notice that is far wider than the small terminal", false, false},
      {"稳定性日志", false, false},
      {"", false, false},
      {"[ Agree (a) ]", true, false},
      {"\x1b[7m[>Cancel (c)<]\x1b[27m", true, true},
      {"Tab, Left and Right move between the buttons", false, false},
  };
  for (const auto& [width, height] : {std::pair{30, 8}, {10, 5}, {10, 3}, {4, 2}, {1, 1}}) {
    dui::Viewport viewport;
    const std::vector<std::string> rows = viewport.Place(frame, width, height, kHints);
    EXPECT_LE(rows.size(), static_cast<std::size_t>(height)) << width << "x" << height;
    for (const std::string& row : rows) {
      EXPECT_LE(dui::TextWidth(dui::Utf8ToWide(dui::PlainLine(row))), width) << row;
    }
  }
  // With room for one line of the rest besides the buttons, it is shown,
  // without a hint.
  dui::Viewport viewport;
  const std::vector<std::string> rows = viewport.Place(frame, 10, 3, kHints);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Stability ");
  EXPECT_EQ(rows[1], "[ Agree (a");
}

TEST(Viewport, TheFocusMovedToAScrolledLineIsBroughtIntoView) {
  std::vector<dui::FrameLine> frame = TallFrame(20);
  frame[15].button = true;  // a button far down the scrolled part
  dui::Viewport viewport;
  viewport.Place(frame, 12, 8, kHints);
  frame[20].focus = false;
  frame[15].focus = true;
  std::vector<std::string> rows = viewport.Place(frame, 12, 8, kHints);
  EXPECT_EQ(rows[4], "line 15");
  // Scrolling away from it still works while it keeps the focus.
  viewport.Scroll(dui::ScrollKey::kTop);
  rows = viewport.Place(frame, 12, 8, kHints);
  EXPECT_EQ(rows[0], "line 0");
}

TEST(LineForm, PrintsTheFrameOnceThenOnlyWhatChanged) {
  dui::LineForm form;
  const std::vector<dui::FrameLine> frame = {
      {"Title  [ Min (m) ]", true, false},
      {"The notice", false, false},
      {"[ Agree (a) ]  \x1b[7m[>Cancel (c)<]\x1b[27m", true, true},
      {"keys", false, false},
  };
  std::vector<dui::FrameLine> moved = frame;
  moved[2].text = "\x1b[7m[>Agree (a)<]\x1b[27m  [ Cancel (c) ]";
  const std::vector<dui::FrameLine> folded = {{"Caption", false, false}};
  EXPECT_EQ(form.Next(frame, false),
            "Title  [ Min (m) ]\r\nThe notice\r\n[ Agree (a) ]  [>Cancel (c)<]\r\nkeys\r\n");
  EXPECT_EQ(form.Next(frame, false), "");
  EXPECT_EQ(form.Next(moved, false), "[>Agree (a)<]  [ Cancel (c) ]\r\n");
  EXPECT_EQ(form.Next(folded, true), "Caption\r\n");
  EXPECT_EQ(form.Next(folded, true), "");
  EXPECT_EQ(form.Next(moved, false), "[>Agree (a)<]  [ Cancel (c) ]\r\n");
}

TEST(TerminalModeFor, LinesWhereTheTerminalCannotPlaceItsCursor) {
  using dui::TerminalMode;
  const std::pair<const char*, TerminalMode> cases[] = {
      {nullptr, TerminalMode::kLines},  {"", TerminalMode::kLines},
      {"dumb", TerminalMode::kLines},   {"xterm", TerminalMode::kScreen},
      {"linux", TerminalMode::kScreen}, {"xterm-256color", TerminalMode::kScreen},
      {"dumbo", TerminalMode::kScreen},
  };
  for (const auto& [term, mode] : cases) {
    EXPECT_EQ(dui::TerminalModeFor(term), mode) << (term != nullptr ? term : "(unset)");
  }
}

// A pseudo-terminal: the test holds the master side, the display opens the
// other by its path.
class Pty {
 public:
  Pty() {
    struct winsize size{};
    size.ws_col = 60;
    size.ws_row = 24;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) master_ = slave_ = -1;
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  std::string path() const { return ::ttyname(slave_); }
  int slave() const { return slave_; }
  void Resize(unsigned short columns, unsigned short rows = 24) const {
    struct winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  void Type(const std::string& bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the display wrote, up to `timeout_ms` of quiet.
  std::string Drain(int timeout_ms = 200) const {
    std::string out;
    struct pollfd request{master_, POLLIN, 0};
    char buffer[4096];
    while (::poll(&request, 1, timeout_ms) > 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The thread `tid` of this process as /proc tells it: how often it has
// gone to sleep, and whether it sleeps in a system call now.
struct ThreadState {
  long sleeps = -1;
  bool asleep = false;
};
ThreadState StateOf(long tid) {
  ThreadState state;
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) {
      state.sleeps = std::stol(line.substr(line.find(':') + 1));
    }
  }
  std::ifstream call(task + "/syscall");
  std::string first;
  state.asleep = (call >> first) && first != "running";
  return state;
}

// Waits until the thread `tid` sleeps in a system call, having slept more
// than `sleeps` times, with nothing left to read on the terminal `fd`:
// what was typed has been read. False when that does not come within 20 s.
bool WaitUntilReadAndAsleep(long tid, long sleeps, int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = -1;
    const ThreadState state = StateOf(tid);
    if (::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0 && state.asleep &&
        state.sleeps > sleeps) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

class TerminalDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(::tcgetattr(pty_.slave(), &before_), 0);
    display_ = dui::OpenTerminalDisplay(pty_.path());
    ASSERT_NE(display_, nullptr);
  }

  struct termios Modes() const {
    struct termios modes{};
    ::tcgetattr(pty_.slave(), &modes);
    return modes;
  }

  Pty pty_;
  struct termios before_{};
  std::unique_ptr<dui::Display> display_;
};

TEST(TerminalDisplay, OnlyATerminalMakesADisplay) {
  EXPECT_EQ(dui::OpenTerminalDisplay("/dev/null"), nullptr);
  EXPECT_EQ(dui::OpenTerminalDisplay("/nonexistent/tty"), nullptr);
  EXPECT_EQ(dui::OpenTerminalDisplay(""), nullptr);
}

TEST_F(TerminalDisplayTest, RawModeLastsForTheModalLoopOnly) {
  ASSERT_TRUE(display_->BeginModal());
  const struct termios raw = Modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  display_->EndModal();
  EXPECT_TRUE(SameModes(Modes(), before_));

  // Destroying the display in the loop gives the modes back too.
  ASSERT_TRUE(display_->BeginModal());
  EXPECT_FALSE(SameModes(Modes(), before_));
  display_.reset();
  EXPECT_TRUE(SameModes(Modes(), before_));
}

TEST_F(TerminalDisplayTest, KeysTypedBeforeTheLoopAreDropped) {
  pty_.Type("a\n");
  // Wait until the terminal holds the line, so that it is there to drop.
  struct pollfd request{pty_.slave(), POLLIN, 0};
  ASSERT_EQ(::poll(&request, 1, 5000), 1);
  ASSERT_TRUE(display_->BeginModal());
  pty_.Type("b");
  const Input input = display_->NextInput();
  EXPECT_EQ(input.kind, Kind::kKey);
  EXPECT_EQ(input.key, U'b');
}

TEST_F(TerminalDisplayTest, ReadsKeysAsTheTerminalSendsThem) {
  ASSERT_TRUE(display_->BeginModal());
  struct Case {
    const char* bytes;
    Kind kind;
    char32_t key;
  } cases[] = {
      {"x", Kind::kKey, U'x'},        {"\r", Kind::kActivate, 0}, {"\x1b[C", Kind::kNext, 0},
      {"\x1b[Z", Kind::kPrevious, 0}, {"\x1b", Kind::kEscape, 0}, {"\x03", Kind::kClose, 0},
      {"\x04", Kind::kClose, 0},
  };
  for (const Case& c : cases) {
    pty_.Type(c.bytes);
    const Input input = display_->NextInput();
    EXPECT_EQ(input.kind, c.kind) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(input.key, c.key);
  }
  // Keys that mean nothing are skipped.
  pty_.Type("\x1b[15~\x7fz");
  EXPECT_EQ(display_->NextInput().key, U'z');
}

TEST_F(TerminalDisplayTest, AResizedTerminalAsksForANewFrame) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout("<Window><Label text='text'/></Window>", culture, &layout));
  ASSERT_TRUE(display_->BeginModal());
  // Narrower, then lower only.
  const std::pair<unsigned short, unsigned short> sizes[] = {{40, 24}, {40, 10}};
  for (const auto& [columns, rows] : sizes) {
    display_->Draw(dui::View{layout.root.get(), nullptr, false});
    pty_.Resize(columns, rows);
    // Should the resize go unnoticed, a key ends the wait instead of a hang.
    std::atomic<bool> answered{false};
    std::thread fallback([this, &answered] {
      for (int i = 0; i < 500 && !answered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!answered) pty_.Type("q");
    });
    const Input input = display_->NextInput();
    answered = true;
    fallback.join();
    EXPECT_EQ(input.kind, Kind::kRedraw) << columns << "x" << rows;
  }
}

// The rows of the last frame drawn, without escape sequences.
std::vector<std::string> LastFrame(const std::string& out) {
  const std::string clear = "\x1b[H\x1b[2J";
  const std::size_t at = out.rfind(clear);
  std::vector<std::string> rows;
  if (at == std::string::npos) return rows;
  std::string_view rest = std::string_view(out).substr(at + clear.size());
  for (;;) {
    const std::size_t end = rest.find("\r\n");
    rows.push_back(dui::PlainLine(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return rows;
}

// The window is laid out in the terminal's columns, whatever its layout's
// size, anew for every frame.
TEST_F(TerminalDisplayTest, TheWindowIsLaidOutInTheTerminalsWidth) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(
      dui::ParseLayout("<Window size='800,0'><HorizontalLayout align='right'>"
                       "<Button name='ok' text='OK'/></HorizontalLayout></Window>",
                       culture, &layout));
  ASSERT_TRUE(display_->BeginModal());
  for (const int columns : {20, 31}) {
    pty_.Resize(static_cast<unsigned short>(columns), 5);
    display_->Draw(dui::View{layout.root.get(), nullptr, false});
    const std::string row = std::string(static_cast<std::size_t>(columns - 6), ' ') + "[ OK ]";
    EXPECT_EQ(LastFrame(pty_.Drain()), std::vector<std::string>{row}) << columns;
  }
}

// Twelve lines of text and a row of buttons.
constexpr const char* kTallLayout =
    "<Window><Label text='line 0'/><Label text='line 1'/><Label text='line 2'/>"
    "<Label text='line 3'/><Label text='line 4'/><Label text='line 5'/><Label text='line 6'/>"
    "<Label text='line 7'/><Label text='line 8'/><Label text='line 9'/><Label text='line 10'/>"
    "<Label text='line 11'/><HorizontalLayout gap='16'><Button name='ok' text='OK' shortcut='o'/>"
    "<Button name='no' text='No' shortcut='n'/></HorizontalLayout></Window>";

TEST_F(TerminalDisplayTest, ATallWindowScrollsWithinTheTerminal) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout(kTallLayout, culture, &layout));
  // The hint line without texts of a language: its position alone.
  dui::UICulture::GetInstance()->setResPath(L"/nonexistent/");
  dui::UICulture::GetInstance()->setLocale(L"en-US", true);
  const dui::View view{layout.root.get(), layout.root->FindByName(L"no"), false};
  pty_.Resize(24, 6);
  ASSERT_TRUE(display_->BeginModal());
  display_->Draw(view);
  std::vector<std::string> rows = LastFrame(pty_.Drain());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "line 0");
  EXPECT_EQ(rows[3], "line 3");
  EXPECT_EQ(rows[4], "[1-4/12]");
  EXPECT_EQ(rows[5], "[ OK (o) ]  [>No (n)<]");
  EXPECT_FALSE(display_->WholeViewSeen());

  // PgDn moves a page less a line; End skips to the last lines, and the
  // line between them has still not been on screen, until Up shows it.
  const auto scroll = [this, &view](const char* key) {
    pty_.Type(key);
    EXPECT_EQ(display_->NextInput().kind, Kind::kRedraw);
    display_->Draw(view);
    return LastFrame(pty_.Drain());
  };
  rows = scroll("\x1b[6~");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "line 3");
  rows = scroll("\x1b[F");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "line 8");
  EXPECT_EQ(rows[3], "line 11");
  EXPECT_FALSE(display_->WholeViewSeen());
  rows = scroll("\x1b[A");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "line 7");
  EXPECT_TRUE(display_->WholeViewSeen());

  // Folded, a scroll key unfolds the window like any other key, and does
  // not scroll it.
  display_->SendWindowMessage(dui::kMsgSysCommand, dui::kSysCommandMinimize, 0);
  display_->Draw(view);
  pty_.Type("\x1b[5~");
  EXPECT_EQ(display_->NextInput().kind, Kind::kRedraw);
  display_->Draw(view);
  rows = LastFrame(pty_.Drain());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "line 7");
}

TEST_F(TerminalDisplayTest, PlainLinesTakeTheSameKeysAndWriteNoEscapeSequence) {
  display_ = dui::OpenTerminalDisplay(pty_.path(), dui::TerminalMode::kLines);
  ASSERT_NE(display_, nullptr);
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout(kTallLayout, culture, &layout));
  pty_.Resize(24, 6);
  ASSERT_TRUE(display_->BeginModal());
  const struct termios raw = Modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  display_->Draw(dui::View{layout.root.get(), layout.root->FindByName(L"no"), false});
  EXPECT_TRUE(display_->WholeViewSeen());
  // Scroll keys mean nothing here; the others are read as on the screen.
  pty_.Type("\x1b[6~\x1b[D");
  EXPECT_EQ(display_->NextInput().kind, Kind::kPrevious);
  display_->Draw(dui::View{layout.root.get(), layout.root->FindByName(L"ok"), false});
  display_->Draw(dui::View{layout.root.get(), layout.root->FindByName(L"ok"), false});
  pty_.Type("\x03");
  EXPECT_EQ(display_->NextInput().kind, Kind::kClose);
  display_->EndModal();
  EXPECT_TRUE(SameModes(Modes(), before_));
  const std::string out = pty_.Drain();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << ::testing::PrintToString(out);
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += "[ OK (o) ]  [>No (n)<]\r\n[>OK (o)<]  [ No (n) ]\r\n";
  EXPECT_EQ(out, expected);
}

TEST_F(TerminalDisplayTest, AHangUpClosesTheWindow) {
  ASSERT_TRUE(display_->BeginModal());
  pty_.CloseMaster();
  EXPECT_EQ(display_->NextInput().kind, Kind::kClose);
}

TEST_F(TerminalDisplayTest, TheSignalOfAHangUpWaitsForTheRead) {
  const auto disposition = [] {
    struct sigaction now{};
    ::sigaction(SIGHUP, nullptr, &now);
    return now.sa_handler;
  };
  ASSERT_EQ(disposition(), SIG_DFL);
  ASSERT_TRUE(display_->BeginModal());
  EXPECT_EQ(disposition(), SIG_IGN);
  ::raise(SIGHUP);  // would end the test program
  display_->EndModal();
  EXPECT_EQ(disposition(), SIG_DFL);

  // A handler of the program's own stays in place.
  struct sigaction own{};
  own.sa_handler = [](int) {};
  sigemptyset(&own.sa_mask);
  struct sigaction saved{};
  ASSERT_EQ(::sigaction(SIGHUP, &own, &saved), 0);
  ASSERT_TRUE(display_->BeginModal());
  EXPECT_EQ(disposition(), own.sa_handler);
  display_->EndModal();
  EXPECT_EQ(disposition(), own.sa_handler);
  ::sigaction(SIGHUP, &saved, nullptr);
}

// The stop of job control: handled while the window is up where its
// disposition is the default, and put back after; a stop that is ignored
// (nohup, a shell without job control) or handled by the program stays so,
// and then continuing is left alone too.
TEST_F(TerminalDisplayTest, TheStopIsHandledOnlyWhereItWasTheDefault) {
  const auto disposition = [](int signal_number) {
    struct sigaction now{};
    ::sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
  };
  ASSERT_EQ(disposition(SIGTSTP), SIG_DFL);
  ASSERT_EQ(disposition(SIGCONT), SIG_DFL);
  ASSERT_TRUE(display_->BeginModal());
  EXPECT_NE(disposition(SIGTSTP), SIG_DFL);
  EXPECT_NE(disposition(SIGTSTP), SIG_IGN);
  EXPECT_NE(disposition(SIGCONT), SIG_DFL);
  display_->EndModal();
  EXPECT_EQ(disposition(SIGTSTP), SIG_DFL);
  EXPECT_EQ(disposition(SIGCONT), SIG_DFL);

  void (*own)(int) = [](int) {};
  for (void (*earlier)(int) : {SIG_IGN, own}) {
    struct sigaction set{};
    set.sa_handler = earlier;
    sigemptyset(&set.sa_mask);
    struct sigaction saved{};
    ASSERT_EQ(::sigaction(SIGTSTP, &set, &saved), 0);
    ASSERT_TRUE(display_->BeginModal());
    EXPECT_EQ(disposition(SIGTSTP), earlier);
    EXPECT_EQ(disposition(SIGCONT), SIG_DFL);
    display_->EndModal();
    EXPECT_EQ(disposition(SIGTSTP), earlier);
    ::sigaction(SIGTSTP, &saved, nullptr);
  }
}

// A stop while the window is up gives the terminal its modes back and
// leaves the alternate screen before the process stops; once continued,
// the display takes the terminal again and asks for a frame, drawn whole.
TEST_F(TerminalDisplayTest, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout("<Window><Button name='ok' text='OK'/></Window>", culture, &layout));
  const dui::View view{layout.root.get(), nullptr, false};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own, whose parent is in the session: not orphaned, so
    // that the stop's default action stops it.
    ::setpgid(0, 0);
    if (!display_->BeginModal()) std::_Exit(2);
    display_->Draw(view);
    ::raise(SIGTSTP);
    const bool redraw = display_->NextInput().kind == Kind::kRedraw;
    display_->Draw(view);
    display_->EndModal();
    std::_Exit(redraw ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_TRUE(SameModes(Modes(), before_));
  const std::string stopped = pty_.Drain(50);
  const std::size_t frame = stopped.find("[ OK ]");
  ASSERT_NE(frame, std::string::npos) << ::testing::PrintToString(stopped);
  EXPECT_NE(stopped.find("\x1b[?2004l\x1b[?25h\x1b[?1049l", frame), std::string::npos)
      << ::testing::PrintToString(stopped);

  ::kill(child, SIGCONT);
  pty_.Type("z");  // a display that asked for no frame gets a key, and ends
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string continued = pty_.Drain(50);
  const std::size_t entered = continued.find("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos) << ::testing::PrintToString(continued);
  EXPECT_NE(continued.find("\x1b[H\x1b[2J", entered), std::string::npos);
  EXPECT_NE(continued.find("[ OK ]", entered), std::string::npos);
  EXPECT_TRUE(SameModes(Modes(), before_));
}

TEST_F(TerminalDisplayTest, DrawsOnTheAlternateScreenAndLeavesIt) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout(
      "<Window><Label text='Wrapped to the width of the terminal, which is sixty columns "
      "wide here'/><Button name='ok' text='OK'/></Window>",
      culture, &layout));
  ASSERT_TRUE(display_->BeginModal());
  display_->Draw(dui::View{layout.root.get(), layout.root->FindByName(L"ok"), false});
  display_->EndModal();
  const std::string out = pty_.Drain();
  const std::string frame =
      "\x1b[H\x1b[2JWrapped to the width of the terminal, which is sixty columns\r\n"
      "wide here\r\n\x1b[7m[>OK<]\x1b[27m";
  EXPECT_NE(out.find(frame), std::string::npos) << ::testing::PrintToString(out);
  EXPECT_EQ(out.rfind("\x1b[?1049h", 0), 0u);                              // entered first
  EXPECT_NE(out.find("\x1b[?1049l", out.find(frame)), std::string::npos);  // left last
}

// Text that is pasted, or comes in one burst with other keys, answers
// nothing: of such a burst only the keys that move the focus or scroll count.
TEST_F(TerminalDisplayTest, PastedTextAndBurstsOfKeysAnswerNothing) {
  ASSERT_TRUE(display_->BeginModal());
  const struct {
    const char* bytes;
    Kind kind;
    char32_t key;
  } cases[] = {
      // Bracketed paste: nothing between its marks counts, a move after it does.
      {"\x1b[200~please read this later\r\x1b[201~\x1b[C", Kind::kNext, 0},
      {"\x1b[200~a\x1b[201~z", Kind::kKey, U'z'},
      // Not bracketed: the letters, Enter and Space go, the moves stay.
      {"please read this later\x1b[C", Kind::kNext, 0},
      {"a\r \x1b[D", Kind::kPrevious, 0},
      {"\t\tx", Kind::kNext, 0},
  };
  for (const auto& c : cases) {
    pty_.Type(c.bytes);
    const Input input = display_->NextInput();
    EXPECT_EQ(input.kind, c.kind) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(input.key, c.key) << ::testing::PrintToString(std::string(c.bytes));
    if (std::string_view(c.bytes) == "\t\tx") {
      EXPECT_EQ(display_->NextInput().kind, Kind::kNext);  // both Tabs count
    }
  }
  // On the screen the terminal is asked to mark pastes, and no longer after.
  display_->EndModal();
  const std::string out = pty_.Drain();
  EXPECT_NE(out.find("\x1b[?2004h"), std::string::npos);
  EXPECT_GT(out.rfind("\x1b[?2004l"), out.rfind("\x1b[?2004h"));
}

// A burst that has come is read whole before the next: a line of text
// that arrives while the display waits is dropped as one, then a key that
// comes alone counts. On plain lines a line is one key without its end.
TEST_F(TerminalDisplayTest, ALineCountsOnlyWhenItIsOneKey) {
  for (const dui::TerminalMode mode : {dui::TerminalMode::kScreen, dui::TerminalMode::kLines}) {
    display_ = dui::OpenTerminalDisplay(pty_.path(), mode);
    ASSERT_NE(display_, nullptr);
    ASSERT_TRUE(display_->BeginModal());
    Input input;
    std::atomic<long> tid{0};
    std::thread reader([this, &input, &tid] {
      tid = static_cast<long>(::gettid());
      input = display_->NextInput();
    });
    // The display waits for input; the line comes, and is read, before the
    // key comes.
    while (tid == 0) std::this_thread::yield();
    EXPECT_TRUE(WaitUntilReadAndAsleep(tid, -1, pty_.slave())) << "the display does not wait";
    const long sleeps = StateOf(tid).sleeps;
    pty_.Type("please read this later\r\n");
    EXPECT_TRUE(WaitUntilReadAndAsleep(tid, sleeps, pty_.slave())) << "the line was not read";
    pty_.Type(mode == dui::TerminalMode::kLines ? "z\r\n" : "z");
    reader.join();
    EXPECT_EQ(input.kind, Kind::kKey);
    EXPECT_EQ(input.key, U'z');
    display_->EndModal();
  }
}

TEST_F(TerminalDisplayTest, KeysTypedBeforeTheWindowIsFirstDrawnAreDropped) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout("<Window><Button name='ok' text='OK'/></Window>", culture, &layout));
  ASSERT_TRUE(display_->BeginModal());
  pty_.Type("a");
  struct pollfd request{pty_.slave(), POLLIN, 0};
  ASSERT_EQ(::poll(&request, 1, 5000), 1);
  display_->Draw(dui::View{layout.root.get(), nullptr, false});
  pty_.Type("b");
  const Input input = display_->NextInput();
  EXPECT_EQ(input.kind, Kind::kKey);
  EXPECT_EQ(input.key, U'b');
}

// A signal that ends the process while the window is up gives the terminal
// its modes back and leaves the alternate screen first; the process then
// ends by that signal.
TEST_F(TerminalDisplayTest, ASignalThatEndsTheProcessGivesTheTerminalBack) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const int signals[] = {SIGTERM,   SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
                         SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGABRT, SIGRTMIN};
  for (const int signal_number : signals) {
    EXPECT_EXIT(
        {
          display_->BeginModal();
          ::raise(signal_number);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(signal_number), "")
        << signal_number;
    EXPECT_TRUE(SameModes(Modes(), before_)) << signal_number;
    const std::string out = pty_.Drain(50);
    EXPECT_NE(out.find("\x1b[?1049h"), std::string::npos) << signal_number;
    EXPECT_NE(out.find("\x1b[?2004l\x1b[?25h\x1b[?1049l"), std::string::npos) << signal_number;
  }
}

// A focus that moves rewrites the row of buttons, not the window: the
// bytes that 10,000 arrow keys cost are counted.
TEST_F(TerminalDisplayTest, AFocusMoveRedrawsTheButtonRowAlone) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout(
      "<Window><Label text='A notice long enough to take several lines of the terminal, which "
      "is sixty columns wide here, so that a whole frame costs far more than its last row "
      "does; it goes on for a while longer to make the point.'/><HorizontalLayout gap='16'>"
      "<Button name='agree' text='Agree' shortcut='a'/><Button name='cancel' text='Cancel' "
      "shortcut='c'/></HorizontalLayout></Window>",
      culture, &layout));
  const dui::CControlUI* buttons[] = {layout.root->FindByName(L"agree"),
                                      layout.root->FindByName(L"cancel")};
  ASSERT_TRUE(display_->BeginModal());
  display_->Draw(dui::View{layout.root.get(), buttons[1], false});
  const std::string first = pty_.Drain();
  const std::vector<std::string> frame = LastFrame(first);
  ASSERT_GT(frame.size(), 3u);

  // One move: the last row, in its place, and nothing else.
  display_->Draw(dui::View{layout.root.get(), buttons[0], false});
  const std::string moved = pty_.Drain();
  EXPECT_EQ(moved.rfind("\x1b[" + std::to_string(frame.size()) + ";1H", 0), 0u)
      << ::testing::PrintToString(moved);
  EXPECT_EQ(dui::PlainLine(moved.substr(moved.find('H') + 1)), "[>Agree (a)<]  [ Cancel (c) ]");

  constexpr int kKeys = 10'000;
  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> done{false};
  std::thread drain([this, &bytes, &done] {
    while (!done) bytes += pty_.Drain(20).size();
  });
  for (int key = 0; key < kKeys; ++key) {
    pty_.Type(key % 2 == 0 ? "\x1b[C" : "\x1b[D");
    ASSERT_NE(display_->NextInput().kind, Kind::kClose);
    display_->Draw(dui::View{layout.root.get(), buttons[key % 2 == 0 ? 1 : 0], false});
  }
  done = true;
  drain.join();
  bytes += pty_.Drain().size();
  const std::size_t per_key = bytes / kKeys;
  ::testing::Test::RecordProperty("bytes_per_key", static_cast<int>(per_key));
  EXPECT_LT(per_key, 100u) << "a whole frame is " << first.size() << " bytes";
}

}  // namespace
