#include "posix/terminal/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

#include "dui/culture.h"
#include "posix/terminal/key_parser.h"
#include "posix/terminal/line_form.h"
#include "posix/terminal/screen.h"
#include "posix/terminal/terminal_signals.h"
#include "posix/terminal/viewport.h"
#include "text.h"

namespace dui {
namespace {

// How long the rest of an escape sequence may take to arrive; a lone ESC
// is the Esc key.
constexpr int kEscapeWaitMs = 50;
// How often a waiting display checks whether the terminal was resized.
constexpr int kResizeCheckMs = 500;
constexpr int kDefaultWidth = 80;
// The widest that a window is drawn, however wide the terminal: a
// readable measure for its text, with its buttons at the text's right edge.
constexpr int kReadableWidth = 80;
// Of what scrolls, a terminal shows this many lines at least beside the
// title, the hint and the buttons; a smaller one says what size it needs.
constexpr int kNoticeRows = 3;

// The alternate screen, no cursor, and pasted text marked as such
// (bracketed paste), so that no pasted character is taken for a key.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
constexpr std::string_view kLeaveScreen = "\x1b[?2004l\x1b[?25h\x1b[?1049l";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kClearToLineEnd = "\x1b[K";
// What arrives at once is read as one burst, up to this many bytes.
constexpr std::size_t kMaxBurst = 65536;

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a hung-up terminal; the next read reports it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Raw mode, and the alternate screen unless the terminal takes plain
// lines; the destructor gives both back, and so does a signal that ends
// the process meanwhile. A stop (job control) gives them back too, and
// Retake takes them again once the process is in the foreground.
class RawSession {
 public:
  // Null when the terminal's settings cannot be read or changed.
  static std::unique_ptr<RawSession> Begin(int fd, TerminalMode mode) {
    auto session = std::unique_ptr<RawSession>(new RawSession(fd, mode));
    if (!session->Take()) return nullptr;
    return session;
  }

  ~RawSession() {
    if (!Taken()) return;  // given back by a stop
    if (mode_ == TerminalMode::kScreen) WriteAll(fd_, kLeaveScreen);
    // Keys pressed after the window closed were meant for it, not for the
    // program that reads the terminal next.
    ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    DisarmTerminalRestore();
  }
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  // Whether the terminal is in raw mode for the window, not given back.
  bool Taken() const { return TerminalRestoreArmed(); }
  // Stops the process as the terminal's suspend character would, where the
  // stop is the session's to handle (not ignored, nor the program's own).
  void Suspend() const {
    if (job_control_.handles_stop()) ::raise(SIGTSTP);
  }
  // Takes the terminal again after a stop, with the modes it has now;
  // false while the process is in the background, where changing them
  // would stop it (SIGTTOU), or when they cannot be changed.
  bool Retake() { return InForeground(fd_) && Take(); }
  // Continued after a stop that gave nothing back (SIGSTOP, which no
  // handler sees): what another program set meanwhile (a shell puts its own
  // modes back) makes way for the window's modes again, while the modes to
  // give back at the end stay those of before the window. False while the
  // process is in the background or when they cannot be set.
  bool Reapply() const { return InForeground(fd_) && ::tcsetattr(fd_, TCSANOW, &raw_) == 0; }

 private:
  RawSession(int fd, TerminalMode mode) : fd_(fd), mode_(mode) {}

  bool Take() {
    if (::tcgetattr(fd_, &saved_) != 0) return false;
    struct termios& raw = raw_;
    raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // frames end their lines with CR LF
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ArmTerminalRestore(fd_, saved_, mode_ == TerminalMode::kScreen ? kLeaveScreen : "");
    // TCSAFLUSH drops what was typed before the window appeared.
    if (::tcsetattr(fd_, TCSAFLUSH, &raw) != 0) {
      DisarmTerminalRestore();
      return false;
    }
    ::tcflush(fd_, TCIFLUSH);
    if (mode_ == TerminalMode::kScreen) WriteAll(fd_, kEnterScreen);
    return true;
  }

