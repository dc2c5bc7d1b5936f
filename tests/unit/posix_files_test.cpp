// The POSIX platform layer's file lookup, listing, reading, writing,
// deletion and renaming, with the Windows rules the library expects of them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/env.h"
#include "support/opened.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::ByPath;
using ambrel::testing::TempDir;
using platform::CurrentEnv;
using platform::FindData;
using platform::FindDataW;
using platform::WritableFile;
using Kind = platform::Status::Kind;

// Reads with the standard library, so that what the layer wrote is checked without the layer. A
// missing file gives an empty string, just as an empty one does.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class PosixFilesTest : public ::testing::Test {
 protected:
  PosixFilesTest() {
    dir_.Write("d/a.txt", "alpha");
    dir_.Write("d/b.log", "bravo!");
    dir_.Write("d/.hidden", "");
    dir_.Write("d/sub/c.txt", "c");
    dir_.Write("d/read-only.txt", "r");
    fs::permissions(dir_.path() / "d" / "read-only.txt", fs::perms::owner_read);
    fs::create_directory_symlink(dir_.path() / "d" / "sub", dir_.path() / "d" / "dir-link");
    fs::create_symlink(dir_.path() / "d" / "a.txt", dir_.path() / "d" / "file-link");
  }
  // A library path below the test's directory.
  std::string Lib(const std::string& relative) const { return dir_.str() + "\\" + relative; }
  // The directory at the library path `path`; null when it does not open.
  static std::unique_ptr<platform::Directory> Open(const std::string& path) {
    std::unique_ptr<platform::Directory> directory;
    const platform::Status status =
        CurrentEnv().OpenDirectory(fs::path(path).wstring(), &directory);
    EXPECT_EQ(status.ok(), directory != nullptr) << status.ToString();
    return directory;
  }
  // Every entry of the directory at `path`, by name; none when it does not
  // open.
  static std::vector<FindDataW> Listing(const std::string& path) {
    std::vector<FindDataW> entries;
    const std::unique_ptr<platform::Directory> directory = Open(path);
    if (directory == nullptr) return entries;
    FindDataW entry;
    while (directory->Next(&entry)) entries.push_back(entry);
    EXPECT_TRUE(directory->ListingStatus().ok());
    EXPECT_TRUE(directory->CloseListing().ok());
    std::sort(entries.begin(), entries.end(),
              [](const FindDataW& x, const FindDataW& y) { return x.name < y.name; });
    return entries;
  }
  // The entry `path` names, as the library's by-path entry points look it
  // up: examined in its folder, which platform::OpenParent opened; false
  // when there is none.
  static bool Find(const std::string& path, FindData* found) {
    std::wstring entry;
    FindDataW examined;
    const platform::Status status = ByPath(
        fs::path(path).wstring(), [&](platform::Directory& folder, const std::wstring& name) {
          entry = name;
          return folder.ExamineChild(name, &examined, nullptr);
        });
    if (!status.ok()) return false;
    found->name = CurrentEnv().NarrowName(entry);
    found->attributes = examined.attributes;
    found->last_write = examined.last_write;
    found->size = examined.size;
    return true;
  }
  // The file at the library path `path` open for reading, the same way;
  // null when it does not open.
  static std::unique_ptr<platform::ReadableFile> OpenRead(const std::string& path) {
    std::unique_ptr<platform::ReadableFile> file;
    const platform::Status status = ByPath(
        fs::path(path).wstring(), [&](platform::Directory& folder, const std::wstring& name) {
          return folder.OpenChildForRead(name, &file);
        });
    EXPECT_EQ(status.ok(), file != nullptr) << status.ToString();
    return file;
  }
  // Deletes the file `path` in its folder, the same way.
  static platform::Status Delete(const std::string& path) {
    return ByPath(fs::path(path).wstring(),
                  [&](platform::Directory& folder, const std::wstring& name) {
                    return folder.RemoveChildFile(name);
                  });
  }

  TempDir dir_;
};

// A directory lists every entry, "." and ".." included, and opens neither
// through a link nor as anything but a directory; a lookup takes its name
// literally.
TEST_F(PosixFilesTest, DirectoriesListAndLookupsFindTheirOneEntry) {
  using Names = std::vector<std::wstring>;
  const struct {
    std::string path;
    Names names;
  } listings[] = {
      {Lib("d"),
       {L".", L"..", L".hidden", L"a.txt", L"b.log", L"dir-link", L"file-link", L"read-only.txt",
        L"sub"}},
      {Lib("d\\"),
       {L".", L"..", L".hidden", L"a.txt", L"b.log", L"dir-link", L"file-link", L"read-only.txt",
        L"sub"}},
      {Lib("d\\sub"), {L".", L"..", L"c.txt"}},
      // Nothing is listed through a link, or of what is no directory.
      {Lib("d\\dir-link"), {}},
      {Lib("d\\a.txt"), {}},
      {Lib("missing"), {}},
  };
  for (const auto& c : listings) {
    Names names;
    for (const FindDataW& entry : Listing(c.path)) names.push_back(entry.name);
    EXPECT_EQ(names, c.names) << c.path;
  }

  const struct {
    std::string path;
    std::string name;  // empty: nothing found
  } lookups[] = {
      {Lib("d\\a.txt"), "a.txt"},
      {Lib("d/a.txt"), "a.txt"},
      {Lib("d\\sub"), "sub"},
      // A path that ends in a separator names no entry, as on Windows.
      {Lib("d\\sub\\"), ""},
      // '*' and '?' are taken literally.
      {Lib("d\\*.*"), ""},
      {Lib("d\\*.txt"), ""},
      {Lib("d\\?.log"), ""},
      // Nothing through a link, or below a file.
      {Lib("d\\dir-link\\c.txt"), ""},
      {Lib("d\\missing"), ""},
      {Lib("d\\a.txt\\b"), ""},
  };
  for (const auto& c : lookups) {
    FindData found;
    EXPECT_EQ(Find(c.path, &found), !c.name.empty()) << c.path;
    if (!c.name.empty()) {
      EXPECT_EQ(found.name, c.name) << c.path;
    }
  }
}

