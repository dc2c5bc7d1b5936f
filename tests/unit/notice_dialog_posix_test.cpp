// The consent dialog where only POSIX systems have what it needs: the
// language from the locale variables, and the terminal display on a
// pseudo-terminal of the test's.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dui/dui.h"
#include "notice_dialog_fixture.h"
#include "posix/terminal/terminal_display.h"
#include "support/scoped.h"
#include "ui/notice_ui.h"

namespace {

using ambrel::ShowNoticeDialog;
using ambrel::testing::DialogTest;
using ambrel::testing::ScopedEnvVar;

TEST_F(DialogTest, TheLanguageFollowsTheLocaleVariables) {
  env_.locale.reset();  // the system's rules
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const wchar_t* language;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", L"zh-CN"},
      {nullptr, nullptr, "zh_CN", L"zh-CN"},
      {nullptr, nullptr, "zh_CN.GB18030", L"zh-CN"},
      {nullptr, nullptr, "zh_TW.UTF-8", L"en-US"},
      {nullptr, nullptr, "zh_TW", L"en-US"},
      {nullptr, nullptr, "zh_HK", L"en-US"},
      {nullptr, nullptr, "zh_cn.utf8", L"en-US"},
      {nullptr, nullptr, "en_US.UTF-8", L"en-US"},
      {nullptr, nullptr, "C", L"en-US"},
      {nullptr, nullptr, "POSIX", L"en-US"},
      {nullptr, nullptr, "C.UTF-8", L"en-US"},
      {nullptr, nullptr, nullptr, L"en-US"},
      {"zh_CN.UTF-8", nullptr, "en_US.UTF-8", L"zh-CN"},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", L"zh-CN"},
      {"", "", "zh_CN.UTF-8", L"zh-CN"},
      {"C", nullptr, "zh_CN.UTF-8", L"en-US"},
  };
  for (const Case& c : cases) {
    ScopedEnvVar all("LC_ALL", c.all);
    ScopedEnvVar messages("LC_MESSAGES", c.messages);
    ScopedEnvVar lang("LANG", c.lang);
    ambrel::InitUiResources();
    EXPECT_TRUE(dui::UICulture::GetInstance()->getLocale() == c.language)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

// Reads what the dialog draws on a pseudo-terminal and types keys once
// given texts have appeared, as a person would. Past its deadline it sends
// Ctrl-C, so that a dialog that missed a key still ends.
class Typist {
 public:
  struct Step {
    std::string await;  // UTF-8, drawn after the previous step's keys
    std::string keys;   // empty: hang up instead
  };

  Typist(int master, std::vector<Step> steps) : master_(master), steps_(std::move(steps)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Typist() { Finish(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  // Stops reading; returns everything read.
  std::string Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return transcript_;
  }
  bool hung_up() const { return hung_up_; }
  bool timed_out() const { return timed_out_; }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t from = 0;
    std::size_t next = 0;
    while (!stop_) {
      if (std::chrono::steady_clock::now() > deadline && !timed_out_) {
        timed_out_ = true;
        Write("\x03");
      }
      struct pollfd request{master_, POLLIN, 0};
      if (::poll(&request, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) transcript_.append(buffer, static_cast<std::size_t>(n));
      }
      if (next < steps_.size()) {
        const std::size_t at = transcript_.find(steps_[next].await, from);
        if (at == std::string::npos) continue;
        from = at + steps_[next].await.size();
        if (steps_[next].keys.empty()) {
          ::close(master_);
          hung_up_ = true;
          return;
        }
        Write(steps_[next].keys);
        ++next;
      }
    }
  }

  void Write(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) timed_out_ = true;
  }

  const int master_;
  const std::vector<Step> steps_;
  std::string transcript_;
  std::atomic<bool> stop_{false};
  bool hung_up_ = false;
  bool timed_out_ = false;
  std::thread thread_;
};

// The dialog on a real terminal: a pseudo-terminal of the test's.
class TerminalDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    struct winsize size{};
    size.ws_col = 60;
    size.ws_row = 30;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    const std::string path = ::ttyname(slave_);
    dui::SetDisplayFactoryForTesting([path] { return dui::OpenTerminalDisplay(path); });
  }
  void TearDown() override {
    dui::SetDisplayFactoryForTesting(nullptr);
    if (master_ >= 0 && !master_closed_) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  // Shows the dialog and answers it; the transcript goes to *screen.
  int Answer(std::vector<Typist::Step> steps, std::string* screen = nullptr) {
    Typist typist(master_, std::move(steps));
    const int result = ShowNoticeDialog("StabilityLog");
    const std::string transcript = typist.Finish();
    master_closed_ = typist.hung_up();
    EXPECT_FALSE(typist.timed_out()) << ::testing::PrintToString(transcript);
    if (screen != nullptr) *screen = transcript;
    return result;
  }

  bool ModesRestored() const {
    struct termios after{};
    if (::tcgetattr(slave_, &after) != 0) return false;
    return after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
           after.c_lflag == before_.c_lflag &&
           std::equal(std::begin(after.c_cc), std::end(after.c_cc), before_.c_cc);
  }

  int master_ = -1;
  int slave_ = -1;
  bool master_closed_ = false;
  struct termios before_{};
};

// The last line of the dialog, drawn once the whole notice is up.
constexpr const char* kDrawn = "Cancel (c)";

TEST_F(TerminalDialogTest, AgreeWithItsKey) {
  std::string screen;
  EXPECT_EQ(Answer({{kDrawn, "a"}}, &screen), 1);
  EXPECT_TRUE(ModesRestored());
  EXPECT_NE(screen.find("Collect the stability logs of this computer?"), std::string::npos);
  // The title bar across the 60 columns: the buttons at its right edge;
  // the buttons' row is right-aligned too.
  EXPECT_NE(screen.find("\x1b[2JStability log collection" + std::string(6, ' ') +
                        "[ Minimise (m) ] [ Close (x) ]\r\n"),
            std::string::npos);
  EXPECT_NE(
      screen.find("\r\n" + std::string(32, ' ') + "[ Agree (a) ] \x1b[7m[>Cancel (c)<]\x1b[27m"),
      std::string::npos);
}

TEST_F(TerminalDialogTest, EveryOtherWayOutIsNoConsent) {
  const char* keys[] = {"c", "x", "\x1b", "\x03", "\x04", "\r", " "};
  for (const char* key : keys) {
    EXPECT_EQ(Answer({{kDrawn, key}}), 0) << ::testing::PrintToString(std::string(key));
    EXPECT_TRUE(ModesRestored());
  }
}

TEST_F(TerminalDialogTest, MinimiseFoldsTheDialogUntilAKey) {
  EXPECT_EQ(Answer({{kDrawn, "m"},
                    {"Stability log collection: the notice is minimised.", "z"},
                    {kDrawn, "a"}}),
            1);
  EXPECT_TRUE(ModesRestored());
}

TEST_F(TerminalDialogTest, ArrowsAndTabMoveTheFocus) {
  // From cancel: Left to agree, Tab to cancel, Shift-Tab to agree, Enter.
  EXPECT_EQ(Answer({{kDrawn, "\x1b[D"},
                    {"[>Agree (a)<]", "\t"},
                    {"[>Cancel (c)<]", "\x1b[Z"},
                    {"[>Agree (a)<]", "\r"}}),
            1);
}

TEST_F(TerminalDialogTest, AHangUpIsNoConsent) { EXPECT_EQ(Answer({{kDrawn, ""}}), 0); }

TEST_F(TerminalDialogTest, TheChineseNoticeForZhCN) {
  env_.locale = L"zh-CN";
  ambrel::InitUiResources();
  std::string screen;
  EXPECT_EQ(Answer({{"取消 (c)", "a"}}, &screen), 1);
  EXPECT_NE(screen.find("稳定性日志收集"), std::string::npos);
  EXPECT_NE(screen.find("是否收集本机的稳定性日志？"), std::string::npos);
}

TEST_F(TerminalDialogTest, OnASmallTerminalAgreeWaitsForTheWholeNotice) {
  struct winsize size{};
  size.ws_col = 40;
  size.ws_row = 12;
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  std::string pages_down;
  for (int i = 0; i < 20; ++i) pages_down += "\x1b[6~";
  std::string screen;
  // Agree is ignored at first; it is the last step's that closes.
  EXPECT_EQ(
      Answer({{"Agree counts once all", "a"}, {kDrawn, pages_down}, {"All of the notice", "a"}},
             &screen),
      1);
  EXPECT_TRUE(ModesRestored());
  // The first frame begins at the top, with the heading in view.
  const std::size_t first = screen.find("\x1b[H\x1b[2J");
  const std::size_t second = screen.find("\x1b[H\x1b[2J", first + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string frame = screen.substr(first, second - first);
  EXPECT_NE(frame.find("Stability log collection"), std::string::npos) << frame;
  EXPECT_NE(frame.find("Collect the stability logs of"), std::string::npos) << frame;
}

TEST_F(TerminalDialogTest, ADumbTerminalGetsPlainLinesAndTheSameKeys) {
  const std::string path = ::ttyname(slave_);
  dui::SetDisplayFactoryForTesting(
      [path] { return dui::OpenTerminalDisplay(path, dui::TerminalMode::kLines); });
  std::string screen;
  EXPECT_EQ(Answer({{kDrawn, "\x1b[D"}, {"[>Agree (a)<]", "\r"}}, &screen), 1);
  EXPECT_TRUE(ModesRestored());
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << ::testing::PrintToString(screen);
  EXPECT_NE(screen.find("Collect the stability logs of this computer?"), std::string::npos);
}

TEST(TerminalDialog, NoTerminalIsNoConsent) {
  dui::SetDisplayFactoryForTesting([] { return dui::OpenTerminalDisplay("/dev/null"); });
  EXPECT_EQ(ShowNoticeDialog("StabilityLog"), 0);
  dui::SetDisplayFactoryForTesting(nullptr);
}

}  // namespace
