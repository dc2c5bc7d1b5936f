// The consent dialog and the UI set-up: the language choice, the shipped
// layout and language files, and the dialog's answers driven through the
// window layer by a scripted display. The language from the locale
// variables and the dialog on a real terminal are in
// notice_dialog_posix_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ambrel/log_text.h"
#include "ambrel/stability_log.h"
#include "dui/dui.h"
#include "dui_fake_display.h"
#include "notice_dialog_fixture.h"
#include "platform/env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "system.h"
#include "text.h"
#include "ui/notice_dialog.h"
#include "ui/notice_ui.h"

namespace {

// Set while a test wants allocations that do not throw to fail.
std::atomic<bool> g_fail_nothrow_new{false};

}  // namespace

// Replaces the non-throwing form of global new for the whole test program, so other code that uses
// this form runs through here too. While the flag is down it behaves like the usual one: memory or
// null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_nothrow_new.load()) return nullptr;
  try {
    // The ordinary new does the allocating, so the usual delete fits the memory. Its
    // std::bad_alloc has to be caught here: leaving a noexcept function by an exception ends the
    // program.
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

using ambrel::NoticeDialog;
using ambrel::ShowNoticeDialog;
using ambrel::testing::DialogTest;
using ambrel::testing::kShippedRes;
using ambrel::testing::UiEnv;
using dui::Input;
using dui::testing::Press;
using dui::testing::ScopedFakeDisplays;
using dui::testing::Send;
using dui::testing::Step;
using Kind = dui::Input::Kind;

// The folders of the shipped texts: POSIX's, and Windows' own.
const char* const kTextFolders[] = {"values", "values/windows"};

// The shipped texts of a language, by id, from `folder` below res/.
std::map<std::wstring, dui::CDuiString> ShippedTexts(const std::string& language,
                                                     const std::string& folder = "values") {
  std::string xml;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a map. After a failure the test goes on with whatever the map holds.
  EXPECT_TRUE(dui::ReadResourceFile(
      dui::CDuiString((kShippedRes / folder / (language + ".xml")).wstring().c_str()), &xml));
  std::map<std::wstring, dui::CDuiString> texts;
  EXPECT_TRUE(dui::ParseLanguageFile(xml, &texts)) << language;
  return texts;
}

// The id has to be in the language file: operator[] on the map adds an empty text for one that is
// not. The text is returned by value, as the map is gone when the call ends.
std::wstring Shipped(const std::string& language, const std::wstring& id) {
  return ShippedTexts(language)[id].str();
}

TEST_F(DialogTest, OnlyAgreeGivesConsent) {
  // The steps are what the display hands the dialog, one at a time, and the result is 1 for
  // consent and 0 for anything else. A minimised dialog uses up the next key just to unfold: in m,
  // a, c the "a" only unfolds, so "c" decides and the result is 0, while in m, z, a the "z"
  // unfolds and "a" agrees.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int result;
  } cases[] = {
      {"agree", {Press(U'a')}, 1},
      {"agree in upper case", {Press(U'A')}, 1},
      {"cancel", {Press(U'c')}, 0},
      {"close", {Press(U'x')}, 0},
      {"Esc", {Send(Kind::kEscape)}, 0},
      {"interrupt or end of input", {Send(Kind::kClose)}, 0},
      {"no input at all", {}, 0},
      {"Enter on the first focus, cancel", {Send(Kind::kActivate)}, 0},
      {"Left to agree, then Enter", {Send(Kind::kPrevious), Send(Kind::kActivate)}, 1},
      {"Tab to minimise and Enter, a key, agree",
       {Send(Kind::kNext), Send(Kind::kActivate), Press(U'z'), Press(U'a')},
       1},
      {"minimise, a key, agree", {Press(U'm'), Press(U'z'), Press(U'a')}, 1},
      {"minimise, then agree unfolds only", {Press(U'm'), Press(U'a'), Press(U'c')}, 0},
      {"minimise, then a close", {Press(U'm'), Send(Kind::kClose)}, 0},
      {"keys of no button, then cancel",
       {Press(U'q'), Press(U'1'), Send(Kind::kRedraw), Press(U'c')},
       0},
  };
  // Not const, since the steps are moved out of the table into the script; each case can run only
  // once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A set of displays for each case, so that the counts below start from zero and can be
    // compared with 1.
    ScopedFakeDisplays displays;
    for (Step& step : c.steps) displays.script.push_back(std::move(step));
    EXPECT_EQ(ShowNoticeDialog("StabilityLog"), c.result);
    // An empty script shows that the dialog read every step and did not close early. Without this,
    // a dialog that closed on "q" would also give 0 and pass as a refusal.
    EXPECT_TRUE(displays.script.empty());
    // Centred and made topmost before the loop; destroyed after it.
    EXPECT_EQ(displays.record.centred, 1);
    EXPECT_EQ(displays.record.topmost, 1);
    // Counts topmost steps made after input had been read; zero means that the window was raised
    // before the first key.
    EXPECT_EQ(displays.record.topmost_after_inputs, 0);
    EXPECT_EQ(displays.record.opened, 1);
    EXPECT_EQ(displays.record.ended, 1);
    EXPECT_EQ(displays.record.destroyed, 1);
  }
}