  HangUpGuard hang_up_;
  int fd_;
  struct termios saved_{};
  struct termios raw_{};
  TerminalMode mode_;
  EndingSignalsGuard ending_;
  JobControlGuard job_control_;
};

// The hint line's texts, in the display language; none where the language
// has none.
// A text of the display language; empty where the language has none.
std::wstring CultureText(const wchar_t* id) {
  const CDuiString* found = UICulture::GetInstance()->getText(id);
  return found != nullptr ? found->str() : std::wstring();
}

// The hint line's texts, in the display language; none where the language
// has none.
ScrollHints HintTexts() {
  return ScrollHints{CultureText(L"scroll.unseen"), CultureText(L"scroll.seen")};
}

// The rows that show the title, kNoticeRows lines of what scrolls, the
// hint and the last row of buttons of `view` at `width` columns; all of
// its frame when that is less. Places the view's controls anew.
int NeededRows(const View& view, int width, const ScrollHints& hints) {
  const std::vector<FrameLine> frame = RenderFrame(view, width);
  const LineRange buttons = LastButtonRow(frame);
  const int button_rows = static_cast<int>(buttons.end - buttons.begin);
  const int scrolled = static_cast<int>(frame.size()) - button_rows;
  return std::min(static_cast<int>(frame.size()),
                  TitleRows(view) + kNoticeRows + HintRows(scrolled, width, hints) + button_rows);
}

// The one line (wrapped to the width, cut to the height) on a terminal too
// small for the notice: the size that it needs.
std::vector<std::string> TooSmallRows(int columns, int rows, int width, int height) {
  const std::wstring size = std::to_wstring(columns) + L"\u00D7" + std::to_wstring(rows);
  std::wstring text = CultureText(L"screen.small");
  const std::size_t at = text.find(L"{size}");
  text = at == std::wstring::npos ? size : text.replace(at, 6, size);
  std::vector<std::string> lines;
  for (const std::wstring& line : WrapText(text, width)) {
    if (height > 0 && static_cast<int>(lines.size()) == height) break;
    lines.push_back(ClipLine(WideToUtf8(line), width));
  }
  return lines;
}

class TerminalDisplay final : public Display {
 public:
  // Takes the open terminal `fd` and closes it when it goes.
  TerminalDisplay(int fd, TerminalMode mode) : fd_(fd), mode_(mode) {}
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
    session_ = RawSession::Begin(fd_, mode_);
    pending_.clear();
    inputs_.clear();
    in_paste_ = false;
    shown_ = false;
    rows_.clear();
    redraw_whole_ = false;
    TakeContinued();  // a continue of before this window is none of its business
    return session_ != nullptr;
  }

  void Draw(const View& window_view) override {
    // Stopped and continued in the background: the terminal is not ours.
    if (session_ != nullptr && !session_->Taken()) return;
    if (!shown_) {
      // Keys that came before the person could see the window are not
      // answers to it.
      shown_ = true;
      ::tcflush(fd_, TCIFLUSH);
      pending_.clear();
      inputs_.clear();
    }
    View view = window_view;
    view.minimised = fold_.folded();  // the fold is this display's own

    const int width = Width();
    const int height = Height();
    const bool same_place = !rows_.empty() && width == drawn_width_ && height == drawn_height_ &&
                            view.minimised == drawn_minimised_ && viewport_.top() == drawn_top_;
    drawn_width_ = width;
    drawn_height_ = height;
    drawn_minimised_ = view.minimised;
    const int measure = std::min(width, kReadableWidth);
    if (mode_ == TerminalMode::kLines) {
      WriteAll(fd_, line_form_.Next(RenderFrame(view, measure), view.minimised));
      return;
    }
    // A folded window is its caption; the scrolling stays as it was for
    // when the window unfolds.
    std::vector<std::string> rows;
    too_small_ = !view.minimised && TooSmall(view, width, height);
    if (too_small_) {
      const int columns = MinimumWidth(view);
      rows = TooSmallRows(columns, NeededRows(view, std::max(measure, columns), HintTexts()), width,
                          height);
    } else if (view.minimised) {
      rows = RenderView(view, measure);
    } else {
      rows = viewport_.Place(RenderFrame(view, measure), measure, height, HintTexts());
    }
    drawn_top_ = viewport_.top();
    WriteAll(fd_, same_place && rows.size() == rows_.size() ? ChangedRows(rows) : Frame(rows));
    rows_ = std::move(rows);
  }

  // Whether the terminal cannot show the title, a few lines of the notice
  // and the buttons without cutting a word.
  static bool TooSmall(const View& view, int width, int height) {
    if (width < MinimumWidth(view)) return true;
    return height > 0 && height < NeededRows(view, std::min(width, kReadableWidth), HintTexts());
  }

  // Plain lines show the whole window at once.
  // Nothing of the notice is on a terminal too small for it.
  bool WholeViewSeen() const override {
    return mode_ == TerminalMode::kLines || (!too_small_ && viewport_.WholeSeen());
  }

  Input NextInput() override {
    // While the window is folded, a key only unfolds it.
    return fold_.Filter(NextKey());
  }

