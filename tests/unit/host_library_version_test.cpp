// The version that the host reads from the library file it loaded: the
// file behind the SONAME on Linux, the VERSIONINFO resource on Windows;
// and what it says of a file that carries none.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host_system.h"

namespace host {
namespace {

namespace fs = std::filesystem;

TEST(HostLibraryVersion, IsReadFromTheLoadedFile) {
  std::string error;
  const std::unique_ptr<LoadedLibrary> library =
      LoadLibraryAt(fs::path(AMBREL_LIBRARY_LOAD_PATH), &error);
  ASSERT_NE(library, nullptr) << error;
  const LibraryVersion version = library->Version();
  EXPECT_EQ(version.version, AMBREL_LIBRARY_VERSION) << version.error;
  EXPECT_EQ(version.file.filename(), fs::path(AMBREL_LIBRARY_PATH).filename());
}

#if defined(_WIN32)
TEST(HostLibraryVersion, AFileWithoutAResourceHasNoneAndSaysWhy) {
  std::string error;
  const std::unique_ptr<LoadedLibrary> library =
      LoadLibraryAt(fs::path(AMBREL_UNVERSIONED_LIBRARY_PATH), &error);
  ASSERT_NE(library, nullptr) << error;
  const LibraryVersion version = library->Version();
  EXPECT_EQ(version.version, "");
  EXPECT_NE(version.error, "");
  EXPECT_EQ(version.file.filename(), fs::path(AMBREL_UNVERSIONED_LIBRARY_PATH).filename());
}
#endif

}  // namespace
}  // namespace host
