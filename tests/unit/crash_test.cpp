// Collections on a machine that loses power: a crash after any operation
// that changes the disk, of a whole collection or of the one after it, and
// then the next collections. Whatever the crash took, every file that a
// collection script left is still on the disk or in an archive that is
// there, with its bytes. And the order that makes it so: the archive's
// bytes, its name and its folder on the disk before the first delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "log_folder_names.h"
#include "stability_log_fixture.h"
#include "support/crash_env.h"
#include "support/nothing_lost.h"
#include "zip/ziphelper.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::CrashEnv;
using ambrel::testing::Files;
using ambrel::testing::MembersOf;
using ambrel::testing::ReadFile;
using ambrel::testing::ScopedEnv;
using dui::testing::Press;
using Kind = CrashEnv::Kind;

constexpr int kRuns = 3;

class CrashTest : public ambrel::testing::StabilityLogTest {
 protected:
  // What the script of run `k` leaves: a log, and logs in a subfolder.
  static Files ScriptFiles(int k) {
    const std::string run = std::to_string(k);
    Files files;
    files["run" + run + ".log"] = std::string(3000 + k, static_cast<char>('a' + k));
    for (int i = 0; i < 2; ++i) {
      files["sub" + run + "\\" + std::to_string(i) + ".txt"] =
          "run " + run + " log " + std::to_string(i);
    }
    return files;
  }

  // Another collection's archive, of a file that only it holds: put in
  // place by another account's run while this one's script runs, as its
  // commit does (renamed over the name).
  static constexpr char kOtherMember[] = "other.log";
  // Made once, on the system's own layer, before any collection.
  void MakeOtherArchive() {
    const fs::path source = reference_.Write(kOtherMember, "only in the other archive");
    const std::string made = (reference_.path() / "other.zip").string();
    ambrel::ZipHelper zip;
    zip.AddFile(source.string().c_str(), (std::string("Stabilitylog\\") + kOtherMember).c_str());
    ASSERT_TRUE(zip.ToZip(made.c_str()));
    other_archive_ = ReadFile(made);
  }
  void PutOtherArchive() {
    const fs::path next = host_ / "log" / "other.zip.part";
    std::ofstream(next, std::ios::binary) << other_archive_;
    fs::rename(next, host_ / "log" / "Stabilitylog.zip");
  }

  // Runs one collection whose script leaves the files of run `k`.
  void Collect(CrashEnv& crash, int k) {
    crash.script = [this, k] {
      for (const auto& [name, bytes] : ScriptFiles(k)) {
        dir_.Write(fs::relative(folder_ / ambrel::testing::Posix(name), dir_.path()).string(),
                   bytes);
      }
      if (overlap_ && k == 1) {
        PutOtherArchive();
        other_put_ = true;
      }
    };
    displays_.script = {Press('a')};
    const ScopedEnv scoped(&crash);
    ambrel::RunStabilityLog();
  }