TEST_F(PosixFilesTest, EntriesCarryWindowsAttributesSizeAndTime) {
  const fs::path a = dir_.path() / "d" / "a.txt";
  struct stat st{};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  const platform::FileTime expected_time =
      (static_cast<platform::FileTime>(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL +
      static_cast<platform::FileTime>(st.st_mtim.tv_nsec / 100);

  // Looked up by its path and examined in its directory alike.
  FindData file;
  ASSERT_TRUE(Find(Lib("d\\a.txt"), &file));
  const std::unique_ptr<platform::Directory> d = Open(Lib("d"));
  ASSERT_NE(d, nullptr);
  FindDataW examined;
  ASSERT_TRUE(d->ExamineChild(L"a.txt", &examined, nullptr).ok());
  for (const auto& [attributes, size, time] :
       {std::tuple{file.attributes, file.size, file.last_write},
        std::tuple{examined.attributes, examined.size, examined.last_write}}) {
    EXPECT_EQ(attributes, std::uint32_t{platform::kAttrNormal});
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(time, expected_time);
  }
  FindData read_only;
  ASSERT_TRUE(Find(Lib("d\\read-only.txt"), &read_only));
  EXPECT_NE(read_only.attributes & platform::kAttrReadOnly, 0u);
  // A link looked up by its own path is the link.
  FindData link;
  ASSERT_TRUE(Find(Lib("d\\dir-link"), &link));
  EXPECT_TRUE(link.IsDirectoryLink());
  ASSERT_TRUE(Find(Lib("d\\file-link"), &link));
  EXPECT_FALSE(link.IsDirectory());
  EXPECT_NE(link.attributes & platform::kAttrReparsePoint, 0u);

  // Listed, each entry has its kind.
  const std::vector<FindDataW> entries = Listing(Lib("d"));
  auto entry = [&](const std::wstring& name) {
    for (const FindDataW& e : entries) {
      if (e.name == name) return e;
    }
    return FindDataW{};
  };
  EXPECT_TRUE(entry(L"a.txt").IsRegularFile());
  EXPECT_TRUE(entry(L"sub").IsDirectory());
  EXPECT_FALSE(entry(L"sub").IsDirectoryLink());
  EXPECT_TRUE(entry(L"dir-link").IsDirectoryLink());
  EXPECT_FALSE(entry(L"file-link").IsDirectory());
  EXPECT_NE(entry(L"file-link").attributes & platform::kAttrReparsePoint, 0u);
}

// A listing gives every entry the kind that its lookup gives it: directory,
// link to a directory, link to a file, regular file and FIFO.
TEST_F(PosixFilesTest, TheListingShowsTheKindsThatALookupShows) {
  ASSERT_EQ(::mkfifo((dir_.path() / "d" / "fifo").c_str(), 0600), 0);
  for (const std::string& path : {Lib("d"), Lib("d\\sub")}) {
    const std::unique_ptr<platform::Directory> directory = Open(path);
    ASSERT_NE(directory, nullptr) << path;
    const std::vector<FindDataW> listed = Listing(path);
    ASSERT_GT(listed.size(), 2u) << path;
    for (const FindDataW& entry : listed) {
      if (entry.name == L"." || entry.name == L"..") continue;
      const std::string name = fs::path(entry.name).string();
      FindDataW full;
      ASSERT_TRUE(directory->ExamineChild(entry.name, &full, nullptr).ok()) << name;
      EXPECT_EQ(entry.IsDirectory(), full.IsDirectory()) << name;
      EXPECT_EQ(entry.IsDirectoryLink(), full.IsDirectoryLink()) << name;
      EXPECT_EQ(entry.IsRegularFile(), full.IsRegularFile()) << name;
      EXPECT_EQ(entry.attributes & platform::kAttrDevice, full.attributes & platform::kAttrDevice)
          << name;
    }
  }
}

TEST_F(PosixFilesTest, ReadsRegularFilesOnly) {
  ASSERT_EQ(::mkfifo((dir_.path() / "d" / "fifo").c_str(), 0600), 0);
  // Neither a FIFO without a writer (it would block an ordinary open), nor
  // a directory, a device, a link, a file reached through a link or a
  // missing file opens.
  for (const std::string& path :
       {Lib("d\\fifo"), Lib("d\\sub"), std::string("/dev/null"), Lib("d\\file-link"),
        Lib("d\\dir-link\\c.txt"), Lib("d\\missing")}) {
    EXPECT_EQ(OpenRead(path), nullptr) << path;
  }

  struct Case {
    std::string path;
    std::string content;
  } cases[] = {{Lib("d\\b.log"), "bravo!"}, {Lib("d/b.log"), "bravo!"}};
  for (const auto& [path, content] : cases) {
    auto file = OpenRead(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->Size(), content.size());
    std::array<char, 4> buffer{};
    EXPECT_EQ(file->Read(buffer.data(), 4), 4u);  // not short: not yet at the end
    EXPECT_FALSE(file->AtEnd());
    std::string got(buffer.data(), 4);
    const std::size_t rest = file->Read(buffer.data(), buffer.size());
    got.append(buffer.data(), rest);
    EXPECT_EQ(got, content);
    EXPECT_TRUE(file->AtEnd());
    EXPECT_EQ(file->Read(buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(file->Close().ok());
  }
}

TEST_F(PosixFilesTest, CreatesNewFilesAndWritesAndSeeks) {
  const std::unique_ptr<platform::Directory> d = Open(Lib("d"));
  ASSERT_NE(d, nullptr);
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(d->CreateChild(L"new.zip", &file).ok());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("hello world", 11), 11u);
  EXPECT_EQ(file->Tell(), 11);
  EXPECT_TRUE(file->Seek(0, WritableFile::Origin::kBegin).ok());
  EXPECT_EQ(file->Write("J", 1), 1u);
  EXPECT_TRUE(file->Seek(2, WritableFile::Origin::kCurrent).ok());
  EXPECT_EQ(file->Tell(), 3);
  EXPECT_TRUE(file->Seek(0, WritableFile::Origin::kEnd).ok());
  EXPECT_EQ(file->Tell(), 11);
  EXPECT_TRUE(file->status().ok()) << file->status().ToString();
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "new.zip"), "Jello world");

  // Not in a directory that was removed since its open.
  fs::create_directory(dir_.path() / "gone");
  const std::unique_ptr<platform::Directory> gone = Open(Lib("gone"));
  ASSERT_NE(gone, nullptr);
  fs::remove(dir_.path() / "gone");
  std::unique_ptr<WritableFile> none;
  EXPECT_EQ(gone->CreateChild(L"x.zip", &none).kind(), Kind::kNotFound);
  EXPECT_EQ(none, nullptr);
}

TEST_F(PosixFilesTest, RemovesFilesButNotReadOnlyOnesOrDirectories) {
  EXPECT_TRUE(Delete(Lib("d\\b.log")).ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "d" / "b.log"));
  // The link goes, its target stays.
  EXPECT_TRUE(Delete(Lib("d\\file-link")).ok());
  EXPECT_FALSE(fs::is_symlink(dir_.path() / "d" / "file-link"));
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "a.txt"));

  EXPECT_EQ(Delete(Lib("d\\read-only.txt")).kind(), Kind::kPermissionDenied);
  EXPECT_FALSE(Delete(Lib("d\\sub")).ok());
  EXPECT_EQ(Delete(Lib("d\\missing")).kind(), Kind::kNotFound);
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "read-only.txt"));
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "sub" / "c.txt"));
}