  // The next input from the terminal, before the fold sees it.
  Input NextKey() {
    for (;;) {
      if (TakeContinued()) {
        redraw_whole_ = true;
        // In the foreground now, the window's modes first: it reads keys
        // one by one, unechoed. In the background the next continue does.
        if (session_ != nullptr && session_->Taken()) session_->Reapply();
      }
      if (session_ != nullptr && !session_->Taken()) {
        // Stopped, then continued: the terminal comes back once the process
        // is in the foreground (fg); until then (bg) it is left alone.
        if (!session_->Retake()) {
          if (WaitInBackground() == ReadResult::kClosed) return Input{Input::Kind::kClose};
          continue;
        }
        redraw_whole_ = true;
        pending_.clear();
        inputs_.clear();  // keys from before the stop are no answers now
        in_paste_ = false;
      }
      if (redraw_whole_) {
        // What the screen showed is gone: the next frame is drawn whole.
        redraw_whole_ = false;
        rows_.clear();
        line_form_ = LineForm();
        return Input{Input::Kind::kRedraw};
      }
      if (!inputs_.empty()) {
        const ParsedKey key = inputs_.front();
        inputs_.pop_front();
        if (key.has_input) return key.input;
        if (key.suspend) {
          if (session_ != nullptr) session_->Suspend();
          continue;
        }
        // A folded window unfolds on any key, a scroll key too. A scroll
        // moves the view only now, so that every view is drawn in turn.
        if (drawn_minimised_) return Input{Input::Kind::kKey, 0};
        viewport_.Scroll(key.scroll);
        return Input{Input::Kind::kRedraw};
      }
      switch (ReadBurst(kResizeCheckMs)) {
        case ReadResult::kClosed:
          return Input{Input::Kind::kClose};
        case ReadResult::kNothing:
          // A paste whose end mark never came ends once the terminal is quiet.
          in_paste_ = false;
          if (mode_ == TerminalMode::kScreen &&
              (Width() != drawn_width_ || Height() != drawn_height_)) {
            return Input{Input::Kind::kRedraw};
          }
          break;
        case ReadResult::kData:
          TakeBurst();
          break;
      }
    }
  }

  void EndModal() override { session_.reset(); }

 private:
  enum class ReadResult { kData, kNothing, kClosed };

  // The whole frame, on a cleared screen.
  static std::string Frame(const std::vector<std::string>& rows) {
    std::string frame(kClearScreen);
    bool first = true;
    for (const std::string& row : rows) {
      if (!first) frame += "\r\n";
      frame += row;
      first = false;
    }
    return frame;
  }