// An agreement given before the display has shown the whole notice is dropped, and the dialog
// stays open. In "agree, seen, agree" the first "a" does nothing, the null step marks the notice
// as seen, and the second "a" gives 1 after three inputs. Cancel and close need no such mark.
TEST_F(DialogTest, AgreeCountsOnlyOnceTheWholeNoticeHasBeenOnScreen) {
  struct Case {
    const char* what;
    std::vector<Step> steps;  // a null step: the display has shown all of it now
    int result;
    int inputs;
  } cases[] = {
      {"agree, then cancel", {Press(U'a'), Press(U'c')}, 0, 2},
      {"Left to agree and Enter, then close",
       {Send(Kind::kPrevious), Send(Kind::kActivate), Press(U'x')},
       0,
       3},
      {"agree, seen, agree", {Press(U'a'), nullptr, Press(U'a')}, 1, 3},
      {"seen, Left to agree and Enter",
       {nullptr, Send(Kind::kPrevious), Send(Kind::kActivate)},
       1,
       3},
      {"agree, then the script ends", {Press(U'a')}, 0, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedFakeDisplays displays;
    // Has to be cleared before the dialog runs. The other tests leave it alone, and there the
    // first agree counts.
    displays.record.whole_view_seen = false;
    for (Step& step : c.steps) {
      // The null steps are filled in here because they need this case's own displays, which the
      // table cannot name. The step hands back a redraw, which presses nothing but still counts as
      // an input.
      if (step == nullptr) {
        step = [&displays] {
          displays.record.whole_view_seen = true;
          return Input{Kind::kRedraw, 0};
        };
      }
      displays.script.push_back(std::move(step));
    }
    EXPECT_EQ(ShowNoticeDialog("StabilityLog"), c.result);
    // The count tells a dropped agree from one that closed the dialog. A read past the end of the
    // script counts as well: "agree, then the script ends" has one step but two inputs, and the
    // second one ends the dialog as a refusal.
    EXPECT_EQ(displays.record.inputs, c.inputs);
  }
}

TEST_F(DialogTest, TheFocusStartsOnCancel) {
  Show({Send(Kind::kClose)});
  // Stops the test here if nothing was drawn, as front() on an empty vector is undefined.
  ASSERT_FALSE(displays_.record.frames.empty());
  EXPECT_EQ(displays_.record.frames.front().focus, L"cancelbutton");
}

// The styles and places are compared with plain numbers and not with dui's constants, so a changed
// constant fails here too.
TEST_F(DialogTest, TheWindowIsATopLevelPopupOfItsClass) {
  Show({Send(Kind::kClose)});
  const dui::testing::DisplayRecord& made = displays_.record;
  EXPECT_EQ(made.class_name, L"NoticeDialog");
  EXPECT_EQ(made.name, L"NoticeDialog");
  EXPECT_EQ(made.params.parent, nullptr);
  EXPECT_EQ(made.params.style, 0x80000000u);  // WS_POPUP
  EXPECT_EQ(made.params.ex_style, 0x100u);    // WS_EX_WINDOWEDGE
  // 0x80000000 has the top bit set and reads as a negative int, hence the cast before comparing.
  // All four values have to be the default, which leaves place and size to the window system.
  for (int place : {made.params.x, made.params.y, made.params.cx, made.params.cy}) {
    EXPECT_EQ(static_cast<unsigned>(place), 0x80000000u);  // CW_USEDEFAULT
  }
  EXPECT_EQ(made.attached, 1);
}

// Both headings are in the language file, so finding one and missing the other shows that the page
// was switched and that the hidden page's texts are not drawn.
TEST_F(DialogTest, ShowsTheNoticePageOfTheOperation) {
  Show({Send(Kind::kClose)}, "StabilityLog");
  ASSERT_EQ(displays_.record.frames.size(), 1u);
  const std::wstring& shown = displays_.record.frames[0].texts;
  EXPECT_NE(shown.find(Shipped("en-US", L"stabilitylog.heading")), std::wstring::npos) << shown;
  EXPECT_EQ(shown.find(Shipped("en-US", L"general.heading")), std::wstring::npos) << shown;
}

TEST_F(DialogTest, AnUnknownPageKeepsThePageShownFirst) {
  // Page names match exactly: another case, an empty name, or a name with a stray byte that is not
  // valid UTF-8 selects nothing. The dialog is still shown with its first page, and agreeing to it
  // still gives 1.
  for (const char* page : {"NoSuchPage", "stabilitylog", "", "StabilityLog\xe4"}) {
    ScopedFakeDisplays displays;
    displays.script.push_back(Press(U'a'));
    EXPECT_EQ(ShowNoticeDialog(page), 1) << page;
    ASSERT_EQ(displays.record.frames.size(), 1u);
    const std::wstring& shown = displays.record.frames[0].texts;
    EXPECT_NE(shown.find(Shipped("en-US", L"general.heading")), std::wstring::npos) << page;
    EXPECT_EQ(shown.find(Shipped("en-US", L"stabilitylog.heading")), std::wstring::npos) << page;
  }
}

// A small layout with its texts written out, so it needs no ids from a language file. The label
// bears the name of the tab layout but is of another type, so the dialog has to check the type
// before it uses the control as one. "otherbutton" can be clicked but means nothing to the dialog.
constexpr const char* kButtonsOnly = R"(<Window text="caption" focus="cancelbutton">
    <Label name="majortablayout" text="a label, not a tab layout"/>
    <Button name="agreebutton" text="Agree" shortcut="a"/>
    <Button name="cancelbutton" text="Cancel" shortcut="c"/>
    <Button name="closebutton" text="Close" shortcut="x"/>
    <Button name="minbutton" text="Minimise" shortcut="m"/>
    <Button name="otherbutton" text="Other" shortcut="o"/>
  </Window>)";