TEST_F(PosixFilesTest, TheRenameOfAnEntryTakesOnlyAFreeName) {
  const std::unique_ptr<platform::Directory> d = Open(Lib("d"));
  ASSERT_NE(d, nullptr);
  for (const wchar_t* taken : {L"b.log", L"read-only.txt", L"sub", L"file-link"}) {
    EXPECT_EQ(d->RenameChild(L"a.txt", taken).kind(), Kind::kExists) << fs::path(taken).string();
  }
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "b.log"), "bravo!");
  EXPECT_TRUE(d->RenameChild(L"a.txt", L"kept.txt").ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "d" / "a.txt"));
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "kept.txt"), "alpha");
  EXPECT_EQ(d->RenameChild(L"missing", L"new").kind(), Kind::kNotFound);
}

TEST_F(PosixFilesTest, SyncsAFileAndAFolder) {
  const std::unique_ptr<platform::Directory> d = Open(Lib("d"));
  ASSERT_NE(d, nullptr);
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(d->CreateChild(L"new.zip", &file).ok());
  EXPECT_EQ(file->Write("synced", 6), 6u);
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "new.zip"), "synced");  // out of the stream's buffer
  EXPECT_TRUE(file->Close().ok());
  platform::DirectorySync done = platform::DirectorySync::kNotFlushed;
  EXPECT_TRUE(d->Sync(&done).ok());
  EXPECT_EQ(done, platform::DirectorySync::kFlushed);
}

}  // namespace
