// The POSIX platform layer's file lookup, reading, writing, deletion and
// renaming, with the Windows rules the library expects of them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::TempDir;
using platform::CurrentEnv;
using platform::FindData;
using platform::WritableFile;

// Reads with the standard library, so that what the layer wrote is checked without the layer. A
// missing file gives an empty string, just as an empty one does.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a new tree for each test, so a test may delete or rename entries freely. The tree holds
// plain files, a dot file, a subfolder, a read-only file and links to a file and to a folder; the
// expected listings name every entry of "d", so an entry added here must be added there too.
class PosixFilesTest : public ::testing::Test {
 protected:
  PosixFilesTest() {
    dir_.Write("d/a.txt", "alpha");
    dir_.Write("d/b.log", "bravo!");
    dir_.Write("d/.hidden", "");
    dir_.Write("d/sub/c.txt", "c");
    dir_.Write("d/read-only.txt", "r");
    // Replaces the whole mode, leaving the owner's read bit alone. The layer reports such a file
    // as read-only and refuses to delete or replace it.
    fs::permissions(dir_.path() / "d" / "read-only.txt", fs::perms::owner_read);
    fs::create_directory_symlink(dir_.path() / "d" / "sub", dir_.path() / "d" / "dir-link");
    fs::create_symlink(dir_.path() / "d" / "a.txt", dir_.path() / "d" / "file-link");
  }
  // A library path below the test's directory.
  std::string Lib(const std::string& relative) const { return dir_.str() + "\\" + relative; }
  // Every entry that a pattern gives, by name.
  // With `kinds`, by FindKinds.
  std::vector<FindData> FindAll(const std::string& pattern, bool kinds = false) const {
    std::vector<FindData> entries;
    FindData entry;
    // Opening the search already fills in the first entry, so the loop below stores before it
    // calls Next. A null finder means that nothing matched, and `entry` is not used.
    auto finder =
        kinds ? CurrentEnv().FindKinds(pattern, &entry) : CurrentEnv().FindFirst(pattern, &entry);
    if (finder == nullptr) return entries;
    do {
      entries.push_back(entry);
    } while (finder->Next(&entry));
    EXPECT_TRUE(finder->Close());
    // A directory is read in no set order, so the entries are sorted to compare with fixed lists
    // and with one another.
    std::sort(entries.begin(), entries.end(),
              [](const FindData& x, const FindData& y) { return x.name < y.name; });
    return entries;
  }
  std::vector<std::string> NamesOf(const std::string& pattern) const {
    std::vector<std::string> names;
    for (const FindData& entry : FindAll(pattern)) names.push_back(entry.name);
    return names;
  }

  TempDir dir_;
};