TEST_F(DialogTest, WorksWithoutATabLayout) {
  UseLayout(kButtonsOnly);
  // "o" is ignored, "m" minimises, "z" unfolds and "a" agrees: four inputs, checked before the
  // next Show because the record keeps counting.
  EXPECT_EQ(Show({Press(U'o'), Press(U'm'), Press(U'z'), Press(U'a')}), 1);
  EXPECT_EQ(displays_.record.inputs, 4);  // the click on "otherbutton" closed nothing
  EXPECT_EQ(Show({Press(U'x')}), 0);
}

// Notifications that the dialog must ignore, sent while its loop runs.
TEST_F(DialogTest, IgnoresClicksWithoutASenderOrFromOtherControls) {
  UseLayout(kButtonsOnly);
  // Built directly and not through ShowNoticeDialog, since the test needs the object itself to
  // call Notify and to look up its controls.
  NoticeDialog dialog;
  ASSERT_NE(dialog.Create(nullptr, L"NoticeDialog", dui::kStylePopup, dui::kExStyleWindowEdge,
                          dui::kUseDefault, dui::kUseDefault, dui::kUseDefault, dui::kUseDefault,
                          nullptr),
            nullptr);
  dui::CPaintManagerUI& controls = dialog.GetPaintManager();
  // Makes a step that calls Notify from inside the running loop, as a real control would, and then
  // hands back a redraw so that the loop goes on. The type and the sender are captured by value
  // because the step runs after this lambda has returned.
  const auto notify = [&dialog](const wchar_t* type, dui::CControlUI* sender) -> Step {
    return [&dialog, type, sender] {
      dui::Notification msg{dui::CDuiString(type), sender};
      dialog.Notify(msg);
      return Input{Kind::kRedraw, 0};
    };
  };
  // Looked up after Create, which builds the controls from the layout.
  dui::CControlUI* agree = controls.FindControl(L"agreebutton");
  // One notification for each way to miss: no sender, a control that is no button, a button
  // without a meaning, and on the agree button itself another type, another case and a trailing
  // space. If one of them counted as agree, the loop would end before "c" and the result would not
  // be a refusal.
  displays_.script = {
      notify(L"click", nullptr),
      notify(L"click", controls.FindControl(L"majortablayout")),
      notify(L"click", controls.FindControl(L"otherbutton")),
      notify(L"setfocus", agree),
      notify(L"Click", agree),
      notify(L"click ", agree),
      Press(U'c'),
  };
  EXPECT_EQ(dialog.ShowModal(), ambrel::kNoticeDeclined);
  // Six notifications and the final key: none of the six closed the dialog.
  EXPECT_EQ(displays_.record.inputs, 7);
}

