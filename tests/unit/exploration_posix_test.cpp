// A seeded random exploration of collections on a machine that fails: a
// random tree from each collection script, a second collection overlapping
// the first at a random operation (another account's, which no lock holds
// back, run inside it; or one that the lock makes wait, which looks at the
// log folder there and goes on once the first has ended), a fault (ENOSPC,
// EIO or EACCES) at a random operation and a crash at another, then a
// reboot and a further collection. After each, every file that a script
// left is on the disk or in an archive there, unless a later collection
// that ended normally saw that archive in place and replaced it, as every
// ordinary collection does.
//
// AMBREL_EXPLORE_SEED=n replays seed n alone; AMBREL_EXPLORE_SEEDS=n sets
// how many seeds run (1000).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "log_folder_names.h"
#include "stability_log_fixture.h"
#include "support/crash_env.h"
#include "support/nothing_lost.h"

namespace {

namespace fs = std::filesystem;
using ambrel::testing::CrashEnv;
using ambrel::testing::Files;
using dui::testing::Press;

// A lock held by nobody.
class NoLock : public platform::FileLock {};

// The crash model, with the collections' scripts and the lock of this
// exploration: absent for an overlapping run of another account, or a
// wait for the first run's end.
class ExploreEnv : public CrashEnv {
 public:
  using CrashEnv::CrashEnv;

  // The script of each run, by the run's letter.
  std::map<char, Files> trees;
  fs::path folder;  // the log folder that the scripts write into

  // Which run this thread collects for.
  static inline thread_local char current = 'A';
  // Set while the first run goes on and the second waits for it.
  std::mutex mutex;
  std::condition_variable changed;
  bool first_running = false;
  bool second_waiting = false;

  // The runs whose scripts ran: on a machine that is down, none does.
  std::set<char> ran;

  platform::Status StartElevated(const std::wstring&, const std::wstring&,
                                 std::unique_ptr<platform::Process>* process) override {
    *process = std::make_unique<Ended>();
    if (crashed()) return platform::Status();
    ran.insert(current);
    for (const auto& [name, bytes] : trees[current]) {
      fs::create_directories((folder / name).parent_path());
      std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    return platform::Status();
  }
  // Run as the first run takes its lock.
  std::function<void()> at_first_lock;

  // The lock of the account's collections, modelled: both runs are one
  // account's, so with `waits` the second waits for the first to end.
  platform::Status LockCollection(const platform::Directory&, const std::function<void()>&,
                                  std::unique_ptr<platform::FileLock>* lock) override {
    if (current == 'A' && at_first_lock) std::exchange(at_first_lock, nullptr)();
    if (current == 'B' && waits) {
      std::unique_lock<std::mutex> hold(mutex);
      second_waiting = true;
      changed.notify_all();
      changed.wait(hold, [&] { return !first_running; });
    }
    *lock = std::make_unique<NoLock>();
    return platform::Status();
  }
  bool waits = false;

 private:
  class Ended : public platform::Process {
   public:
    bool Wait() override { return true; }
    void Terminate(unsigned) override {}
  };
};

class ExplorationTest : public ambrel::testing::StabilityLogTest {
 protected:
  // A random tree of a script, its names marked with the run's letter.
  static Files RandomTree(std::mt19937& random, char run) {
    Files tree;
    const int files = std::uniform_int_distribution<int>(1, 6)(random);
    for (int i = 0; i < files; ++i) {
      std::string name;
      const int depth = std::uniform_int_distribution<int>(0, 2)(random);
      for (int d = 0; d < depth; ++d) {
        name += std::string(1, run) + "dir" + std::to_string(random() % 3) + "/";
      }
      name += std::string(1, run) + std::to_string(i) + ".log";
      const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 3000)(random);
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
      // Unique bytes: the check finds a file by what it holds.
      tree[name] = std::string(1, run) + name + ":" + bytes;
    }
    return tree;
  }

  // Whether a run's removal marker stays in `log` without its record of
  // having been handled, or the marker of earlier releases does.
  static bool MarkerLeft(const fs::path& log) {
    if (fs::exists(fs::symlink_status(log / ambrel::kRemovalMarkerName))) return true;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(log, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(ambrel::kRunMarkerPrefix) &&
          !name.ends_with(ambrel::kHandledMarkerSuffix) &&
          !fs::exists(fs::symlink_status(log / (name + ambrel::kHandledMarkerSuffix)))) {
        return true;
      }
    }
    return false;
  }

