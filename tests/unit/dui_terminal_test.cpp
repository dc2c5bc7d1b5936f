// The terminal display: the bytes of keys, the drawing of controls as
// lines, and the display itself on a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dui/dui.h"
#include "posix/terminal/key_parser.h"
#include "posix/terminal/screen.h"
#include "posix/terminal/terminal_display.h"

namespace {

using dui::Input;
using Kind = dui::Input::Kind;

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
      {"\x1b[A", false, 3, false, Kind::kRedraw, 0},  // Up means nothing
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
      {"\x1a", false, 1, false, Kind::kRedraw, 0},          // Ctrl-Z
      {"\xe4\xbd\xa0", false, 1, false, Kind::kRedraw, 0},  // a Chinese character
  };
  for (const Case& c : cases) {
    const dui::ParsedKey parsed = dui::ParseKey(c.bytes, c.complete);
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(parsed.consumed, c.consumed);
    EXPECT_EQ(parsed.has_input, c.has_input);
    if (c.has_input) {
      EXPECT_EQ(parsed.input.kind, c.kind);
      EXPECT_EQ(parsed.input.key, c.key);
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
      <HorizontalLayout>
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
  const std::vector<std::string> expected = {
      "Title  [ Min (m) ]  \x1b[7m[>Close (x)<]\x1b[27m",
      "one two three four five six seven eight",
      "nine ten",
      "",
      "[ OK ]",
  };
  EXPECT_EQ(Render(L"close", false, 40), expected);
  EXPECT_EQ(Render(nullptr, true, 40), std::vector<std::string>{"Caption while folded"});
  EXPECT_EQ(Render(nullptr, true, 7), std::vector<std::string>{"Caption"});
}

TEST_F(ScreenTest, ARowTooWideForTheTerminalGoesOnMoreLines) {
  Build(R"(<Window><HorizontalLayout>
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

// A pseudo-terminal: the test holds the master side, the display opens the
// other by its path.
class Pty {
 public:
  Pty() {
    struct winsize size {};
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
  void Resize(unsigned short columns) const {
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 24;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  void Type(const std::string& bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the display wrote, up to `timeout_ms` of quiet.
  std::string Drain(int timeout_ms = 200) const {
    std::string out;
    struct pollfd request {
      master_, POLLIN, 0
    };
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
    struct termios modes {};
    ::tcgetattr(pty_.slave(), &modes);
    return modes;
  }

  Pty pty_;
  struct termios before_ {};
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
  struct pollfd request {
    pty_.slave(), POLLIN, 0
  };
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
  pty_.Type("\x1b[A\x7fz");
  EXPECT_EQ(display_->NextInput().key, U'z');
}

TEST_F(TerminalDisplayTest, AResizedTerminalAsksForANewFrame) {
  dui::UICulture culture;
  dui::Layout layout;
  ASSERT_TRUE(dui::ParseLayout("<Window><Label text='text'/></Window>", culture, &layout));
  ASSERT_TRUE(display_->BeginModal());
  display_->Draw(dui::View{layout.root.get(), nullptr, false});
  pty_.Resize(40);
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
  EXPECT_EQ(input.kind, Kind::kRedraw);
}

TEST_F(TerminalDisplayTest, AHangUpClosesTheWindow) {
  ASSERT_TRUE(display_->BeginModal());
  pty_.CloseMaster();
  EXPECT_EQ(display_->NextInput().kind, Kind::kClose);
}

TEST_F(TerminalDisplayTest, TheSignalOfAHangUpWaitsForTheRead) {
  const auto disposition = [] {
    struct sigaction now {};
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
  struct sigaction own {};
  own.sa_handler = [](int) {};
  sigemptyset(&own.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGHUP, &own, &saved), 0);
  ASSERT_TRUE(display_->BeginModal());
  EXPECT_EQ(disposition(), own.sa_handler);
  display_->EndModal();
  EXPECT_EQ(disposition(), own.sa_handler);
  ::sigaction(SIGHUP, &saved, nullptr);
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

}  // namespace