// These are the dialog's own closing codes, 1 for agree and 2 for cancel or close.
// ShowNoticeDialog gives its callers 1 or 0 instead, so the two results must not be mixed up.
TEST_F(DialogTest, ClosesWithOneOnAgreeAndTwoOnCancelAndClose) {
  const std::pair<char32_t, int> cases[] = {{U'a', 1}, {U'c', 2}, {U'x', 2}};
  for (const auto& [key, code] : cases) {
    NoticeDialog dialog;
    ASSERT_NE(dialog.Create(nullptr, L"NoticeDialog", 0, 0, 0, 0, 0, 0), nullptr);
    // Minimises and unfolds first, so the codes are also checked for a dialog that has been folded
    // once.
    displays_.script = {Press(U'm'), Press(U' '), Press(key)};
    EXPECT_EQ(dialog.ShowModal(), code);
  }
  EXPECT_STREQ(NoticeDialog().GetWindowClassName(), L"NoticeDialog");
}

TEST_F(DialogTest, NoConsentWithoutAWindow) {
  // Four ways for a layout to fail: empty, cut off, a wrong root element, and a text id that the
  // language file does not have.
  const std::string broken[] = {
      "", "<Window><Button name='agreebutton'", "<Layout/>",
      "<Window><Button name='agreebutton' textid='no.such.text'/></Window>"};
  for (const std::string& xml : broken) {
    UseLayout(xml);
    ScopedFakeDisplays displays;
    // Agree is waiting in the script, so a window that did open would give 1 and fail the test.
    displays.script.push_back(Press(U'a'));
    EXPECT_EQ(ShowNoticeDialog("StabilityLog"), 0) << xml;
    EXPECT_TRUE(displays.record.frames.empty()) << xml;
    // Compares the two counts and not fixed numbers: a display may or may not be opened before the
    // layout fails, but one that is opened has to be destroyed.
    EXPECT_EQ(displays.record.opened, displays.record.destroyed);
    EXPECT_EQ(displays.record.topmost, 0) << xml;  // no window, no topmost step
  }
}

