// The Windows reader of owners and access lists behind the check before
// the elevated start and the owner of a folder, on the descriptors the
// system keeps (under Wine: those it makes from the Unix owner and mode, in
// which its own account owns what the test makes).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/env.h"
#include "support/executable_env.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ExecutableEnv;
using ambrel::testing::ScopedEnv;
using ambrel::testing::TempDir;

bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Gives `path` the access list `sddl` (its own entries alone).
void SetAccessList(const fs::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr),
            0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
}

class AdminOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(script_.parent_path());
    std::ofstream(script_) << "@echo off\r\n";
    std::ofstream(host_ / "PcDiagHost.exe") << "";
  }

  TempDir dir_;
  const fs::path host_ = dir_.path() / "host";
  const fs::path script_ = host_ / "res" / "script" / "StabilityLog" / "Collectlogs.cmd";
  ExecutableEnv env_{host_ / "PcDiagHost.exe"};
  ScopedEnv scoped_{&env_};
};

TEST_F(AdminOnlyTest, AFolderOnTheWayThatEveryoneMayWriteRefusesTheStart) {
  platform::Env& env = platform::CurrentEnv();
  const platform::Status laid_out = env.CheckOnlyAdministratorsChange(script_.wstring());
  if (UnderWine()) {
    // Wine's one account owns what it makes, and counts as an administrator.
    EXPECT_TRUE(laid_out.ok()) << laid_out.ToString();
  } else {
    // A test's folder is its user's.
    EXPECT_NE(laid_out.ToString().find("may be written by owner "), std::string::npos);
  }
  // Everyone may add files and folders to res\ (under Wine: mode 0777).
  SetAccessList(host_ / "res", L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)");
  const platform::Status refused = env.CheckOnlyAdministratorsChange(script_.wstring());
  EXPECT_EQ(refused.kind(), platform::Status::Kind::kPermissionDenied) << refused.ToString();
  EXPECT_EQ(refused.path(), (host_ / "res").string());
  EXPECT_NE(refused.code().find("(S-1-1-0): FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, "
                                "FILE_DELETE_CHILD, DELETE"),
            std::string::npos)
      << refused.code();
  // A script that is not there runs nothing: the start fails for that.
  SetAccessList(host_ / "res", L"D:(A;;FA;;;SY)(A;;FA;;;BA)");
  if (UnderWine()) {
    EXPECT_TRUE(
        env.CheckOnlyAdministratorsChange((script_.parent_path() / "none.cmd").wstring()).ok());
  }
}

TEST_F(AdminOnlyTest, AFolderOfThisAccountNamesNoOtherOwner) {
  EXPECT_EQ(platform::CurrentEnv().OtherAccountOwning(host_.wstring()), "");
  EXPECT_EQ(platform::CurrentEnv().OtherAccountOwning((host_ / "missing").wstring()), "");
}

}  // namespace
