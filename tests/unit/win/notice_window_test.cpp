// The consent dialog in a real Win32 window, answered from a second thread
// as another program would answer it: found by its class, its controls by
// their "DuiName" properties, clicked with BM_CLICK, typed at with posted
// keys. The windows go to a window station of the test's own, which no one
// sees and which Wine gives a display driver that needs no X server.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dui/dui.h"
#include "dui/work_area_testing.h"
#include "ui/notice_dialog.h"
#include "ui/notice_ui.h"
#include "unit/notice_dialog_fixture.h"

namespace {

using ambrel::ShowNoticeDialog;

HDESK TestDesktop() {
  static const HDESK desktop = [] {
    const std::wstring name = L"ambrel-tests-" + std::to_wstring(::GetCurrentProcessId());
    HWINSTA station = ::CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    if (station == nullptr || !::SetProcessWindowStation(station)) return HDESK{};
    return ::CreateDesktopW(L"dialogs", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  }();
  return desktop;
}

std::wstring Text(HWND window) {
  wchar_t text[2048] = {};
  ::GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// The layout name of a child control, from its "DuiName" atom.
std::wstring DuiName(HWND child) {
  const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(::GetPropW(child, L"DuiName")));
  wchar_t name[256] = {};
  if (atom == 0 || ::GlobalGetAtomNameW(atom, name, static_cast<int>(std::size(name))) == 0) {
    return {};
  }
  return name;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
  return TRUE;
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  ::EnumChildWindows(window, &CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

HWND Named(HWND window, const wchar_t* name) {
  for (HWND child : Children(window)) {
    if (DuiName(child) == name) return child;
  }
  return nullptr;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// Waits, within a bound that only a hung dialog reaches, for `done`.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    ::Sleep(10);
  }
  return false;
}

void PostKey(HWND window, WPARAM key) {
  ::PostMessageW(FocusOf(window), WM_KEYDOWN, key, 1);
  ::PostMessageW(FocusOf(window), WM_KEYUP, key, 0xC0000001);
}

// The dialog on screen; others of its class may be made but not shown.
HWND ShownDialog() {
  for (HWND w = ::FindWindowExW(nullptr, nullptr, L"NoticeDialog", nullptr); w != nullptr;
       w = ::FindWindowExW(nullptr, w, L"NoticeDialog", nullptr)) {
    if (::IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// A text of the display language, as the dialog shows it.
std::wstring ShippedText(const wchar_t* id) {
  const dui::CDuiString* text = dui::UICulture::GetInstance()->getText(id);
  return text != nullptr ? text->str() : L"(missing)";
}

// A label too long for one line: inside the window, on more lines than
// one, and all of its text within its place, as the control draws it.
void ExpectWrappedWithin(HWND dialog, HWND label) {
  RECT client{};
  RECT place{};
  ::GetClientRect(dialog, &client);
  ::GetWindowRect(label, &place);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
  EXPECT_GE(place.left, client.left);
  EXPECT_LE(place.right, client.right);
  const std::wstring text = Text(label);
  HDC dc = ::GetDC(label);
  HGDIOBJ before =
      ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE one_line{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &one_line);
  RECT drawn{0, 0, place.right - place.left, 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &drawn,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  ::SelectObject(dc, before);
  ::ReleaseDC(label, dc);
  EXPECT_GT(one_line.cx, place.right - place.left);      // too long for one line
  EXPECT_GE(place.bottom - place.top, 2 * one_line.cy);  // so it takes more
  EXPECT_LE(drawn.right, place.right - place.left);      // and none of it is cut off
  EXPECT_LE(drawn.bottom, place.bottom - place.top);
}

// Answers the dialog from a thread of its own: waits until it is up, hands
// it to `answer`, and closes it if it is still up after that (which no
// passing test needs).
class Person {
 public:
  explicit Person(std::function<void(HWND)> answer)
      : thread_([this, answer = std::move(answer)] {
          ::SetThreadDesktop(TestDesktop());
          HWND dialog = nullptr;
          found_ = WaitFor([&dialog] {
            dialog = ShownDialog();
            HWND agree = dialog != nullptr ? Named(dialog, L"agreebutton") : nullptr;
            return agree != nullptr && ::IsWindowVisible(agree);
          });
          if (!found_) return;
          answer(dialog);
          left_open_ = !WaitFor([dialog] { return !::IsWindow(dialog); });
          if (left_open_) ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        }) {}
  ~Person() { Finish(); }
  Person(const Person&) = delete;
  Person& operator=(const Person&) = delete;

  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  bool found() const { return found_; }
  bool left_open() const { return left_open_; }

 private:
  bool found_ = false;
  bool left_open_ = false;
  std::thread thread_;
};

class NoticeWindowTest : public ambrel::testing::DialogTest {
 protected:
  NoticeWindowTest() {
    dui::SetDisplayFactoryForTesting(nullptr);  // the real display, not the fixture's fake
  }
  // Before anything of the user interface, which would tie the thread to
  // the desktop it started on.
  void SetUp() override {
    ASSERT_NE(TestDesktop(), nullptr) << ::GetLastError();
    ASSERT_TRUE(::SetThreadDesktop(TestDesktop())) << ::GetLastError();
  }

  // Shows the dialog, answered by `answer`; its result.
  int Answer(std::function<void(HWND)> answer) {
    Person person(std::move(answer));
    const int result = ShowNoticeDialog("StabilityLog");
    person.Finish();
    EXPECT_TRUE(person.found());
    EXPECT_FALSE(person.left_open());
    return result;
  }

  static std::wstring Shipped(const wchar_t* id) { return ShippedText(id); }
};

// The styles that top-level windows are made with. (WS_EX_WINDOWEDGE is
// not among them: the system drops it from a window without a frame, and
// Wine does so before the hook sees it.)
struct Made {
  std::wstring class_name;
  LONG style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;
};
std::vector<Made> g_made;

LRESULT CALLBACK RecordCreation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    if ((create->style & WS_CHILD) == 0) {
      g_made.push_back(Made{ClassOf(reinterpret_cast<HWND>(wparam)), create->style,
                            create->dwExStyle, create->hwndParent});
    }
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(NoticeWindowTest, ATopmostPopupOfItsClassWithRealControls) {
  HHOOK hook = ::SetWindowsHookExW(WH_CBT, &RecordCreation, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  g_made.clear();
  EXPECT_EQ(Answer([](HWND dialog) {
              EXPECT_EQ(ClassOf(dialog), L"NoticeDialog");
              const LONG style = ::GetWindowLongW(dialog, GWL_STYLE);
              const LONG ex_style = ::GetWindowLongW(dialog, GWL_EXSTYLE);
              EXPECT_NE(style & WS_POPUP, 0);
              EXPECT_EQ(style & (WS_CHILD | WS_CAPTION), 0);
              EXPECT_NE(ex_style & WS_EX_TOPMOST, 0);
              EXPECT_EQ(::GetWindow(dialog, GW_OWNER), nullptr);
              EXPECT_EQ(Text(dialog), Shipped(L"window.caption"));
              EXPECT_EQ(Text(dialog), Shipped(L"window.title"));  // as the taskbar shows it

              // In the middle of the work area.
              RECT work{};
              RECT window{};
              ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
              ASSERT_TRUE(::GetWindowRect(dialog, &window));
              EXPECT_LE(std::abs((window.left + window.right) - (work.left + work.right)), 1);
              EXPECT_LE(std::abs((window.top + window.bottom) - (work.top + work.bottom)), 1);

              const struct {
                const wchar_t* name;
                const wchar_t* text_id;
              } buttons[] = {{L"agreebutton", L"button.agree"},
                             {L"cancelbutton", L"button.cancel"},
                             {L"closebutton", L"button.close"},
                             {L"minbutton", L"button.minimise"}};
              for (const auto& b : buttons) {
                HWND button = Named(dialog, b.name);
                ASSERT_NE(button, nullptr) << b.name;
                EXPECT_EQ(ClassOf(button), L"Button") << b.name;
                EXPECT_EQ(Text(button), Shipped(b.text_id)) << b.name;
                EXPECT_TRUE(::IsWindowVisible(button)) << b.name;
              }
              // Focus and the default button start on cancel.
              HWND cancel = Named(dialog, L"cancelbutton");
              EXPECT_EQ(FocusOf(dialog), cancel);
              EXPECT_EQ(::GetWindowLongW(cancel, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
              EXPECT_EQ(::GetWindowLongW(Named(dialog, L"agreebutton"), GWL_STYLE) & BS_TYPEMASK,
                        BS_PUSHBUTTON);

              // Labels are Static controls with their texts; only the page
              // of the operation is shown, and the notice wraps within the
              // window.
              const std::wstring shown = Shipped(L"stabilitylog.heading");
              const std::wstring hidden = Shipped(L"general.heading");
              const std::wstring wrapped = Shipped(L"stabilitylog.archive");
              int seen = 0;
              RECT client{};
              ::GetClientRect(dialog, &client);
              for (HWND child : Children(dialog)) {
                const std::wstring text = Text(child);
                if (text != shown && text != hidden && text != wrapped) continue;
                ++seen;
                EXPECT_EQ(ClassOf(child), L"Static");
                EXPECT_EQ(::IsWindowVisible(child) != FALSE, text != hidden);
                if (text != wrapped) continue;
                ExpectWrappedWithin(dialog, child);
              }
              EXPECT_EQ(seen, 3);

              // The background moves the window, and so do labels, which let
              // the mouse through; a button is for clicking.
              const auto hit = [](HWND target) {
                RECT place{};
                ::GetWindowRect(target, &place);
                return ::SendMessageW(
                    target, WM_NCHITTEST, 0,
                    MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2));
              };
              EXPECT_EQ(hit(dialog), HTCAPTION);
              EXPECT_EQ(hit(Named(dialog, L"title")), HTTRANSPARENT);
              EXPECT_EQ(hit(Named(dialog, L"agreebutton")), HTCLIENT);
              ::SendMessageW(Named(dialog, L"agreebutton"), BM_CLICK, 0, 0);
            }),
            1);
  ::UnhookWindowsHookEx(hook);
  // The system may make windows of its own (an input method's).
  std::vector<Made> dialogs;
  for (const Made& made : g_made) {
    if (made.class_name == L"NoticeDialog") dialogs.push_back(made);
  }
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(static_cast<DWORD>(dialogs[0].style), static_cast<DWORD>(WS_POPUP));
  EXPECT_EQ(dialogs[0].parent, nullptr);
}

// The user's language reaches the controls as UTF-16, unchanged.
TEST_F(NoticeWindowTest, TheTextsAreInTheUsersLanguage) {
  env_.locale = L"zh-CN";
  ambrel::InitUiResources();
  ASSERT_EQ(dui::UICulture::GetInstance()->getLocale().str(), L"zh-CN");
  const std::wstring agree = Shipped(L"button.agree");
  const std::wstring heading = Shipped(L"stabilitylog.heading");
  EXPECT_NE(agree.find(L'\u540C'), std::wstring::npos);  // the Chinese texts
  EXPECT_EQ(Answer([&](HWND d) {
              EXPECT_EQ(Text(Named(d, L"agreebutton")), agree);
              EXPECT_EQ(Text(d), Shipped(L"window.caption"));
              int headings = 0;
              int wrapped = 0;
              for (HWND child : Children(d)) {
                headings += Text(child) == heading ? 1 : 0;
                if (Text(child) != Shipped(L"stabilitylog.archive")) continue;
                ExpectWrappedWithin(d, child);
                ++wrapped;
              }
              EXPECT_EQ(headings, 1);
              EXPECT_EQ(wrapped, 1);
              ::SendMessageW(Named(d, L"agreebutton"), BM_CLICK, 0, 0);
            }),
            1);
}

// The window's handle is the real window's, owned by the dialog for as
// long as its window lives.
TEST_F(NoticeWindowTest, TheHandleIsTheRealWindow) {
  ambrel::NoticeDialog dialog;
  ASSERT_NE(dialog.Create(nullptr, L"NoticeDialog", dui::kStylePopup, dui::kExStyleWindowEdge,
                          dui::kUseDefault, dui::kUseDefault, dui::kUseDefault, dui::kUseDefault),
            nullptr);
  const auto window = static_cast<HWND>(dialog.GetHWND());
  ASSERT_TRUE(::IsWindow(window));
  EXPECT_EQ(ClassOf(window), L"NoticeDialog");
  EXPECT_NE(Named(window, L"agreebutton"), nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));  // shown by the modal loop only
  dialog.Close(2);
  EXPECT_EQ(dialog.ShowModal(), 2);
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_EQ(dialog.GetHWND(), nullptr);
}

// A second dialog made while the first is up shares its window class.
TEST_F(NoticeWindowTest, TwoDialogsAtOnce) {
  ambrel::NoticeDialog first;
  ambrel::NoticeDialog second;
  for (ambrel::NoticeDialog* dialog : {&first, &second}) {
    ASSERT_NE(
        dialog->Create(nullptr, L"NoticeDialog", dui::kStylePopup, dui::kExStyleWindowEdge,
                       dui::kUseDefault, dui::kUseDefault, dui::kUseDefault, dui::kUseDefault),
        nullptr);
  }
  EXPECT_NE(first.GetHWND(), second.GetHWND());
  first.Close(2);
  EXPECT_EQ(first.ShowModal(), 2);
  EXPECT_TRUE(::IsWindow(static_cast<HWND>(second.GetHWND())));
  EXPECT_EQ(Answer([](HWND d) { ::SendMessageW(Named(d, L"agreebutton"), BM_CLICK, 0, 0); }), 1);
  second.Close(2);
  EXPECT_EQ(second.ShowModal(), 2);
}

// Every way out but agree is no consent.
TEST_F(NoticeWindowTest, OnlyAgreeGivesConsent) {
  const struct {
    const char* what;
    std::function<void(HWND)> answer;
    int result;
  } cases[] = {
      {"agree clicked", [](HWND d) { ::SendMessageW(Named(d, L"agreebutton"), BM_CLICK, 0, 0); },
       1},
      {"agree's command",
       [](HWND d) {
         HWND agree = Named(d, L"agreebutton");
         ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(agree), BN_CLICKED),
                        reinterpret_cast<LPARAM>(agree));
       },
       1},
      {"agree clicked with the mouse",
       [](HWND d) {
         HWND agree = Named(d, L"agreebutton");
         ::PostMessageW(agree, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
         ::PostMessageW(agree, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
       },
       1},
      {"agree's shortcut", [](HWND d) { ::PostMessageW(FocusOf(d), WM_CHAR, L'A', 1); }, 1},
      {"cancel clicked", [](HWND d) { ::SendMessageW(Named(d, L"cancelbutton"), BM_CLICK, 0, 0); },
       0},
      {"close clicked", [](HWND d) { ::SendMessageW(Named(d, L"closebutton"), BM_CLICK, 0, 0); },
       0},
      {"Enter on the first focus", [](HWND d) { PostKey(d, VK_RETURN); }, 0},
      {"Space on the first focus", [](HWND d) { PostKey(d, VK_SPACE); }, 0},
      {"Esc", [](HWND d) { PostKey(d, VK_ESCAPE); }, 0},
      {"WM_CLOSE", [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }, 0},
      {"Alt-F4", [](HWND d) { ::PostMessageW(FocusOf(d), WM_SYSKEYDOWN, VK_F4, 0x20000001); }, 0},
      {"the session ends", [](HWND d) { ::SendMessageW(d, WM_ENDSESSION, TRUE, 0); }, 0},
      {"a click on a label",
       [](HWND d) {
         HWND title = Named(d, L"title");
         ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(title));
         ::PostMessageW(d, WM_CLOSE, 0, 0);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Answer(c.answer), c.result);
  }
}

TEST_F(NoticeWindowTest, AQuitEndsTheDialogAndIsHandedOn) {
  EXPECT_EQ(Answer([](HWND d) {
              ::PostThreadMessageW(::GetWindowThreadProcessId(d, nullptr), WM_QUIT, 3, 0);
            }),
            0);
  MSG msg{};
  ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(NoticeWindowTest, TabAndArrowsMoveTheFocusInLayoutOrder) {
  EXPECT_EQ(
      Answer([](HWND d) {
        // The buttons in layout order: minimise, close, agree, cancel.
        HWND minimise = Named(d, L"minbutton");
        HWND close = Named(d, L"closebutton");
        HWND agree = Named(d, L"agreebutton");
        HWND cancel = Named(d, L"cancelbutton");
        const struct {
          WPARAM key;
          HWND focus;
        } steps[] = {{VK_TAB, minimise}, {VK_TAB, close},   {VK_RIGHT, agree}, {VK_LEFT, close},
                     {VK_UP, minimise},  {VK_LEFT, cancel}, {VK_LEFT, agree}};
        for (const auto& step : steps) {
          PostKey(d, step.key);
          EXPECT_TRUE(WaitFor([&] { return FocusOf(d) == step.focus; })) << step.key;
          EXPECT_TRUE(WaitFor([&] {
            return (::GetWindowLongW(step.focus, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
          }));
        }
        PostKey(d, VK_RETURN);
      }),
      1);
}

TEST_F(NoticeWindowTest, MinimiseThenRestoreGivesTheFocusBack) {
  const struct {
    const char* what;
    std::function<void(HWND)> restore;
  } restores[] = {
      {"SC_RESTORE", [](HWND d) { ::SendMessageW(d, WM_SYSCOMMAND, SC_RESTORE, 0); }},
      {"SW_RESTORE", [](HWND d) { ::ShowWindow(d, SW_RESTORE); }},
  };
  for (const auto& r : restores) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Answer([&r](HWND d) {
                ::SendMessageW(Named(d, L"minbutton"), BM_CLICK, 0, 0);
                EXPECT_TRUE(WaitFor([d] { return ::IsIconic(d) != FALSE; }));
                EXPECT_TRUE(::IsWindow(d));  // still open, still modal
                r.restore(d);
                EXPECT_TRUE(WaitFor([d] { return ::IsIconic(d) == FALSE; }));
                // The focus and the default border come back to where they
                // were before the minimise (Cancel first), not to Minimise.
                HWND cancel = Named(d, L"cancelbutton");
                EXPECT_TRUE(WaitFor([d, cancel] { return FocusOf(d) == cancel; }));
                EXPECT_TRUE(WaitFor([cancel] {
                  return (::GetWindowLongW(cancel, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
                }));
                EXPECT_NE(::GetWindowLongW(Named(d, L"minbutton"), GWL_STYLE) & BS_TYPEMASK,
                          BS_DEFPUSHBUTTON);
                // Enter chooses Cancel, and minimises nothing.
                PostKey(d, VK_RETURN);
              }),
              0);
  }
}

// Minimised, the dialog answers no click and no key, whoever sends them:
// only a restore brings it back, still open.
TEST_F(NoticeWindowTest, MinimisedTheDialogAnswersNothingButARestore) {
  EXPECT_EQ(Answer([](HWND d) {
              ::SendMessageW(Named(d, L"minbutton"), BM_CLICK, 0, 0);
              ASSERT_TRUE(WaitFor([d] { return ::IsIconic(d) != FALSE; }));
              HWND agree = Named(d, L"agreebutton");
              ::SendMessageW(agree, BM_CLICK, 0, 0);
              ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(agree), BN_CLICKED),
                             reinterpret_cast<LPARAM>(agree));
              for (HWND target : {d, agree}) {
                ::PostMessageW(target, WM_CHAR, L'a', 1);
                ::PostMessageW(target, WM_SYSCHAR, L'a', 0x20000001);
                for (WPARAM key : {VK_RETURN, VK_SPACE, VK_ESCAPE}) {
                  ::PostMessageW(target, WM_KEYDOWN, key, 1);
                  ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
                }
              }
              // Posted after the keys, so handled after them.
              ::PostMessageW(d, WM_SYSCOMMAND, SC_RESTORE, 0);
              EXPECT_TRUE(WaitFor([d] { return !::IsWindow(d) || ::IsIconic(d) == FALSE; }));
              EXPECT_TRUE(::IsWindow(d));
              ::SendMessageW(Named(d, L"cancelbutton"), BM_CLICK, 0, 0);
            }),
            0);
}

// Windows' dialog keys: Alt shows the underlined letters, and Alt with a
// button's underlined letter clicks that button.
TEST_F(NoticeWindowTest, AltAndAnUnderlinedLetterClickThatButton) {
  const struct {
    const char* language;
    wchar_t letter;
    int result;
  } cases[] = {{"en-US", L'a', 1}, {"en-US", L'A', 1}, {"en-US", L'c', 0}, {"zh-CN", L'a', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + static_cast<char>(c.letter));
    env_.locale = std::wstring(c.language, c.language + 5);
    ambrel::InitUiResources();
    EXPECT_NE(Shipped(L"button.agree").find(L"&A"), std::wstring::npos);
    EXPECT_EQ(Answer([&c](HWND d) {
                HWND focus = FocusOf(d);
                HWND agree = Named(d, L"agreebutton");
                ::PostMessageW(focus, WM_SYSKEYDOWN, VK_MENU, 0x20000001);
                EXPECT_TRUE(WaitFor([agree] {
                  return (::SendMessageW(agree, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) == 0;
                }));
                ::PostMessageW(focus, WM_SYSCHAR, c.letter, 0x20000001);
              }),
              c.result);
  }
}

// The controls are those of Common Controls 6: the dialog's windows are
// made in the activation context of the module's manifest.
TEST_F(NoticeWindowTest, TheButtonsAreCommonControlsSix) {
  EXPECT_EQ(
      Answer([](HWND d) {
        const HMODULE common_controls = ::GetModuleHandleW(L"comctl32.dll");
        EXPECT_NE(common_controls, nullptr);
        HWND agree = Named(d, L"agreebutton");
        EXPECT_EQ(ClassOf(agree), L"Button");
        // Its window procedure is Common Controls' own.
        HMODULE owner = nullptr;
        ::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(::GetWindowLongPtrW(agree, GWLP_WNDPROC)), &owner);
        EXPECT_EQ(owner, common_controls);
        ::SendMessageW(agree, BM_CLICK, 0, 0);
      }),
      1);
}

// The window's place and size on the screen.
RECT PlaceOf(HWND window) {
  RECT place{};
  ::GetWindowRect(window, &place);
  return place;
}

// The height of the font that a control draws with.
LONG FontHeight(HWND control) {
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
  return std::abs(font.lfHeight);
}

// A screen of the test's own for as long as it lives: the dialog lays
// itself out as if its monitor's work area were `width` by `height`.
class Screen {
 public:
  Screen(int width, int height) {
    const dui::Rect area{0, 0, width, height};
    dui::SetWorkAreaForTesting(&area);
  }
  ~Screen() { dui::SetWorkAreaForTesting(nullptr); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
};

// The dialog at `dpi`, as the system tells it when the window's monitor's
// DPI changes.
void AtDpi(HWND dialog, int dpi) {
  RECT place = PlaceOf(dialog);
  ::SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&place));
}

// The scrolled part that holds the notice's heading; null when the notice
// is not scrolled.
HWND ScrolledPart(HWND dialog) {
  for (HWND child : Children(dialog)) {
    if (Text(child) != ShippedText(L"stabilitylog.heading")) continue;
    HWND parent = ::GetParent(child);
    return parent != dialog ? parent : nullptr;
  }
  return nullptr;
}

// The visible child of the dialog itself with the text `text`; null when
// there is none.
HWND ShownWithText(HWND dialog, const std::wstring& text) {
  for (HWND child : Children(dialog)) {
    if (::GetParent(child) == dialog && ::IsWindowVisible(child) && Text(child) == text) {
      return child;
    }
  }
  return nullptr;
}

// Lengths and the font follow the window's DPI when it changes; the window
// stays within its monitor's work area, and where the notice does not fit,
// it scrolls between the fixed title and buttons. Until the notice has
// been scrolled to its end, Agree is disabled and a line beside it says so.
TEST_F(NoticeWindowTest, TheLayoutFollowsTheDpiAndScrollsWhereItDoesNotFit) {
  const Screen screen(1024, 768);
  EXPECT_EQ(
      Answer([](HWND d) {
        // Made aware of its monitor's DPI, where the system knows of it.
        using AwarenessOf = HANDLE(WINAPI*)(HWND);
        using SameAwareness = BOOL(WINAPI*)(HANDLE, HANDLE);
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        const auto awareness_of = reinterpret_cast<AwarenessOf>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
        const auto same = reinterpret_cast<SameAwareness>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
        if (awareness_of != nullptr && same != nullptr) {
          const HANDLE awareness = awareness_of(d);
          EXPECT_TRUE(same(awareness, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) ||
                      same(awareness, reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3))));
        }
        AtDpi(d, 96);
        const RECT agree_96 = PlaceOf(Named(d, L"agreebutton"));
        const LONG font_96 = FontHeight(Named(d, L"title"));
        EXPECT_EQ(ScrolledPart(d), nullptr);
        EXPECT_TRUE(::IsWindowEnabled(Named(d, L"agreebutton")));
        AtDpi(d, 192);
        const RECT agree_192 = PlaceOf(Named(d, L"agreebutton"));
        EXPECT_NEAR(agree_192.bottom - agree_192.top, 2 * (agree_96.bottom - agree_96.top), 2);
        EXPECT_NEAR(agree_192.right - agree_192.left, 2 * (agree_96.right - agree_96.left), 4);
        EXPECT_NEAR(FontHeight(Named(d, L"title")), 2 * font_96, 1);

        // So large that the notice cannot fit: it scrolls, from its top.
        AtDpi(d, 240);
        const RECT window = PlaceOf(d);
        EXPECT_GE(window.top, 0);
        EXPECT_LE(window.bottom, 768);
        EXPECT_LE(window.right - window.left, 1024);
        HWND scrolled = ScrolledPart(d);
        ASSERT_NE(scrolled, nullptr);
        EXPECT_NE(::GetWindowLongW(scrolled, GWL_STYLE) & WS_VSCROLL, 0);
        for (const wchar_t* name : {L"agreebutton", L"cancelbutton", L"minbutton"}) {
          const RECT button = PlaceOf(Named(d, name));
          EXPECT_GE(button.top, window.top) << name;
          EXPECT_LE(button.bottom, window.bottom) << name;
        }
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        ASSERT_TRUE(::GetScrollInfo(scrolled, SB_VERT, &info));
        EXPECT_EQ(info.nPos, 0);
        EXPECT_GT(info.nMax + 1, static_cast<int>(info.nPage));

        // Agree is greyed, and a line beside it, left of the buttons, says
        // why; its click, Alt+A and its shortcut do nothing.
        HWND agree = Named(d, L"agreebutton");
        EXPECT_FALSE(::IsWindowEnabled(agree));
        HWND line = ShownWithText(d, ShippedText(L"scroll.unseen"));
        ASSERT_NE(line, nullptr);
        const RECT beside = PlaceOf(line);
        const RECT agree_place = PlaceOf(agree);
        EXPECT_LE(beside.right, agree_place.left);
        EXPECT_LT(beside.top, agree_place.bottom);
        EXPECT_GT(beside.bottom, agree_place.top);
        EXPECT_LE(beside.bottom, window.bottom);
        ::SendMessageW(agree, BM_CLICK, 0, 0);
        ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(agree), BN_CLICKED),
                       reinterpret_cast<LPARAM>(agree));
        ::PostMessageW(FocusOf(d), WM_SYSCHAR, L'a', 0x20000001);
        ::PostMessageW(FocusOf(d), WM_CHAR, L'a', 1);
        // Tab passes Agree over: Minimise, Close, then Cancel.
        PostKey(d, VK_TAB);
        PostKey(d, VK_TAB);
        PostKey(d, VK_TAB);
        EXPECT_TRUE(WaitFor([d] { return FocusOf(d) == Named(d, L"cancelbutton"); }));
        // The key that scrolls to the end comes after the others, so by
        // the end they were handled.
        PostKey(d, VK_END);
        EXPECT_TRUE(WaitFor([&] {
          return ::GetScrollInfo(scrolled, SB_VERT, &info) &&
                 info.nPos + static_cast<int>(info.nPage) >= info.nMax + 1;
        }));
        EXPECT_TRUE(::IsWindow(d));
        // Shown to its end: Agree is enabled and the line has gone.
        EXPECT_TRUE(WaitFor([agree] { return ::IsWindowEnabled(agree) != FALSE; }));
        EXPECT_EQ(ShownWithText(d, ShippedText(L"scroll.unseen")), nullptr);
        ::SendMessageW(agree, BM_CLICK, 0, 0);
      }),
      1);
}

// At every DPI from 96 to 288 on every common small and large screen, in
// both languages: the window within the work area, every fixed control
// inside it, the notice scrolled where it does not fit whole with room for
// some lines of it, and the font of the DPI unless the fixed parts need a
// smaller one.
TEST_F(NoticeWindowTest, TheButtonsStayInsideTheWindowAtEveryDpiOnEveryScreen) {
  const struct {
    int width;
    int height;
  } screens[] = {{1024, 600}, {1024, 768}, {1366, 768}, {1920, 1080}};
  const int dpis[] = {96, 120, 144, 168, 192, 240, 288};
  for (const char* language : {"en-US", "zh-CN"}) {
    env_.locale = std::wstring(language, language + 5);
    ambrel::InitUiResources();
    for (const auto& s : screens) {
      const Screen screen(s.width, s.height);
      EXPECT_EQ(Answer([&](HWND d) {
                  AtDpi(d, 96);
                  const LONG font_96 = FontHeight(Named(d, L"title"));
                  for (const int dpi : dpis) {
                    SCOPED_TRACE(std::string(language) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + " at " + std::to_string(dpi));
                    AtDpi(d, dpi);
                    const RECT window = PlaceOf(d);
                    EXPECT_GE(window.left, 0);
                    EXPECT_GE(window.top, 0);
                    EXPECT_LE(window.right, s.width);
                    EXPECT_LE(window.bottom, s.height);
                    RECT client{};
                    ::GetClientRect(d, &client);
                    ::MapWindowPoints(d, nullptr, reinterpret_cast<POINT*>(&client), 2);
                    HWND scrolled = ScrolledPart(d);
                    for (HWND child : Children(d)) {
                      if (::GetParent(child) != d || !::IsWindowVisible(child)) continue;
                      const RECT place = PlaceOf(child);
                      EXPECT_GE(place.left, client.left) << DuiName(child);
                      EXPECT_GE(place.top, client.top) << DuiName(child);
                      EXPECT_LE(place.right, client.right) << DuiName(child);
                      EXPECT_LE(place.bottom, client.bottom) << DuiName(child);
                    }
                    for (const wchar_t* name : {L"agreebutton", L"cancelbutton", L"minbutton",
                                                L"closebutton", L"title"}) {
                      EXPECT_EQ(::GetParent(Named(d, name)), d) << DuiName(Named(d, name));
                    }
                    const LONG font = FontHeight(Named(d, L"title"));
                    EXPECT_GE(font, font_96 * 72 / 96 - 1);
                    EXPECT_LE(font, font_96 * dpi / 96 + 1);
                    if (scrolled == nullptr) {
                      EXPECT_NEAR(font, font_96 * dpi / 96, 1);  // no smaller than it needs
                      EXPECT_TRUE(::IsWindowEnabled(Named(d, L"agreebutton")));
                      continue;
                    }
                    const RECT room = PlaceOf(scrolled);
                    EXPECT_GE(room.bottom - room.top, 4 * font) << "the notice's room";
                    EXPECT_FALSE(::IsWindowEnabled(Named(d, L"agreebutton")));
                    EXPECT_NE(ShownWithText(d, ShippedText(L"scroll.unseen")), nullptr);
                  }
                  ::SendMessageW(Named(d, L"cancelbutton"), BM_CLICK, 0, 0);
                }),
                0);
    }
  }
}

// On a screen too low for the fixed parts even in the smallest font (an
// odd one, 110 pixels high), the keys hint below the buttons goes into the
// scrolled part, after the notice, and the buttons stay inside the window.
TEST_F(NoticeWindowTest, WhereTheFixedPartsDoNotFitTheKeysHintScrollsWithTheNotice) {
  const Screen screen(640, 110);
  EXPECT_EQ(Answer([](HWND d) {
              AtDpi(d, 192);
              HWND scrolled = ScrolledPart(d);
              ASSERT_NE(scrolled, nullptr);
              HWND keys = nullptr;
              for (HWND child : Children(d)) {
                if (Text(child) == ShippedText(L"keys.hint")) keys = child;
              }
              ASSERT_NE(keys, nullptr);
              EXPECT_EQ(::GetParent(keys), scrolled);
              RECT client{};
              ::GetClientRect(d, &client);
              ::MapWindowPoints(d, nullptr, reinterpret_cast<POINT*>(&client), 2);
              for (const wchar_t* name : {L"agreebutton", L"cancelbutton", L"minbutton"}) {
                const RECT button = PlaceOf(Named(d, name));
                EXPECT_GE(button.top, client.top) << name;
                EXPECT_LE(button.bottom, client.bottom) << name;
              }
              // At the end of what scrolls, after the notice.
              PostKey(d, VK_END);
              EXPECT_TRUE(WaitFor([d] { return ::IsWindowEnabled(Named(d, L"agreebutton")); }));
              const RECT room = PlaceOf(scrolled);
              const RECT hint = PlaceOf(keys);
              EXPECT_GE(hint.top, room.top);
              EXPECT_LE(hint.bottom, room.bottom);
              ::SendMessageW(Named(d, L"agreebutton"), BM_CLICK, 0, 0);
            }),
            1);
}

// Each dialog takes its atoms and class with it. Global atoms are shared
// with every program of the Wine server, tests running beside this one
// included, so the atom looked for is of a name that only this test uses.
TEST_F(NoticeWindowTest, NothingOutlivesTheDialog) {
  const std::wstring unique = L"button" + std::to_wstring(::GetCurrentProcessId());
  std::string name(unique.begin(), unique.end());
  UseLayout("<Window focus='cancelbutton'><Button name='" + name +
            "' text='x'/><Button name='agreebutton' text='Agree'/>"
            "<Button name='cancelbutton' text='Cancel'/></Window>");
  ASSERT_EQ(::GlobalFindAtomW(unique.c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Answer([&unique](HWND d) {
                EXPECT_NE(Named(d, unique.c_str()), nullptr);
                ::SendMessageW(Named(d, L"cancelbutton"), BM_CLICK, 0, 0);
              }),
              0);
    EXPECT_EQ(::GlobalFindAtomW(unique.c_str()), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    EXPECT_FALSE(::GetClassInfoExW(::GetModuleHandleW(nullptr), L"NoticeDialog", &wc));
  }
}

}  // namespace