TEST_F(DialogTest, NoConsentWithoutTheLayoutOrLanguageFile) {
  const char* missing[] = {"res/layout/remotelog.xml", "res/values/en-US.xml"};
  for (const char* file : missing) {
    // The files are removed from a copy, which leaves the shipped folder whole for the other
    // tests.
    ambrel::testing::TempDir other;
    std::filesystem::copy(kShippedRes, other.path() / "res",
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(other.path() / file);
    // The program's path decides where the resources are looked for, so the environment has to be
    // in place before InitUiResources runs; a later change would have no effect on what is loaded.
    UiEnv env(other.str() + "/PcDiagHost");
    env.locale = L"en-US";
    ambrel::InitUiResources();
    ScopedFakeDisplays displays;
    displays.script.push_back(Press(U'a'));
    EXPECT_EQ(ShowNoticeDialog("StabilityLog"), 0) << file;
    EXPECT_TRUE(displays.record.frames.empty()) << file;
  }
}

// A notice that cannot be shown reads as a refusal in the result, so one
// log line says which file is at fault and why, or that there is no
// display to show it on; a dialog that is shown logs nothing.
TEST_F(DialogTest, ANoticeThatCannotBeShownLogsTheFileAndTheReason) {
  struct Case {
    const char* file;      // spoiled, relative to the host folder
    const char* contents;  // null: removed
    const char* reason;
  } cases[] = {
      {"res/layout/remotelog.xml", nullptr, "it is missing or cannot be read"},
      {"res/layout/remotelog.xml", "<Window><Button name='agreebutton'",
       "it is not a valid layout"},
      {"res/values/en-US.xml", nullptr, "it is missing or cannot be read"},
      {"res/values/en-US.xml", "<Language><Text id='a'>open", "it is not a valid language file"},
      // A text that the layout names and the language file has not: the
      // language file is at fault, with the id.
      {"res/values/en-US.xml", "<Language name='en-US'><Text id='a'>A</Text></Language>",
       "it has no text \"window.caption\", which the layout "},
      // Bytes that are no UTF-8, by line and what is wrong with them.
      {"res/values/en-US.xml", "<Language name='en-US'>\n<Text id='a'>Agr\xC3(</Text>",
       "it is not UTF-8 text: line 2: the character that 0xC3 begins is cut short"},
      {"res/values/en-US.xml", "<Language>\n\n\n<Text id='a'>\x80</Text></Language>",
       "it is not UTF-8 text: line 4: the byte 0x80 continues no character"},
      {"res/layout/remotelog.xml", "<Window>\n\n<Label text='\xFF'/></Window>",
       "it is not UTF-8 text: line 3: the byte 0xFF begins no character"},
      {"res/layout/remotelog.xml", "<Window text='\xE0\x80\xAF'/>",
       "it is not UTF-8 text: line 1: the bytes from 0xE0 are a longer form, a surrogate or past "
       "U+10FFFF, not a character"},
  };
  {
    // Captured in a block of its own, so that these messages do not mix with those of the cases
    // below. The dialog that is shown comes first, because the list has to be empty after it and
    // hold exactly one line after the second call.
    ambrel::testing::LogCapture capture;
    EXPECT_EQ(Show({Press(U'a')}), 1);
    EXPECT_TRUE(capture.messages().empty());
    ScopedFakeDisplays none(ScopedFakeDisplays::Mode::kNoDisplay);
    EXPECT_EQ(ShowNoticeDialog("StabilityLog"), 0);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"the notice could not be shown: there is no terminal or "
                                       "display to show it on(ShowNoticeDialog)"});
  }
  for (const Case& c : cases) {
    ambrel::testing::TempDir other;
    std::filesystem::copy(kShippedRes, other.path() / "res",
                          std::filesystem::copy_options::recursive);
    if (c.contents == nullptr) {
      std::filesystem::remove(other.path() / c.file);
    } else {
      other.Write(c.file, c.contents);
    }
    UiEnv env(other.str() + "/PcDiagHost");
    env.locale = L"en-US";
    ambrel::InitUiResources();
    ScopedFakeDisplays displays;
    displays.script.push_back(Press(U'a'));
    // Started after InitUiResources, so only what is logged while showing the notice is counted.
    ambrel::testing::LogCapture capture;
    EXPECT_EQ(ShowNoticeDialog("StabilityLog"), 0) << c.file;
    // Exactly one event, even where both the layout and the language file are involved; it also
    // guards the access to the first element.
    ASSERT_EQ(capture.events().size(), 1u) << c.file;
    const ambrel::testing::LoggedEvent& event = capture.events()[0];
    EXPECT_EQ(event.level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(event.file, "Ambrel");
    // The file by its path in this host folder, in the system's own
    // separators.
    EXPECT_NE(event.message.find(other.path().filename().string()), std::string::npos)
        << event.message;
    // The table writes paths with "/", while the message uses the system's separator, so the path
    // is converted before the search.
    EXPECT_NE(event.message.find(std::filesystem::path(c.file).make_preferred().string()),
              std::string::npos)
        << event.message;
    EXPECT_NE(event.message.find(c.reason), std::string::npos) << event.message;
    EXPECT_TRUE(event.message.ends_with(ambrel::kNoticeNotShownLogEnding)) << event.message;
  }
}