  // Only the rows that differ from those on screen (a focus that moved
  // changes the rows of its buttons alone), each rewritten in its place
  // from where it begins to differ.
  std::string ChangedRows(const std::vector<std::string>& rows) const {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == rows_[i]) continue;
      const std::size_t same = SamePrefix(rows_[i], rows[i]);
      const int column =
          TextWidth(Utf8ToWide(PlainLine(std::string_view(rows[i]).substr(0, same))));
      out += "\x1b[" + std::to_string(i + 1) + ";" + std::to_string(column + 1) + "H";
      out.append(rows[i], same);
      out += kClearToLineEnd;
    }
    return out;
  }

  // The bytes that `a` and `b` begin with alike, up to a whole character
  // or escape sequence, and only where normal video is in force: what
  // follows can be drawn there as it is.
  static std::size_t SamePrefix(const std::string& a, const std::string& b) {
    std::size_t same = 0;
    bool reversed = false;
    for (std::size_t at = 0; at < a.size() && at < b.size();) {
      std::size_t length = 1;
      if (a[at] == '\x1b') {
        while (at + length < a.size() &&
               (a[at + length] < 0x40 || a[at + length] > 0x7E || length == 1)) {
          ++length;
        }
        length = std::min(length + 1, a.size() - at);
      } else {
        const auto lead = static_cast<unsigned char>(a[at]);
        while (at + length < a.size() && lead >= 0xC0 &&
               (static_cast<unsigned char>(a[at + length]) & 0xC0) == 0x80) {
          ++length;
        }
      }
      if (a.compare(at, length, b, at, length) != 0) break;
      const std::string_view unit(a.data() + at, length);
      if (unit == kReverseVideo) reversed = true;
      if (unit == kNormalVideo) reversed = false;
      at += length;
      if (!reversed) same = at;
    }
    return same;
  }

  // Turns the bytes of one burst into inputs. Keys typed one by one arrive
  // one at a time; more than one key in a burst is pasted or typed-ahead
  // text, in which a letter or Enter is no answer: of such a burst only
  // the keys that move the focus or scroll count. Nothing between a
  // paste's marks counts. On plain lines, where a terminal may send a
  // line at once, a line counts as its one key without its line end.
  void TakeBurst() {
    std::string_view bytes = pending_;
    if (mode_ == TerminalMode::kLines) bytes = WithoutLineEnd(bytes);
    std::vector<ParsedKey> keys;
    while (!bytes.empty()) {
      const ParsedKey key = ParseKey(bytes, true);
      bytes.remove_prefix(key.consumed);
      if (key.paste != PasteMark::kNone) {
        in_paste_ = key.paste == PasteMark::kBegin;
      } else if (!in_paste_ && Counts(key)) {
        keys.push_back(key);
      }
    }
    pending_.clear();
    const bool one_key = keys.size() == 1;
    for (const ParsedKey& key : keys) {
      const bool moves = key.scroll != ScrollKey::kNone ||
                         (key.has_input && (key.input.kind == Input::Kind::kNext ||
                                            key.input.kind == Input::Kind::kPrevious));
      if (one_key || moves) inputs_.push_back(key);
    }
  }

  // Whether a key means something here: scroll keys only on the screen,
  // Ctrl-Z on both.
  bool Counts(const ParsedKey& key) const {
    return key.has_input || key.suspend ||
           (key.scroll != ScrollKey::kNone && mode_ == TerminalMode::kScreen);
  }

  // `bytes` without the line end that closes them, unless that is all.
  static std::string_view WithoutLineEnd(std::string_view bytes) {
    for (const std::string_view end : {"\r\n", "\n", "\r"}) {
      if (bytes.size() > end.size() && bytes.ends_with(end)) {
        return bytes.substr(0, bytes.size() - end.size());
      }
    }
    return bytes;
  }

  // Waits up to `timeout_ms` for input, then takes all that has come, and
  // the rest of an escape sequence that it cuts off.
  ReadResult ReadBurst(int timeout_ms) {
    const ReadResult first = ReadMore(timeout_ms);
    if (first != ReadResult::kData) return first;
    while (pending_.size() < kMaxBurst && ReadMore(0) == ReadResult::kData) {
    }
    if (EndsInsideASequence() && ReadMore(kEscapeWaitMs) == ReadResult::kData) {
      while (pending_.size() < kMaxBurst && ReadMore(0) == ReadResult::kData) {
      }
    }
    return ReadResult::kData;
  }

  // Whether the last key of what came is an escape sequence cut short.
  bool EndsInsideASequence() const {
    std::string_view bytes = pending_;
    while (!bytes.empty()) {
      const ParsedKey key = ParseKey(bytes, false);
      if (key.consumed == 0) return true;
      bytes.remove_prefix(key.consumed);
    }
    return false;
  }

  // Waits a while without reading the terminal, which is the foreground's:
  // a read would stop the process (SIGTTIN). Closed on a hang-up.
  ReadResult WaitInBackground() const {
    struct pollfd request{};
    request.fd = fd_;
    request.events = 0;  // a hang-up or an error is reported all the same
    const int ready = ::poll(&request, 1, kResizeCheckMs);
    if (ready > 0 && (request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return ReadResult::kClosed;
    }
    return ReadResult::kNothing;
  }

  // Waits up to `timeout_ms` for input and appends what arrived.
  ReadResult ReadMore(int timeout_ms) {
    struct pollfd request{};
    request.fd = fd_;
    request.events = POLLIN;
    const int ready = ::poll(&request, 1, timeout_ms);
    if (ready < 0) return errno == EINTR ? ReadResult::kNothing : ReadResult::kClosed;
    if (ready == 0) return ReadResult::kNothing;
    if ((request.revents & POLLIN) == 0) return ReadResult::kClosed;  // hang-up, error
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      return ReadResult::kData;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadResult::kNothing;
    return ReadResult::kClosed;  // end of input, hang-up, or an error
  }

  int Width() const {
    struct winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
  }

  // 0 when the terminal does not tell.
  int Height() const {
    struct winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0) return size.ws_row;
    return 0;
  }

  const int fd_;
  const TerminalMode mode_;
  std::unique_ptr<RawSession> session_;
  CaptionFold fold_;
  std::string pending_;            // the bytes of the burst being read
  std::deque<ParsedKey> inputs_;   // the keys of the last burst that count, not yet handed on
  bool in_paste_ = false;          // between a paste's marks
  bool shown_ = false;             // the window has been drawn once
  bool redraw_whole_ = false;      // continued after a stop: the screen is to be drawn anew
  std::vector<std::string> rows_;  // the rows on screen
  int drawn_width_ = 0;
  int drawn_height_ = 0;
  int drawn_top_ = 0;
  bool drawn_minimised_ = false;
  bool too_small_ = false;  // the last frame said what size the notice needs
  Viewport viewport_;
  LineForm line_form_;
};

}  // namespace

TerminalMode TerminalModeFor(const char* term) {
  const std::string_view type = term != nullptr ? term : "";
  return type.empty() || type == "dumb" ? TerminalMode::kLines : TerminalMode::kScreen;
}

std::unique_ptr<Display> OpenTerminalDisplay(const std::string& path, TerminalMode mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto display = std::make_unique<TerminalDisplay>(fd, mode);
  if (::isatty(fd) != 1) return nullptr;
  return display;
}

}  // namespace dui