  // One seed; failures name it.
  void Explore(std::uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (replay: AMBREL_EXPLORE_SEED=" + std::to_string(seed) + ")");
    std::mt19937 random(seed);
    fs::remove_all(host_ / "log");
    ExploreEnv env(env_);
    env.forward_syncs = false;
    env.folder = folder_;
    for (const char run : {'A', 'B', 'C'}) env.trees[run] = RandomTree(random, run);
    env.waits = random() % 2 == 0;
    // The second run overlaps at the first one's lock (0), or at one of
    // its operations after its first look at the log folder.
    std::size_t overlap_at = std::uniform_int_distribution<std::size_t>(0, 30)(random);
    if (overlap_at == 1) overlap_at = 0;
    const int errors[] = {ENOSPC, EIO, EACCES};
    env.faults[std::uniform_int_distribution<std::size_t>(1, 60)(random)] = errors[random() % 3];
    env.crash_after = std::uniform_int_distribution<std::size_t>(1, 80)(random);
    const bool undo_entries = random() % 2 == 0;

    std::map<char, std::string> reports;
    std::thread waiting;
    const auto overlap = [&] {
      if (!env.waits) {
        ExploreEnv::current = 'B';
        reports['B'] = ambrel::RunStabilityLog();
        ExploreEnv::current = 'A';
        return;
      }
      // The second run looks at the folder here, then waits for the first.
      {
        const std::lock_guard<std::mutex> hold(env.mutex);
        env.first_running = true;
      }
      waiting = std::thread([&] {
        ExploreEnv::current = 'B';
        reports['B'] = ambrel::RunStabilityLog();
      });
      std::unique_lock<std::mutex> hold(env.mutex);
      env.changed.wait(hold, [&] { return env.second_waiting; });
    };
    if (overlap_at == 0) env.at_first_lock = overlap;
    env.before_op = [&](std::size_t op) {
      if (op == overlap_at && ExploreEnv::current == 'A') overlap();
    };
    displays_.script = {Press('a'), Press('a'), Press('a')};
    {
      const ambrel::testing::ScopedEnv scoped(&env);
      ExploreEnv::current = 'A';
      reports['A'] = ambrel::RunStabilityLog();
      {
        const std::lock_guard<std::mutex> hold(env.mutex);
        env.first_running = false;
      }
      env.changed.notify_all();
      if (waiting.joinable()) waiting.join();
    }
    Files first;
    for (const char run : env.ran) first.insert(env.trees[run].begin(), env.trees[run].end());
    EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, first)) << "after the overlapping runs";
    const bool crashed = env.crashed();
    if (crashed) env.Reboot(undo_entries);
    EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, first)) << "after the reboot";

    // What the further collection may replace: the archive in place, when
    // no marker says it may hold the only copy, and what is only there.
    const fs::path archive = host_ / "log" / "Stabilitylog.zip";
    Files last = env.trees['C'];
    const bool replaceable = !MarkerLeft(host_ / "log");
    for (const auto& [name, bytes] : first) {
      if (!replaceable || ambrel::testing::EveryFileKept(host_, {{name, bytes}}, archive)) {
        last[name] = bytes;
      }
    }
    env.before_op = nullptr;
    env.faults.clear();
    env.crash_after.reset();
    {
      const ambrel::testing::ScopedEnv scoped(&env);
      ExploreEnv::current = 'C';
      displays_.script = {Press('a')};
      reports['C'] = ambrel::RunStabilityLog();
    }
    const std::string done = ambrel::testing::ReportText(ambrel::kResultDone);
    EXPECT_EQ(reports['C'], done);
    EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, last)) << "after the further collection";
  }
};

TEST_F(ExplorationTest, EveryFileOutlastsFaultsCrashesAndOverlaps) {
  if (const char* one = std::getenv("AMBREL_EXPLORE_SEED")) {
    Explore(static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10)));
    return;
  }
  const char* count = std::getenv("AMBREL_EXPLORE_SEEDS");
  const std::uint32_t seeds =
      count != nullptr ? static_cast<std::uint32_t>(std::strtoul(count, nullptr, 10)) : 1000;
  for (std::uint32_t seed = 1; seed <= seeds && !HasFailure(); ++seed) Explore(seed);
}

}  // namespace
