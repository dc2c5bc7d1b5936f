// What the tests of the consent dialog share (notice_dialog_test.cpp and
// the POSIX-only notice_dialog_posix_test.cpp): a host folder with the
// shipped resources, the executable in it, and the user's locale name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dui/dui.h"
#include "dui_fake_display.h"
#include "platform/env.h"
#include "support/executable_env.h"
#include "support/system.h"
#include "support/temp_dir.h"
#include "ui/notice_ui.h"

namespace ambrel::testing {

inline const std::filesystem::path kShippedRes =
    std::filesystem::path(AMBREL_TEST_SOURCE_DIR) / "res";

// The executable in a folder of the test's, and the user's locale name
// when the test gives one.
class UiEnv : public ExecutableEnv {
 public:
  explicit UiEnv(std::string executable) : ExecutableEnv(std::move(executable)) {
    platform::SetEnvForTesting(this);
  }
  ~UiEnv() override { platform::SetEnvForTesting(nullptr); }
  std::wstring UserLocaleName() override { return locale ? *locale : EnvWrapper::UserLocaleName(); }

  std::optional<std::wstring> locale;
};

// A host folder with the shipped resources, the executable in it, and the
// UI set up as the collection does it.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() : env_(dir_.str() + "/PcDiagHost") {
    std::filesystem::copy(kShippedRes, dir_.path() / "res",
                          std::filesystem::copy_options::recursive);
    // Windows' own texts in their place, as the install lays them out.
    if (!kPosix) {
      for (const auto& texts :
           std::filesystem::directory_iterator(kShippedRes / "values/windows")) {
        std::filesystem::copy_file(texts.path(),
                                   dir_.path() / "res/values" / texts.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    env_.locale = L"en-US";
    ambrel::InitUiResources();
  }

  void UseLayout(const std::string& xml) { dir_.Write("res/layout/remotelog.xml", xml); }

  int Show(std::vector<dui::testing::Step> steps, const std::string& page = "StabilityLog") {
    for (dui::testing::Step& step : steps) displays_.script.push_back(std::move(step));
    return ambrel::ShowNoticeDialog(page);
  }

  TempDir dir_;
  UiEnv env_;
  dui::testing::ScopedFakeDisplays displays_;
};

}  // namespace ambrel::testing