TEST_F(DialogTest, NoConsentWithoutADisplay) {
  ScopedFakeDisplays none(ScopedFakeDisplays::Mode::kNoDisplay);
  EXPECT_EQ(ShowNoticeDialog("StabilityLog"), 0);
}

TEST_F(DialogTest, NoWindowWhenTheDialogCannotBeAllocated) {
  displays_.script.push_back(Press(U'a'));
  // Raised for this one call and lowered before any check, so that gtest and the library do not
  // meet failing allocations.
  g_fail_nothrow_new = true;
  const int result = ShowNoticeDialog("StabilityLog");
  g_fail_nothrow_new = false;
  EXPECT_EQ(result, 0);
  // The allocation fails before a display is opened, so the scripted agree is never read.
  EXPECT_EQ(displays_.record.opened, 0);
}

TEST_F(DialogTest, EachCallShowsADialogOfItsOwn) {
  EXPECT_EQ(Show({Press(U'a')}), 1);
  EXPECT_EQ(Show({Press(U'c')}), 0);
  EXPECT_EQ(Show({Press(U'a')}), 1);
  // The fixture's record adds up over the calls: three dialogs opened and three destroyed, none
  // used again.
  EXPECT_EQ(displays_.record.opened, 3);
  EXPECT_EQ(displays_.record.destroyed, 3);
}

TEST_F(DialogTest, InitUiResourcesPointsAtTheExecutablesFolder) {
  // Both paths end in a separator, since file names are appended to them.
  const std::wstring folder = dir_.path().wstring() + L"/";
  EXPECT_TRUE(dui::CPaintManagerUI::GetResourcePath() == (folder + L"res/").c_str());
  EXPECT_TRUE(dui::UICulture::GetInstance()->getResPath() == (folder + L"res/values/").c_str());
  EXPECT_TRUE(dui::UICulture::GetInstance()->isLoaded());
}

TEST_F(DialogTest, ChineseOnlyForExactlyZhCN) {
  struct Case {
    const wchar_t* locale;
    const wchar_t* language;
  } cases[] = {
      {L"zh-CN", L"zh-CN"},  {L"zh-cn", L"en-US"},  {L"ZH-CN", L"en-US"},  {L"zh-TW", L"en-US"},
      {L"zh-HK", L"en-US"},  {L"zh", L"en-US"},     {L"en-GB", L"en-US"},  {L"de-DE", L"en-US"},
      {L"zh-CNx", L"en-US"}, {L"zh-CN ", L"en-US"}, {L" zh-CN", L"en-US"}, {L"", L"en-US"},
      {L"en-US", L"en-US"},
  };
  for (const Case& c : cases) {
    // InitUiResources reads the locale, so it is set first. The culture is a single shared object,
    // and each round has to replace the language of the one before: the first row loads Chinese
    // and the second has to bring back English.
    env_.locale = c.locale;
    ambrel::InitUiResources();
    dui::UICulture& culture = *dui::UICulture::GetInstance();
    EXPECT_TRUE(culture.getLocale() == c.language) << c.locale;
    // Guards the use of the pointer below, as a text that is not loaded comes back as null.
    ASSERT_NE(culture.getText(L"window.title"), nullptr) << c.locale;
    EXPECT_EQ(culture.getText(L"window.title")->str(),
              Shipped(dui::WideToUtf8(c.language), L"window.title"))
        << c.locale;
  }
}

TEST_F(DialogTest, TheChineseNoticeIsShownForZhCN) {
  env_.locale = L"zh-CN";
  ambrel::InitUiResources();
  EXPECT_EQ(Show({Press(U'a')}), 1);
  ASSERT_EQ(displays_.record.frames.size(), 1u);
  EXPECT_NE(displays_.record.frames[0].texts.find(L"稳定性日志收集"), std::wstring::npos);
}