  // Every file of runs first..last is on the disk or in an archive in the
  // log folder.
  ::testing::AssertionResult NothingLost(int first, int last) const {
    std::vector<Files> archives;
    for (const auto& entry : fs::directory_iterator(host_ / "log")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Stabilitylog") && name.ends_with(".zip")) {
        archives.push_back(MembersOf(entry.path()));
      }
    }
    for (int k = first; k <= last; ++k) {
      Files files = ScriptFiles(k);
      if (overlap_ && other_put_) files[kOtherMember] = "only in the other archive";
      for (const auto& [name, bytes] : files) {
        const fs::path on_disk = folder_ / ambrel::testing::Posix(name);
        if (fs::is_regular_file(on_disk) && ReadFile(on_disk) == bytes) continue;
        const bool archived = std::any_of(archives.begin(), archives.end(), [&](const Files& in) {
          const auto found = in.find("Stabilitylog\\" + name);
          return found != in.end() && found->second == bytes;
        });
        if (!archived)
          return ::testing::AssertionFailure() << name << " of run " << k << " is lost";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Whether run 1's script puts another collection's archive in place.
  bool overlap_ = false;
  // Whether it has: its file counts from then on.
  bool other_put_ = false;
  std::string other_archive_;
};

// The operations of one ordinary collection, in their order.
TEST_F(CrashTest, ArchiveIsOnTheDiskBeforeTheFirstDelete) {
  CrashEnv crash(env_);
  Collect(crash, 1);
  const auto& ops = crash.ops;
  const auto first = [&](Kind kind, auto&& matches) {
    return std::find_if(ops.begin(), ops.end(),
                        [&](const CrashEnv::Op& op) { return op.kind == kind && matches(op); }) -
           ops.begin();
  };
  const auto temporary = [](const CrashEnv::Op& op) { return op.path.ends_with(".tmp"); };
  const auto marker = [](const CrashEnv::Op& op) {
    return op.path.find(ambrel::kRunMarkerPrefix) != std::string::npos;
  };
  const auto in_folder = [](const CrashEnv::Op& op) {
    return op.path.find("Stabilitylog\\") != std::string::npos;
  };
  const auto marked = first(Kind::kCreate, marker);
  const auto marker_synced = first(Kind::kSync, marker);
  const auto synced = first(Kind::kSync, temporary);
  const auto renamed = first(Kind::kRename, [](const CrashEnv::Op& op) {
    return op.path.ends_with(".tmp") && op.to.ends_with("\\Stabilitylog.zip");
  });
  const auto renamed_synced =
      std::find_if(ops.begin() + renamed, ops.end(),
                   [](const CrashEnv::Op& op) { return op.kind == Kind::kSyncDirectory; }) -
      ops.begin();
  const auto deleted = first(Kind::kRemove, in_folder);
  const auto size = static_cast<std::ptrdiff_t>(ops.size());
  ASSERT_LT(deleted, size);
  EXPECT_LT(marked, marker_synced);
  const auto log_folder = [](const CrashEnv::Op& op) { return op.path.ends_with("\\log"); };
  const auto host_folder = [](const CrashEnv::Op& op) { return op.path.ends_with("\\host"); };
  EXPECT_LT(first(Kind::kSyncDirectory, host_folder), marked);
  EXPECT_LT(marker_synced, first(Kind::kSyncDirectory, log_folder));
  EXPECT_LT(first(Kind::kSyncDirectory, log_folder), deleted);
  EXPECT_LT(synced, renamed);
  EXPECT_LT(renamed, renamed_synced);
  EXPECT_LT(renamed_synced, deleted);
  // The marker goes after the last delete of the folder.
  EXPECT_TRUE(ops.back().kind == Kind::kRemove && marker(ops.back()));
  EXPECT_TRUE(NothingLost(1, 1));
}

// Every crash point of two collections, each followed by the collections
// still to come; with the unsynced entries of directories kept and undone.
// After the crash, the logs of the collection that it hit are all there; so
// are they after the next collection, with that one's own. (The one after
// that replaces the next one's archive, as every ordinary collection does.)
TEST_F(CrashTest, NothingIsLostWhereverTheMachineCrashes) {
  const std::string earlier = "an archive of an earlier collection";
  MakeOtherArchive();
  for (const bool overlap : {false, true}) {
    overlap_ = overlap;
    // Where each run's operations end, in a run with no crash. The count
    // varies with the clock (a kept name that is taken costs a rename, and
    // kept names go by the second), so the crash points come from it, but
    // whether a crash came after a run's last operation is told by the run
    // that it hit.
    std::vector<std::size_t> ends;
    {
      fs::remove_all(host_ / "log");
      dir_.Write("host/log/Stabilitylog.zip", earlier);
      CrashEnv counting(env_);
      for (int k = 1; k <= 2; ++k) {
        Collect(counting, k);
        ends.push_back(counting.ops.size());
      }
    }
    const std::size_t points = ends.back();
    ASSERT_GT(points, 20u);
    for (const bool undo_entries : {false, true}) {
      for (std::size_t point = 1; point <= points; ++point) {
        const std::string where = "crash after operation " + std::to_string(point) +
                                  (undo_entries ? ", entries undone" : "") +
                                  (overlap ? ", another collection's archive put in place" : "");
        fs::remove_all(host_ / "log");
        dir_.Write("host/log/Stabilitylog.zip", earlier);
        other_put_ = false;
        CrashEnv crash(env_);
        crash.crash_after = point;
        int crashed_in = 0;
        for (int k = 1; k <= kRuns; ++k) {
          Collect(crash, k);
          if (crash.crashed()) {
            // A crash after the run's last operation comes after an
            // ordinary end.
            crashed_in = crash.tried_after_crash() ? k : 0;
            crash.Reboot(undo_entries);
            EXPECT_TRUE(NothingLost(k, k)) << where << " (run " << k << ")";
          } else if (crashed_in == k - 1 && crashed_in > 0) {
            EXPECT_TRUE(NothingLost(crashed_in, k)) << where << ", then run " << k;
          }
          // The other collection's archive outlasts the run that it
          // overlapped, whatever the crash took.
          if (k == 1 && overlap) {
            EXPECT_TRUE(NothingLost(1, 1)) << where << " (the other archive)";
            other_put_ = false;
          }
        }
        EXPECT_TRUE(NothingLost(kRuns, kRuns)) << where;
      }
    }
  }
}

// A machine that crashes again in the run after the reboot, and folders
// whose sync fails: what a crashed or failed run leaves is still all there
// after the runs that follow it.
TEST_F(CrashTest, NothingIsLostAfterASecondCrashOrAFailedSync) {
  std::size_t points = 0;
  {
    CrashEnv counting(env_);
    Collect(counting, 1);
    points = counting.ops.size();
  }
  ASSERT_GT(points, 10u);
  for (std::size_t first = 1; first < points; first += 2) {
    for (const std::size_t second : {2u, 5u, 9u}) {
      const std::string where = "crashes after operation " + std::to_string(first) + " and then " +
                                std::to_string(second);
      fs::remove_all(host_ / "log");
      CrashEnv crash(env_);
      crash.crash_after = first;
      crash.later_crashes = {second};
      for (int k = 1; k <= 2; ++k) {
        Collect(crash, k);
        if (crash.crashed()) crash.Reboot(true);
      }
      Collect(crash, 3);
      EXPECT_TRUE(NothingLost(2, 3)) << where;
    }
  }
  for (std::size_t failing = 1; failing <= points; ++failing) {
    fs::remove_all(host_ / "log");
    CrashEnv crash(env_);
    crash.failing_syncs = {failing};
    // The run whose sync failed, then a crash in the next one.
    Collect(crash, 1);
    crash.crash_after = crash.ops.size() + 4;
    Collect(crash, 2);
    crash.Reboot(true);
    EXPECT_TRUE(NothingLost(2, 2)) << "sync " << failing << " fails";
  }
}

}  // namespace