TEST_F(PosixFilesTest, PatternsListLookUpOrFindNothing) {
  using Names = std::vector<std::string>;
  // The pattern "*.*" lists every entry, even names without a dot such as "sub", as on Windows.
  // Any other last component is looked up as one exact name. "d\sub\" ends in a separator and
  // leaves no name to look up, so it finds nothing.
  struct Case {
    std::string pattern;
    Names names;
  } cases[] = {
      {Lib("d\\*.*"),
       {".", "..", ".hidden", "a.txt", "b.log", "dir-link", "file-link", "read-only.txt", "sub"}},
      {Lib("d/*.*"),
       {".", "..", ".hidden", "a.txt", "b.log", "dir-link", "file-link", "read-only.txt", "sub"}},
      {Lib("d\\sub\\*.*"), {".", "..", "c.txt"}},
      // Nothing is listed or looked up through a link.
      {Lib("d\\dir-link\\*.*"), {}},
      {Lib("d\\dir-link\\c.txt"), {}},
      // '*' and '?' are taken literally in a lookup.
      {Lib("d\\*.txt"), {}},
      {Lib("d\\?.log"), {}},
      {Lib("d\\a.txt"), {"a.txt"}},
      {Lib("d\\sub"), {"sub"}},
      {Lib("d\\sub\\"), {}},
      {Lib("d\\missing"), {}},
      {Lib("missing\\*.*"), {}},
      {Lib("d\\a.txt\\*.*"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesOf(c.pattern), c.names) << c.pattern;
}

TEST_F(PosixFilesTest, EntriesCarryWindowsAttributesSizeAndTime) {
  const fs::path a = dir_.path() / "d" / "a.txt";
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Seconds are moved from 1970 to 1601 and scaled to 100-nanosecond steps, then the nanoseconds
  // are added, rounded down. A time of 1 s and 250 ns gives 116444736010000002.
  const platform::FileTime expected_time =
      (static_cast<platform::FileTime>(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL +
      static_cast<platform::FileTime>(st.st_mtim.tv_nsec / 100);

  // Listed and looked up alike.
  for (const std::string& pattern : {Lib("d\\*.*"), Lib("d\\a.txt")}) {
    std::vector<FindData> entries = FindAll(pattern);
    // A name that is not listed gives a default FindData, so the checks that follow can still run.
    auto entry = [&](const std::string& name) {
      for (const FindData& e : entries) {
        if (e.name == name) return e;
      }
      return FindData{};
    };
    const FindData file = entry("a.txt");
    // Compared as a whole, not masked, so an ordinary file must carry no other attribute.
    EXPECT_EQ(file.attributes, std::uint32_t{platform::kAttrNormal}) << pattern;
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.last_write, expected_time);
    // The lookup gives a.txt alone; the other names can be checked only in the listing.
    if (entries.size() == 1) continue;
    EXPECT_TRUE(entry("sub").IsDirectory());
    EXPECT_FALSE(entry("sub").IsDirectoryLink());
    EXPECT_TRUE(entry("dir-link").IsDirectoryLink());
    // A link to a file is marked as a reparse point but not as a directory; a link to a folder
    // counts as a directory link.
    EXPECT_FALSE(entry("file-link").IsDirectory());
    EXPECT_NE(entry("file-link").attributes & platform::kAttrReparsePoint, 0u);
    EXPECT_NE(entry("read-only.txt").attributes & platform::kAttrReadOnly, 0u);
  }
  // A link looked up by its own path is the link.
  const std::vector<FindData> link = FindAll(Lib("d\\dir-link"));
  ASSERT_EQ(link.size(), 1u);
  EXPECT_TRUE(link[0].IsDirectoryLink());
}

// A listing of kinds shows every entry as the full listing does, in every
// kind: directory, link to a directory, link to a file, regular file and
// FIFO; and a lookup through it is a full lookup.
TEST_F(PosixFilesTest, KindsListingShowsWhatTheFullListingShows) {
  ASSERT_EQ(::mkfifo((dir_.path() / "d" / "fifo").c_str(), 0600), 0);
  for (const std::string& pattern : {Lib("d\\*.*"), Lib("d\\sub\\*.*")}) {
    const std::vector<FindData> full = FindAll(pattern);
    const std::vector<FindData> kinds = FindAll(pattern, true);
    // Both lists are sorted by name, so equal lengths let them be compared index by index; the
    // test must stop here otherwise, or kinds[i] could run past the end.
    ASSERT_EQ(kinds.size(), full.size()) << pattern;
    for (std::size_t i = 0; i < full.size(); ++i) {
      const std::string& name = full[i].name;
      EXPECT_EQ(kinds[i].name, name);
      EXPECT_EQ(kinds[i].IsDirectory(), full[i].IsDirectory()) << name;
      EXPECT_EQ(kinds[i].IsDirectoryLink(), full[i].IsDirectoryLink()) << name;
      EXPECT_EQ(kinds[i].IsRegularFile(), full[i].IsRegularFile()) << name;
      // The device bit is what marks the FIFO. Sizes and times are left out of the comparison, so
      // a caller should not count on a kinds listing for them.
      EXPECT_EQ(kinds[i].attributes & platform::kAttrDevice,
                full[i].attributes & platform::kAttrDevice)
          << name;
    }
  }
  // A pattern that names one file takes the full lookup even through FindKinds, so the size (5 for
  // "alpha") and the time are filled in.
  const std::vector<FindData> one = FindAll(Lib("d\\a.txt"), true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size, 5u);
  EXPECT_NE(one[0].last_write, 0u);
}

TEST_F(PosixFilesTest, ReadsRegularFilesOnly) {
  ASSERT_EQ(::mkfifo((dir_.path() / "d" / "fifo").c_str(), 0600), 0);
  // Neither a FIFO without a writer (it would block an ordinary open), nor
  // a directory, a device, a link, a file reached through a link or a
  // missing file opens.
  for (const std::string& path :
       {Lib("d\\fifo"), Lib("d\\sub"), std::string("/dev/null"), Lib("d\\file-link"),
        Lib("d\\dir-link\\c.txt"), Lib("d\\missing")}) {
    // The tests themselves make the FIFO and have no writer for it, so an open that waited for one
    // would hang here instead of failing.
    EXPECT_EQ(CurrentEnv().OpenForRead(path), nullptr) << path;
  }

  struct Case {
    std::string path;
    std::string content;
  } cases[] = {{Lib("d\\b.log"), "bravo!"}, {Lib("d/b.log"), "bravo!"}};
  for (const auto& [path, content] : cases) {
    auto file = CurrentEnv().OpenForRead(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->Size(), content.size());
    // Smaller than the six bytes of content, so the file takes two reads: four bytes, then the
    // remaining two.
    std::array<char, 4> buffer{};
    EXPECT_EQ(file->Read(buffer.data(), 4), 4u);  // not short: not yet at the end
    EXPECT_FALSE(file->AtEnd());
    std::string got(buffer.data(), 4);
    const std::size_t rest = file->Read(buffer.data(), buffer.size());
    got.append(buffer.data(), rest);
    EXPECT_EQ(got, content);
    // The short second read has reached the end; a further read then returns 0 and is no error.
    EXPECT_TRUE(file->AtEnd());
    EXPECT_EQ(file->Read(buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(file->Close());
  }
}

TEST_F(PosixFilesTest, CreatesNewFilesAndWritesAndSeeks) {
  const std::string path = Lib("d\\new.zip");
  auto file = CurrentEnv().CreateNewForWrite(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("hello world", 11), 11u);
  EXPECT_EQ(file->Tell(), 11);
  // The position goes from 11 to 0, to 1 after the "J", to 3 after the relative seek and back to
  // 11 at the end. Writing in the middle replaces bytes without cutting the file, hence "Jello
  // world".
  EXPECT_TRUE(file->Seek(0, WritableFile::Origin::kBegin));
  EXPECT_EQ(file->Write("J", 1), 1u);
  EXPECT_TRUE(file->Seek(2, WritableFile::Origin::kCurrent));
  EXPECT_EQ(file->Tell(), 3);
  EXPECT_TRUE(file->Seek(0, WritableFile::Origin::kEnd));
  EXPECT_EQ(file->Tell(), 11);
  EXPECT_FALSE(file->HasError());
  // The file is closed before it is read back, so that no written bytes are still held in a
  // buffer.
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "new.zip"), "Jello world");

  // Creating a file does not create the folder it would be in.
  EXPECT_EQ(CurrentEnv().CreateNewForWrite(Lib("missing\\x.zip")), nullptr);
}

TEST_F(PosixFilesTest, RemovesFilesButNotReadOnlyOnesOrDirectories) {
  EXPECT_TRUE(CurrentEnv().RemoveFile(Lib("d\\b.log")));
  EXPECT_FALSE(fs::exists(dir_.path() / "d" / "b.log"));
  // The link goes, its target stays.
  EXPECT_TRUE(CurrentEnv().RemoveFile(Lib("d\\file-link")));
  EXPECT_FALSE(fs::is_symlink(dir_.path() / "d" / "file-link"));
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "a.txt"));

  // POSIX itself would allow deleting a read-only file in a writable folder, so the layer has to
  // refuse it to keep the Windows rule.
  for (const std::string& path : {Lib("d\\read-only.txt"), Lib("d\\sub"), Lib("d\\missing")}) {
    EXPECT_FALSE(CurrentEnv().RemoveFile(path)) << path;
  }
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "read-only.txt"));
  EXPECT_TRUE(fs::exists(dir_.path() / "d" / "sub" / "c.txt"));
}