// The shipped layout and language files, read as the dialog reads them.
TEST(ShippedResources, EveryLanguageHasTheSameTextsAndAnHonestNotice) {
  const auto english = ShippedTexts("en-US");
  const auto chinese = ShippedTexts("zh-CN");
  // Only the ids are compared, as the texts differ by language. An id that one file lacks would
  // make a layout naming it fail in that language.
  std::set<std::wstring> english_ids, chinese_ids;
  for (const auto& [id, text] : english) english_ids.insert(id);
  for (const auto& [id, text] : chinese) chinese_ids.insert(id);
  EXPECT_EQ(english_ids, chinese_ids);

  std::wstring english_notice, chinese_notice;
  for (const auto& [id, text] : english) {
    // rfind with position 0 looks only at the start, so this means "begins with". The texts are
    // joined so that a phrase is found whichever of them holds it.
    if (id.rfind(L"stabilitylog.", 0) == 0) english_notice += text.str() + L" ";
  }
  for (const auto& [id, text] : chinese) {
    if (id.rfind(L"stabilitylog.", 0) == 0) chinese_notice += text.str() + L" ";
  }
  // What the user is told before agreeing. A reworded notice has to keep these phrases, or this
  // list has to change with it.
  for (const wchar_t* phrase :
       {L"kernel messages", L"system journal", L"this boot", L"previous", L"crash reports",
        L"uptime", L"memory", L"disks", L"administrator rights", L"log/Stabilitylog.zip",
        L"Nothing is sent anywhere",
        L"An earlier archive log/Stabilitylog.zip is replaced by the new one, or kept beside it"}) {
    EXPECT_NE(english_notice.find(phrase), std::wstring::npos) << phrase;
  }
  for (const wchar_t* phrase :
       {L"内核消息", L"系统日志", L"本次启动", L"上一次启动", L"崩溃报告", L"运行时间", L"内存",
        L"磁盘", L"管理员权限", L"log/Stabilitylog.zip", L"不会向任何地方发送",
        L"此前留下的 log/Stabilitylog.zip 将被新的压缩包替换", L"以另一个名称保留在新压缩包旁边"}) {
    EXPECT_NE(chinese_notice.find(phrase), std::wstring::npos) << dui::WideToUtf8(phrase);
  }
}

// The notice's texts on Windows say what the batch script collects, and
// name the archive with the system's separator; the ids are the same.
TEST(ShippedResources, TheWindowsNoticeSaysWhatTheBatchScriptCollects) {
  // Reads the batch script as well as the notice, so neither can change alone. For example,
  // sorting in descending order and taking the first 500 is what lets the notice say "latest 500
  // records", "newest first".
  const std::string script =
      ambrel::testing::ReadFile(kShippedRes / "script/StabilityLog/windows/Collectlogs.cmd");
  for (const char* step :
       {":event_log System System.evtx", ":event_log Application Application.evtx", "wevtutil epl",
        "%SystemRoot%\\Minidump\\*.dmp", "systeminfo.exe",
        "Win32_ReliabilityRecords | Sort-Object TimeGenerated -Descending |",
        "| Select-Object -First 500 TimeGenerated", "echo computer: %COMPUTERNAME%",
        "echo user: %USERNAME%"}) {
    EXPECT_NE(script.find(step), std::string::npos) << step;
  }
  const struct {
    const char* language;
    std::vector<const wchar_t*> phrases;
  } cases[] = {
      {"en-US",
       {L"System and Application event logs", L"minidumps", L"systeminfo", L"updates installed",
        L"network adapters", L"latest 500 records of the Reliability Monitor, newest first",
        L"computer's name", L"user name", L"administrator rights", L"log\\Stabilitylog.zip",
        L"Nothing is sent anywhere",
        L"An earlier archive log\\Stabilitylog.zip is replaced by the new one, or kept beside it"}},
      {"zh-CN",
       {L"“系统”和“应用程序”事件日志", L"小型转储", L"systeminfo", L"已安装的更新", L"网络适配器",
        L"可靠性监视器的最近 500 条记录，按时间从新到旧排列", L"本机名称", L"用户名", L"管理员权限",
        L"log\\Stabilitylog.zip", L"不会向任何地方发送",
        L"此前留下的 log\\Stabilitylog.zip 将被新的压缩包替换", L"以另一个名称保留在新压缩包旁边"}},
  };
  for (const auto& c : cases) {
    const auto windows = ShippedTexts(c.language, "values/windows");
    const auto posix = ShippedTexts(c.language);
    std::set<std::wstring> windows_ids, posix_ids;
    for (const auto& [id, text] : windows) windows_ids.insert(id);
    for (const auto& [id, text] : posix) posix_ids.insert(id);
    EXPECT_EQ(windows_ids, posix_ids) << c.language;
    std::wstring notice;
    for (const auto& [id, text] : windows) {
      if (id.rfind(L"stabilitylog.", 0) == 0) notice += text.str() + L" ";
    }
    for (const wchar_t* phrase : c.phrases) {
      EXPECT_NE(notice.find(phrase), std::wstring::npos) << dui::WideToUtf8(phrase);
    }
    // Words of the POSIX notice that must not turn up in the Windows one, including the archive's
    // path with the wrong separator.
    for (const wchar_t* promise : {L"log/", L"journal", L"kernel", L"内核", L"磁盘"}) {
      EXPECT_EQ(notice.find(promise), std::wstring::npos) << dui::WideToUtf8(promise);
    }
    // The window's own text, which the taskbar shows, is the dialog's title.
    EXPECT_EQ(windows.at(L"window.caption").str(), windows.at(L"window.title").str());
  }
}

