// The host's summary as its events build it: the library's C structures,
// copied and gathered, with the archive as the host read it back; and the
// same through a whole collection in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ambrel/events.h"
#include "ambrel/stability_log.h"
#include "archive_facts.h"
#include "call_events.h"
#include "collect/events.h"
#include "host_system.h"
#include "host_text.h"
#include "sha256.h"
#include "stability_log_fixture.h"
#include "support/temp_dir.h"

namespace host {
namespace {

// Events as the library builds them: strings never null.
struct Told {
  explicit Told(std::uint32_t k, std::string p = "", std::string r = "")
      : kind(k), path(std::move(p)), reason(std::move(r)) {}
  std::uint32_t kind;
  std::string path;
  std::string reason;
  std::uint64_t done = 0;
  std::uint64_t member = 0;
  std::uint64_t members = 0;
  std::uint64_t total = 0;
  std::string failure;
};

Told Committed(std::uint64_t members, std::uint64_t size) {
  Told told(AMBREL_EVENT_ARCHIVE_COMMITTED, "/h/log/Stabilitylog.zip");
  told.members = members;
  told.total = size;
  return told;
}
Told Stayed(std::string path, std::string reason, bool archived) {
  Told told(AMBREL_EVENT_STAYED, std::move(path), std::move(reason));
  told.done = archived ? 1 : 0;
  return told;
}
Told Ended(std::uint64_t stayed, bool gone) {
  Told told(AMBREL_EVENT_REMOVAL_ENDED);
  told.done = stayed;
  told.member = gone ? 1 : 0;
  return told;
}
Told Failed(std::uint32_t kind, std::string text) {
  Told told(kind);
  told.failure = std::move(text);
  return told;
}

// The size of the structure that the library of 1.0.0 had.
constexpr std::uint32_t kSizeOf100 = offsetof(AmbrelEvent, failure_record);

// The events as the library of this build tells them, its later fields as
// well as those of 1.0.0; or as a library of 1.0.0 told them (`size`).
CallRecord RecordOf(const std::vector<Told>& told, std::uint32_t size = sizeof(AmbrelEvent)) {
  CallRecord record;
  for (const Told& t : told) {
    AmbrelEvent event{};
    event.size = size;
    event.kind = t.kind;
    event.path = t.path.c_str();
    event.reason = t.reason.c_str();
    event.done = t.done;
    event.member = t.member;
    event.members = t.members;
    event.total = t.total;
    event.failure.kind = t.failure.empty() ? AMBREL_FAILURE_NONE : AMBREL_FAILURE_DISK_FULL;
    event.failure.code = event.failure.operation = event.failure.path = "";
    event.failure.text = t.failure.c_str();
    AmbrelFailureRecord failure{sizeof failure, event.failure.kind, "", "", "", t.failure.c_str()};
    event.failure_record = &failure;
    if (t.kind == AMBREL_EVENT_ARCHIVE_COMMITTED) event.archive_size = t.total;
    if (t.kind == AMBREL_EVENT_STAYED) event.archived = static_cast<std::uint32_t>(t.done);
    if (t.kind == AMBREL_EVENT_REMOVAL_ENDED) {
      event.files_stayed = t.done;
      event.folder_gone = static_cast<std::uint32_t>(t.member);
      event.listed_all = t.total == 0 ? 1 : 0;
    }
    record.Take(CopyEvent(event));
  }
  return record;
}

const std::string kLogDir = "/h/log";
const std::string kDigest(64, 'a');

TEST(SummaryFromEvents, SaysWhatTheEventsTold) {
  const ArchiveReadBack read_back{ArchiveFacts{2048, 3, kDigest}};
  const ArchiveReadBack none;
  struct Case {
    const char* what;
    std::uint32_t code;
    std::vector<Told> told;
    ArchiveReadBack facts;
    std::string summary;
  } cases[] = {
      {"collected, the archive read back",
       ambrel::kResultDone,
       {Committed(3, 2048), Ended(0, true)},
       read_back,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 3 files, SHA-256 " + kDigest +
           ")"},
      {"another file took the archive's place: no digest of it, and why",
       ambrel::kResultDone,
       {Committed(3, 2048), Ended(0, true)},
       {std::nullopt, ReadBackFailure::kReplaced},
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 3 files; SHA-256 not taken: "
       "another file took its place before it was read back)"},
      {"a read-only file in the archive stays, named with its reason",
       ambrel::kResultDone,
       {Committed(2, 2048), Stayed("/h/log/Stabilitylog/café.txt", "it is read-only", true),
        Ended(1, false)},
       read_back,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 3 files, SHA-256 " + kDigest +
           "), but 1 file in it could not be removed (it is read-only: "
           "/h/log/Stabilitylog/café.txt), so the log folder was kept: /h/log/Stabilitylog"},
      {"a file past the longest path stays out, with its reason",
       ambrel::kResultDone,
       {Told(AMBREL_EVENT_LEFT_OUT, "/h/log/Stabilitylog/deep/x.txt", "its path is too long"),
        Committed(3, 2048),
        Stayed("/h/log/Stabilitylog/deep/x.txt", "the archive does not hold it", false),
        Ended(1, false)},
       read_back,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 3 files, SHA-256 " + kDigest +
           "), but 1 file stayed out of it (its path is too long: "
           "/h/log/Stabilitylog/deep/x.txt), so the log folder was kept: /h/log/Stabilitylog"},
      {"no file stayed, yet the folder did",
       ambrel::kResultDone,
       {Committed(3, 2048), Failed(AMBREL_EVENT_REMOVAL_FAILED, "busy (EBUSY) removing sub"),
        Ended(0, false)},
       read_back,
       "Stability logs collected: /h/log/Stabilitylog.zip (2.0 KiB, 3 files, SHA-256 " + kDigest +
           "), but the log folder could not be removed (busy (EBUSY) removing sub), so it was "
           "kept: /h/log/Stabilitylog"},
      {"the archive failed, for the system's reason",
       ambrel::kResultArchiveFailed,
       {Failed(AMBREL_EVENT_ARCHIVE_FAILED, "disk full (ENOSPC) writing z.tmp")},
       none,
       "Not archived: the archive could not be written: disk full (ENOSPC) writing z.tmp; the "
       "logs are kept in /h/log/Stabilitylog (28674)"},
      {"the notice could not be shown",
       ambrel::kResultNotAgreed,
       {Told(AMBREL_EVENT_NOTICE_NOT_SHOWN, "", "en-US.xml: broken")},
       none,
       "Not collected: the notice could not be shown (28672)"},
      {"the script left no logs: the library said the stages and no archive",
       ambrel::kResultDone,
       {Told(AMBREL_EVENT_STAGE), Ended(0, true)},
       none,
       "Collection done, but the script left no logs: no new archive was written"},
      {"the library told nothing (it found no observer): nothing is said of the archive",
       ambrel::kResultDone,
       {},
       none,
       "Collection done; what was archived is not known: the library told this host nothing"},
      {"kinds this host does not know are passed over",
       ambrel::kResultNotAgreed,
       {Told(999, "/x", "y")},
       none,
       "Not collected: you did not agree (28672)"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = OutcomeFrom(c.code, RecordOf(c.told), c.facts, kLogDir);
    EXPECT_EQ(SummaryLine(outcome, Language::kEnglish), c.summary) << c.what;
    // A library of 1.0.0 told the same in the fields it had.
    const Outcome old = OutcomeFrom(c.code, RecordOf(c.told, kSizeOf100), c.facts, kLogDir);
    EXPECT_EQ(SummaryLine(old, Language::kEnglish), c.summary) << c.what << ", from 1.0.0";
  }
}

// The kinds whose 1.0.0 fields meant something else are read from their own
// fields where the library has them, and the failure from its record.
TEST(CopyEvent, KindsAreReadFromTheirOwnFields) {
  AmbrelFailureRecord failure{sizeof failure, AMBREL_FAILURE_BUSY,       "EBUSY", "removing",
                              "/d",           "busy (EBUSY) removing /d"};
  AmbrelEvent event{};
  event.size = sizeof event;
  event.path = event.reason = "";
  event.failure.code = event.failure.operation = event.failure.path = event.failure.text = "";
  event.failure_record = &failure;
  // 1.0.0's fields say otherwise: they are not read.
  event.done = 7;
  event.member = 0;
  event.total = 1;
  event.kind = AMBREL_EVENT_REMOVAL_ENDED;
  event.files_stayed = 2;
  event.folder_gone = 1;
  event.listed_all = 1;
  const CallEvent ended = CopyEvent(event);
  EXPECT_EQ(ended.files_stayed, 2u);
  EXPECT_TRUE(ended.folder_gone);
  EXPECT_TRUE(ended.listed_all);
  EXPECT_EQ(ended.failure_kind, static_cast<std::uint32_t>(AMBREL_FAILURE_BUSY));
  EXPECT_EQ(ended.failure_text, "busy (EBUSY) removing /d");

  event.kind = AMBREL_EVENT_STAYED;
  event.archived = 0;
  EXPECT_FALSE(CopyEvent(event).archived);
  event.kind = AMBREL_EVENT_ARCHIVE_COMMITTED;
  event.archive_size = 4096;
  EXPECT_EQ(CopyEvent(event).archive_size, 4096u);

  // A record shorter than its text: the failure of the structure it is in.
  failure.size = offsetof(AmbrelFailureRecord, text);
  event.failure.text = "from the event";
  EXPECT_EQ(CopyEvent(event).failure_text, "from the event");
}

// Logs that the script left but this account could not read: the folder,
// why, and the other account in the way, from their own fields.
TEST(SummaryFromEvents, LogsThatCouldNotBeReadAreSaidWithTheirFolderAndWhy) {
  AmbrelFailureRecord failure{sizeof failure, AMBREL_FAILURE_NONE, "", "", "", ""};
  AmbrelEvent event{};
  event.size = sizeof event;
  event.kind = AMBREL_EVENT_LOGS_UNREAD;
  event.path = "/h/log";
  event.reason = "the log directory belongs to uid 1001";
  event.account = "uid 1001";
  event.unread = AMBREL_UNREAD_OTHER_ACCOUNT;
  event.failure.code = event.failure.operation = event.failure.path = event.failure.text = "";
  event.failure_record = &failure;
  CallRecord record;
  record.Take(CopyEvent(event));
  record.Take(CopyEvent(*[] {
    static AmbrelEvent ended{};
    ended.size = sizeof ended;
    ended.kind = AMBREL_EVENT_REMOVAL_ENDED;
    ended.path = ended.reason = "";
    ended.listed_all = 1;
    return &ended;
  }()));
  EXPECT_EQ(SummaryLine(OutcomeFrom(0, record, {}, kLogDir), Language::kEnglish),
            "Collection done, but no new archive was written: this account's logs could not be "
            "left in /h/log: it belongs to uid 1001, whose collection holds it or whose entries "
            "could not be moved aside");

  // The folder that this account cannot list, with the system's reason.
  AmbrelFailureRecord denied{sizeof denied,
                             AMBREL_FAILURE_PERMISSION_DENIED,
                             "EACCES",
                             "opening",
                             "/h/log/Stabilitylog",
                             "permission denied (EACCES) opening /h/log/Stabilitylog"};
  event.failure_record = &denied;
  event.path = "/h/log/Stabilitylog";
  event.account = "";
  event.unread = AMBREL_UNREAD_NOT_LISTED;
  CallRecord listed;
  listed.Take(CopyEvent(event));
  EXPECT_EQ(SummaryLine(OutcomeFrom(0, listed, {}, kLogDir), Language::kEnglish),
            "Collection done, but no new archive was written: the script's logs are in "
            "/h/log/Stabilitylog, which this account cannot list: permission denied (EACCES) "
            "opening /h/log/Stabilitylog");

  // Only the first is said.
  event.path = "/h/log";
  event.unread = AMBREL_UNREAD_MOUNT;
  listed.Take(CopyEvent(event));
  EXPECT_EQ(OutcomeFrom(0, listed, {}, kLogDir).unread->folder, "/h/log/Stabilitylog");
}

// Each host says only the archives that its own call kept.
TEST(SummaryFromEvents, KeptArchivesAreThoseTheCallTold) {
  const CallRecord record =
      RecordOf({Told(AMBREL_EVENT_KEPT_ARCHIVE, "/h/log/Stabilitylog-1.zip")});
  const std::vector<KeptArchive> kept = {{"/h/log/Stabilitylog-1.zip", AMBREL_KEPT_UNSAID}};
  EXPECT_EQ(OutcomeFrom(0, record, {}, kLogDir).kept_archives, kept);
  EXPECT_TRUE(OutcomeFrom(0, CallRecord{}, {}, kLogDir).kept_archives.empty());
}

// A library whose structure is shorter than the host's: what it lacks is
// not read.
TEST(CopyEvent, ReadsNoFurtherThanTheLibrarysSize) {
  AmbrelEvent event{};
  event.size = offsetof(AmbrelEvent, path);
  event.kind = AMBREL_EVENT_PROGRESS;
  event.done = 5;
  event.path = reinterpret_cast<const char*>(1);  // past the size: never read
  const CallEvent copy = CopyEvent(event);
  EXPECT_EQ(copy.kind, static_cast<std::uint32_t>(AMBREL_EVENT_PROGRESS));
  EXPECT_EQ(copy.done, 5u);
  EXPECT_EQ(copy.path, "");
}

TEST(Sha256, DigestsAsTheStandardSays) {
  Sha256 empty;
  EXPECT_EQ(empty.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.Update("a", 1);
  abc.Update("bc", 2);
  EXPECT_EQ(abc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The archive is read back only when it is the file that was committed;
// otherwise the host says why it has no digest.
TEST(ReadArchiveFacts, OnlyTheCommittedFile) {
  ambrel::testing::TempDir dir;
  dir.Write("Stabilitylog.zip", "abc");
  const std::filesystem::path path = dir.path() / "Stabilitylog.zip";
  const std::unique_ptr<ReadOnlyFile> file = OpenReadOnly(path);
  ASSERT_NE(file, nullptr);
  const std::u8string utf8 = path.u8string();
  const CommittedArchive committed{std::string(utf8.begin(), utf8.end()), 1, 3, file->Volume(),
                                   file->Index()};
  const ArchiveReadBack read = ReadArchiveFacts(committed);
  ASSERT_TRUE(read.facts);
  EXPECT_EQ(read.failure, ReadBackFailure::kNone);
  EXPECT_EQ(read.facts->size, 3u);
  EXPECT_EQ(read.facts->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  CommittedArchive other = committed;
  other.index += 1;
  CommittedArchive longer = committed;
  longer.size = 4;
  CommittedArchive gone = committed;
  gone.path += ".gone";
  dir.Write("Stabilitylog.zip.dir/inside.txt", "");
  CommittedArchive folder = committed;
  folder.path += ".dir";
  const struct {
    const char* what;
    const CommittedArchive& committed;
    ReadBackFailure failure;
  } cases[] = {
      {"another file took its place", other, ReadBackFailure::kReplaced},
      {"the file committed, since changed", longer, ReadBackFailure::kChanged},
      {"no file there", gone, ReadBackFailure::kGone},
      {"a folder there", folder, ReadBackFailure::kNotOpened},
  };
  for (const auto& c : cases) {
    const ArchiveReadBack failed = ReadArchiveFacts(c.committed);
    EXPECT_FALSE(failed.facts) << c.what;
    EXPECT_EQ(failed.failure, c.failure) << c.what;
  }
}

}  // namespace
}  // namespace host

namespace {

using ambrel::testing::HostEnv;
using ambrel::testing::StabilityLogTest;

// The whole collection: what the library tells builds the host's summary,
// and the archive it names is the one on disk.
TEST_F(StabilityLogTest, TheEventsBuildTheSummary) {
  displays_.script = {dui::testing::Press('a')};
  Run();
  host::CallRecord record;
  std::vector<std::uint32_t> stages;
  bool progressed = false;
  std::uint64_t read = 0;
  std::uint64_t to_read = 0;
  for (const host::CallEvent& event : HostEnv::events) {
    record.Take(event);
    if (event.kind == AMBREL_EVENT_STAGE) stages.push_back(event.stage);
    if (event.kind == AMBREL_EVENT_PROGRESS) {
      progressed = true;
      read = event.done;
      to_read = event.total;
    }
  }
  // No wait for the lock: none reported.
  EXPECT_EQ(stages, (std::vector<std::uint32_t>{AMBREL_STAGE_SCRIPT, AMBREL_STAGE_ARCHIVE,
                                                AMBREL_STAGE_SYNC, AMBREL_STAGE_REMOVAL,
                                                AMBREL_STAGE_END}));
  EXPECT_EQ(HostEnv::stages, (std::vector<std::uint32_t>{2, 3, 4, 5}));  // unchanged
  // Every byte of the three files was read; a listing with sizes (Windows)
  // tells them as the total.
  EXPECT_TRUE(progressed);
  std::uint64_t sizes = 0;
  for (const char* name : {"dmesg.txt", "System.evtx", "argument.txt"}) {
    sizes += std::filesystem::file_size(reference_.path() / name);
  }
  EXPECT_EQ(read, sizes);
  if (!ambrel::testing::kPosix) {
    EXPECT_EQ(to_read, read);
  }
  ASSERT_TRUE(record.committed);
  EXPECT_EQ(record.committed->members, 3u);
  const std::u8string archive_path = archive_.u8string();
  EXPECT_EQ(record.committed->path, std::string(archive_path.begin(), archive_path.end()));
  const std::optional<host::ArchiveFacts> facts = host::ReadArchiveFacts(*record.committed).facts;
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, std::filesystem::file_size(archive_));
  EXPECT_EQ(facts->members, 3u);
  EXPECT_EQ(facts->sha256.size(), 64u);
  EXPECT_TRUE(record.removal_ended);
  EXPECT_TRUE(record.folder_gone);
  EXPECT_TRUE(record.kept_archives.empty());
}

// Another file put at the archive's name right after the commit is never
// taken for it: the identity told is that of the file the collection wrote,
// so the host reads no digest of the other.
TEST_F(StabilityLogTest, TheCommittedIdentityIsThatOfTheFileWritten) {
  displays_.script = {dui::testing::Press('a')};
  const std::filesystem::path written = host_ / "log" / "written.zip";
  bool swapped = false;
  env_.before_change = [&](const char* operation, const std::wstring&, const std::wstring&) {
    if (!swapped && std::string(operation) == "syncing" && std::filesystem::exists(archive_)) {
      swapped = true;
      std::filesystem::rename(archive_, written);
      dir_.Write(std::filesystem::relative(archive_, dir_.path()).string(), "planted");
    }
    return platform::Status();
  };
  Run();
  ASSERT_TRUE(swapped);
  host::CallRecord record;
  for (const host::CallEvent& event : HostEnv::events) record.Take(event);
  ASSERT_TRUE(record.committed);
  const std::unique_ptr<host::ReadOnlyFile> file = host::OpenReadOnly(written);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(record.committed->volume, file->Volume());
  EXPECT_EQ(record.committed->index, file->Index());
  EXPECT_EQ(record.committed->size, std::filesystem::file_size(written));
  const host::ArchiveReadBack read = host::ReadArchiveFacts(*record.committed);
  EXPECT_FALSE(read.facts);
  EXPECT_EQ(read.failure, host::ReadBackFailure::kReplaced);
}

// The archive's reads are told at most once in each interval of the clock
// (here a test's own), and at the end of a member only once that long has
// passed.
TEST(EventProgress, IsToldAtMostOnceInEachInterval) {
  using std::chrono::milliseconds;
  static std::chrono::steady_clock::time_point now{};
  HostEnv env("PcDiagHost");
  const ambrel::testing::ScopedEnv scoped(&env);
  HostEnv::events.clear();
  {
    const ambrel::events::Scope scope;
    ambrel::events::Progress progress(1000, 3, [] { return now; });
    for (int member = 0; member < 3; ++member) {
      progress.Member();
      // A byte every millisecond; the second member begins and ends
      // within one interval, and gets no telling of its own.
      const int bytes = member == 0 ? 400 : member == 1 ? 50 : 550;
      for (int ms = 0; ms < bytes; ++ms) {
        now += milliseconds(1);
        progress.Read(1);
      }
    }
  }
  std::vector<std::uint64_t> done;
  for (const host::CallEvent& event : HostEnv::events) {
    if (event.kind == AMBREL_EVENT_PROGRESS) done.push_back(event.done);
  }
  EXPECT_EQ(done,
            (std::vector<std::uint64_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
}

}  // namespace

// Files that another collection of this account, running at the same time
// as the lock could not be had, archived and removed after this one listed
// them did not stay out of this one's archive: with every one gone, nothing
// of this run's logs was left to archive, and the collection is done; with
// some gone, the archive holds the rest.
TEST_F(StabilityLogTest, LogsThatAnotherCollectionTookDidNotStayOut) {
  const std::u8string folder_path = folder_.u8string();
  const std::string folder(folder_path.begin(), folder_path.end());
  // What the other collection does: its archive in place, the files gone.
  const auto taken = [this](bool all) {
    return [this, all](const std::string& first) {
      std::ofstream(archive_, std::ios::binary) << "the other collection's archive";
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
        const bool opened = entry.path() == std::filesystem::path(ambrel::testing::Posix(first));
        if (entry.is_regular_file() && (all || !opened)) std::filesystem::remove(entry.path());
      }
    };
  };
  struct Case {
    const char* what;
    bool all;
    std::uint64_t gone;
    bool elsewhere;
    std::string english;
  };
  const Case cases[] = {
      {"every file", true, 3, true,
       "Collection done, but no new archive was written: the 3 files that the script left in " +
           folder +
           " were gone before they were read: another collection, which ran at the same time, "
           "archived and removed them"},
      {"all but the first", false, 2, false,
       "; 2 files listed were gone before they were read, so it does not hold them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host_ / "log");
    HostEnv::events.clear();
    env_.lock_fails = true;
    (c.all ? env_.before_first_read : env_.on_first_read) = taken(c.all);
    displays_.script = {dui::testing::Press('a')};
    EXPECT_EQ(Run(), ambrel::testing::ReportText(ambrel::kResultDone));
    host::CallRecord record;
    for (const host::CallEvent& event : HostEnv::events) record.Take(event);
    EXPECT_TRUE(record.left_out.empty());
    EXPECT_TRUE(record.stayed_unarchived.empty());
    ASSERT_TRUE(record.gone);
    EXPECT_EQ(record.gone->files, c.gone);
    EXPECT_EQ(record.gone->archived_elsewhere, c.elsewhere);
    EXPECT_EQ(record.committed.has_value(), !c.all);
    if (c.all) {
      EXPECT_EQ(ambrel::testing::ReadFile(archive_.string()), "the other collection's archive");
    }
    const host::Outcome outcome = host::OutcomeFrom(
        ambrel::kResultDone, record, host::ArchiveReadBack{}, (host_ / "log").string());
    EXPECT_NE(host::SummaryLine(outcome, host::Language::kEnglish).find(c.english),
              std::string::npos)
        << host::SummaryLine(outcome, host::Language::kEnglish);
    for (const std::string& line : log_.messages()) {
      EXPECT_EQ(line.find("stayed out"), std::string::npos) << line;
    }
    log_.clear();
  }
}
