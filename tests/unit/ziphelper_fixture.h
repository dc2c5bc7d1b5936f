// What the archive tests on real files share (ziphelper_test.cpp and the
// POSIX-only ziphelper_posix_test.cpp): a test directory addressed in the
// library's path form, the file set as a list, and file times.
#pragma once

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "imported/suite.h"
#include "support/log_capture.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "zip/ziphelper.h"
#include "zip_readers/zip_test_support.h"

namespace ambrel::testing {

using FileSet = std::vector<std::pair<std::string, std::string>>;

inline std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// The folder at `path` (the library's path form) held open, as the
// collection flow hands the log folder to the writer.
inline std::shared_ptr<platform::Directory> HeldFolder(const std::string& path) {
  std::unique_ptr<platform::Directory> held;
  EXPECT_TRUE(platform::CurrentEnv().OpenDirectory(CharsToWide(path.c_str()), &held).ok()) << path;
  return held;
}

inline FileSet SetOf(const ZipHelper& zip) {
  FileSet set;
  for (const auto& [source, member] : zip.files()) set.emplace_back(source, member.name);
  return set;
}

// Sets a file's last-write time to a UTC calendar time.
inline void SetWriteTime(const std::string& path, int year, int month, int day, int hour,
                         int minute, int second) {
  const std::time_t when = UtcSeconds(year, month, day, hour, minute, second);
  const auto time = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(static_cast<long long>(when))));
  std::error_code error;
  std::filesystem::last_write_time(Posix(path), time, error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

// The stored name of each member of an archive, its general-purpose flags
// and its "made by", in archive order.
struct StoredName {
  std::string name;
  unsigned long flags = 0;
  unsigned long made_by = 0;
  bool operator==(const StoredName&) const = default;
};

inline std::vector<StoredName> StoredNames(const std::string& archive) {
  std::vector<StoredName> names;
  unzFile zip = unzOpen64(Posix(archive).c_str());
  if (zip == nullptr) return names;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[1024] = {};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    names.push_back({name, info.flag, info.version});
  }
  unzClose(zip);
  return names;
}

class ZipHelperTest : public ::testing::Test {
 protected:
  // The test's directory in the library's path form; deeper levels are
  // joined with backslashes, as the collection flow does.
  std::string D() const { return dir_.str(); }
  std::string Put(const std::string& relative, const std::string& content) const {
    dir_.Write(Posix(relative), content);
    return D() + "\\" + relative;
  }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(dir_.path() / Posix(relative));
  }
  // The names of what a directory holds.
  std::vector<std::string> Listing(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / Posix(relative))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folder of the worked example: three files, a folder Event with a
  // file and a folder old with a file, and an empty folder spare.
  std::string MakeWorkedExample() const {
    Put("log\\Stabilitylog\\app.log", "app log\n");
    Put("log\\Stabilitylog\\B.txt", "B");
    Put("log\\Stabilitylog\\Event.txt", "event text");
    Put("log\\Stabilitylog\\Event\\System.evtx", RandomBytes(30000));
    Put("log\\Stabilitylog\\Event\\old\\a.txt", std::string(9000, 'a'));
    MakeDir("log\\Stabilitylog\\spare");
    return D() + "\\log\\Stabilitylog";
  }

  TempDir dir_;
  LogCapture log_;
};

}  // namespace ambrel::testing