TEST_F(PosixFilesTest, RenameReplacesButNotAReadOnlyFile) {
  EXPECT_TRUE(CurrentEnv().RenameReplacing(Lib("d\\a.txt"), Lib("d\\b.log")));
  EXPECT_FALSE(fs::exists(dir_.path() / "d" / "a.txt"));
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "b.log"), "alpha");

  // A plain POSIX rename would replace the read-only target. The refusal must leave both files as
  // they were, which the next two checks confirm.
  EXPECT_FALSE(CurrentEnv().RenameReplacing(Lib("d\\b.log"), Lib("d\\read-only.txt")));
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "read-only.txt"), "r");
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "b.log"), "alpha");
  EXPECT_FALSE(CurrentEnv().RenameReplacing(Lib("d\\missing"), Lib("d\\new")));
}

TEST_F(PosixFilesTest, RenameNoReplaceTakesOnlyAFreeName) {
  // Any kind of entry makes a name taken: a file, a read-only file, a folder or a link. The source
  // must survive all four refusals, since the rename below still needs it.
  for (const char* taken : {"d\\b.log", "d\\read-only.txt", "d\\sub", "d\\file-link"}) {
    EXPECT_FALSE(CurrentEnv().RenameNoReplace(Lib("d\\a.txt"), Lib(taken))) << taken;
  }
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "b.log"), "bravo!");
  EXPECT_TRUE(CurrentEnv().RenameNoReplace(Lib("d\\a.txt"), Lib("d\\kept.txt")));
  EXPECT_FALSE(fs::exists(dir_.path() / "d" / "a.txt"));
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "kept.txt"), "alpha");
}

TEST_F(PosixFilesTest, SyncsAFileAndAFolderButNoLinkToOne) {
  std::unique_ptr<WritableFile> file = CurrentEnv().CreateNewForWrite(Lib("d\\new.zip"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Write("synced", 6), 6u);
  // The file is read back while still open, so it is Sync and not Close that must have passed the
  // bytes on.
  EXPECT_TRUE(file->Sync());
  EXPECT_EQ(ReadAll(dir_.path() / "d" / "new.zip"), "synced");  // out of the stream's buffer
  EXPECT_TRUE(file->Close());
  EXPECT_TRUE(CurrentEnv().SyncDirectory(Lib("d")));
  // A separator at the end changes nothing for a real folder.
  EXPECT_TRUE(CurrentEnv().SyncDirectory(Lib("d\\")));
  // The link leads to a real folder, yet it is refused, as are a regular file and a missing name.
  EXPECT_FALSE(CurrentEnv().SyncDirectory(Lib("d\\dir-link")));
  EXPECT_FALSE(CurrentEnv().SyncDirectory(Lib("d\\a.txt")));
  EXPECT_FALSE(CurrentEnv().SyncDirectory(Lib("missing")));
}

}  // namespace
