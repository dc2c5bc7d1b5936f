#include "posix/terminal/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "posix/terminal/key_parser.h"
#include "posix/terminal/screen.h"

namespace dui {
namespace {

// How long the rest of an escape sequence may take to arrive; a lone ESC
// is the Esc key.
constexpr int kEscapeWaitMs = 50;
// How often a waiting display checks whether the terminal was resized.
constexpr int kResizeCheckMs = 500;
constexpr int kDefaultWidth = 80;

constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";  // alternate screen, no cursor
constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a hung-up terminal; the next read reports it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Keeps a hang-up of the terminal from ending the process while the window
// waits, so that the read reports it and the window closes like any other
// way out. A disposition of the program's own is left alone.
class HangUpGuard {
 public:
  HangUpGuard() {
    if (::sigaction(SIGHUP, nullptr, &saved_) != 0) return;
    if ((saved_.sa_flags & SA_SIGINFO) != 0 || saved_.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    changed_ = ::sigaction(SIGHUP, &ignore, nullptr) == 0;
  }
  ~HangUpGuard() {
    if (changed_) ::sigaction(SIGHUP, &saved_, nullptr);
  }
  HangUpGuard(const HangUpGuard&) = delete;
  HangUpGuard& operator=(const HangUpGuard&) = delete;

 private:
  struct sigaction saved_ {};
  bool changed_ = false;
};

// Raw mode and the alternate screen; the destructor gives both back.
class RawSession {
 public:
  // Null when the terminal's settings cannot be read or changed.
  static std::unique_ptr<RawSession> Begin(int fd) {
    struct termios saved {};
    if (::tcgetattr(fd, &saved) != 0) return nullptr;
    struct termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // frames end their lines with CR LF
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH drops what was typed before the window appeared.
    if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return nullptr;
    ::tcflush(fd, TCIFLUSH);
    WriteAll(fd, kEnterScreen);
    return std::unique_ptr<RawSession>(new RawSession(fd, saved));
  }

  ~RawSession() {
    WriteAll(fd_, kLeaveScreen);
    // Keys pressed after the window closed were meant for it, not for the
    // program that reads the terminal next.
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

 private:
  RawSession(int fd, const struct termios& saved) : fd_(fd), saved_(saved) {}

  HangUpGuard hang_up_;
  int fd_;
  struct termios saved_;
};

class TerminalDisplay final : public Display {
 public:
  // Takes the open terminal `fd` and closes it when it goes.
  explicit TerminalDisplay(int fd) : fd_(fd) {}
  ~TerminalDisplay() override {
    session_.reset();  // given back before the terminal closes
    ::close(fd_);
  }
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  void Center() override {}
  void SetTopmost() override {}
  // Minimising folds the window to its caption line.
  std::intptr_t SendWindowMessage(unsigned message, std::uintptr_t wparam, std::intptr_t) override {
    fold_.OnMessage(message, wparam);
    return 0;
  }

  bool BeginModal() override {
    session_ = RawSession::Begin(fd_);
    pending_.clear();
    return session_ != nullptr;
  }

  void Draw(const View& window_view) override {
    View view = window_view;
    view.minimised = fold_.folded();  // the fold is this display's own

    drawn_width_ = Width();
    std::string frame(kClearScreen);
    bool first = true;
    for (const std::string& line : RenderView(view, drawn_width_)) {
      if (!first) frame += "\r\n";
      frame += line;
      first = false;
    }
    WriteAll(fd_, frame);
  }

  Input NextInput() override {
    // While the window is folded, a key only unfolds it.
    return fold_.Filter(NextKey());
  }

  // The next input from the terminal, before the fold sees it.
  Input NextKey() {
    for (;;) {
      if (!pending_.empty()) {
        ParsedKey key = ParseKey(pending_, false);
        if (key.consumed == 0) {
          // The rest of an escape sequence comes at once, or not at all.
          const ReadResult more = ReadMore(kEscapeWaitMs);
          if (more == ReadResult::kClosed) return Input{Input::Kind::kClose};
          if (more == ReadResult::kData) continue;
          key = ParseKey(pending_, true);
        }
        pending_.erase(0, key.consumed);
        if (key.has_input) return key.input;
        continue;
      }
      switch (ReadMore(kResizeCheckMs)) {
        case ReadResult::kClosed:
          return Input{Input::Kind::kClose};
        case ReadResult::kNothing:
          if (Width() != drawn_width_) return Input{Input::Kind::kRedraw};
          break;
        case ReadResult::kData:
          break;
      }
    }
  }

  void EndModal() override { session_.reset(); }

 private:
  enum class ReadResult { kData, kNothing, kClosed };

  // Waits up to `timeout_ms` for input and appends what arrived.
  ReadResult ReadMore(int timeout_ms) {
    struct pollfd request {};
    request.fd = fd_;
    request.events = POLLIN;
    const int ready = ::poll(&request, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? ReadResult::kNothing : ReadResult::kClosed;
    if (ready == 0) return ReadResult::kNothing;
    if ((request.revents & POLLIN) == 0) return ReadResult::kClosed;  // hang-up, error
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      return ReadResult::kData;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadResult::kNothing;
    return ReadResult::kClosed;  // end of input, hang-up, or an error
  }

  int Width() const {
    struct winsize size {};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
  }

  const int fd_;
  std::unique_ptr<RawSession> session_;
  CaptionFold fold_;
  std::string pending_;
  int drawn_width_ = 0;
};

}  // namespace

std::unique_ptr<Display> OpenTerminalDisplay(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto display = std::make_unique<TerminalDisplay>(fd);
  if (::isatty(fd) != 1) return nullptr;
  return display;
}

}  // namespace dui