// The shipped layout with the texts of `folder` in `language`.
void ShippedLayoutHasWhatTheDialogNeeds(const std::string& folder, const char* language) {
  {
    // A culture of its own, so the shared one that the dialog tests rely on keeps its language.
    dui::UICulture culture;
    // Appending an empty name to the path adds the closing separator that the resource path needs.
    culture.setResPath((kShippedRes / folder / "").wstring().c_str());
    culture.setLocale(dui::Utf8ToWide(language).c_str(), true);
    dui::Layout layout;
    // An ASSERT in a helper leaves only the helper; the caller goes on with the next language and
    // folder.
    ASSERT_TRUE(dui::LoadLayoutFile(
        dui::CDuiString((kShippedRes / "layout" / "remotelog.xml").wstring().c_str()), culture,
        &layout))
        << language;
    EXPECT_TRUE(layout.focus == L"cancelbutton");
    EXPECT_TRUE(layout.escape == L"closebutton");
    // The cast gives null both when no control has the name and when it is of another type, so the
    // one check below covers both.
    auto* pages = dynamic_cast<dui::CTabLayoutUI*>(layout.root->FindByName(L"majortablayout"));
    ASSERT_NE(pages, nullptr);
    EXPECT_GE(pages->GetCount(), 2);
    // The page shown first must be another one. It is what an unknown operation gets, and it must
    // not claim to describe this collection.
    EXPECT_FALSE(pages->GetItemAt(pages->GetCurSel())->GetName() == L"StabilityLog");
    EXPECT_TRUE(pages->SelectItemByName(dui::CDuiString(L"StabilityLog")));
    const std::pair<const wchar_t*, wchar_t> buttons[] = {{L"agreebutton", L'a'},
                                                          {L"cancelbutton", L'c'},
                                                          {L"closebutton", L'x'},
                                                          {L"minbutton", L'm'}};
    for (const auto& [name, key] : buttons) {
      const dui::CControlUI* button = layout.root->FindByName(name);
      ASSERT_NE(button, nullptr) << name;
      EXPECT_TRUE(button->IsClickable()) << name;
      EXPECT_EQ(button->GetShortcut(), key) << name;
      EXPECT_FALSE(button->GetText().IsEmpty()) << name;
      // A mnemonic (Windows' "&") is the button's shortcut.
      const std::wstring& text = button->GetText().str();
      // For example, in "&Agree" the mark is at 0 and the next letter, lowered, is "a", which has
      // to equal the shortcut. A text without a mark is accepted.
      const std::size_t mark = text.find(L'&');
      if (mark != std::wstring::npos) {
        // A mark at the very end has no letter after it to compare.
        ASSERT_LT(mark + 1, text.size()) << name;
        EXPECT_EQ(static_cast<wchar_t>(std::towlower(text[mark + 1])), key) << name;
      }
    }
  }
}

TEST(ShippedResources, TheLayoutHasThePagesButtonsAndKeysTheDialogNeeds) {
  // Two folders by two languages, four runs over the same layout file with different texts; the
  // trace names the pair that failed.
  for (const char* folder : kTextFolders) {
    for (const char* language : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(std::string(folder) + " " + language);
      ShippedLayoutHasWhatTheDialogNeeds(folder, language);
    }
  }
}

}  // namespace
