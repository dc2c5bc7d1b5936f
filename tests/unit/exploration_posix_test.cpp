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
// And two runs that overlap, one killed and the other going on, after an
// earlier run P that ended (or none): run B starts while run A is at a
// random operation (another account's, or one whose lock cannot be had; or
// one that waits for A's lock, which A's death releases), the two take
// turns at random operations, A is killed at another (its held marker and
// temporary closed, as the system closes a dead process's files) and B goes
// on to its end, then a further run C and one after it, D. Another
// account's B, C and D may be refused the delete of A's marker, and record
// it as handled. No run removes a live run's marker, every file is on the
// disk or in an archive there, as above, and D keeps no archive aside: a
// dead run's marker does so once.
//
// AMBREL_EXPLORE_SEED=n replays seed n alone; AMBREL_EXPLORE_SEEDS=n sets
// how many seeds run (1000).
#include <gtest/gtest.h>

#include <algorithm>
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
#include <vector>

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
    if (crashed() || Dead()) return platform::Status();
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

// The runs of a killed overlap, each on a thread of its own, take turns:
// one runs at a time, until it hands the turn on, so that a seed always
// replays the same interleaving.
class Turns {
 public:
  void Give(char to) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      turn_ = to;
    }
    changed_.notify_all();
  }
  void Await(char self) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return turn_ == self; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  char turn_ = 'A';
};

// The exploration's machine, where run B's wait for the lock hands the turn
// to run A until A ends or dies.
class KillEnv : public ExploreEnv {
 public:
  using ExploreEnv::ExploreEnv;

  std::function<void()> second_waits;

  platform::Status LockCollection(const platform::Directory&, const std::function<void()>&,
                                  std::unique_ptr<platform::FileLock>* lock) override {
    *lock = std::make_unique<NoLock>();
    if (Dead()) return platform::Status();
    if (current == 'A' && at_first_lock) std::exchange(at_first_lock, nullptr)();
    if (current == 'B' && waits && second_waits) second_waits();
    return platform::Status();
  }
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

  // The files in `tree` that are nowhere but in the archive in
  // place while no marker says that it may hold the only copy: a run that
  // looks now may replace that archive, as every ordinary collection does.
  Files OnlyInReplaceableArchive(const Files& tree) const {
    Files only;
    if (MarkerLeft(host_ / "log")) return only;
    const fs::path archive = host_ / "log" / "Stabilitylog.zip";
    for (const auto& [name, bytes] : tree) {
      if (!ambrel::testing::EveryFileKept(host_, {{name, bytes}}, archive)) only[name] = bytes;
    }
    return only;
  }

  // One seed of two overlapping runs, A killed and B going on; failures
  // name it.
  void ExploreKilled(std::uint32_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (replay: AMBREL_EXPLORE_SEED=" + std::to_string(seed) + ")");
    std::mt19937 random(seed);
    fs::remove_all(host_ / "log");
    KillEnv env(env_);
    env.forward_syncs = false;
    env.folder = folder_;
    for (const char run : {'P', 'A', 'B', 'C', 'D'}) env.trees[run] = RandomTree(random, run);
    // An earlier run P that ended, whose archive both A and B may replace.
    const bool earlier = random() % 2 == 0;
    // Two accounts, or one whose lock cannot be had, never wait for each
    // other; one account's B waits for A's lock.
    env.waits = random() % 3 == 0;
    // Another account's B, C and D may not delete A's marker (as on
    // Windows): they record it as handled instead.
    const bool foreign = !env.waits && random() % 2 == 0;
    // B starts at A's lock (0) or before one of A's operations; B hands the
    // turn back before one of its own (never with 0); A is killed before
    // one of its operations at or after B's start.
    const std::size_t start_at = std::uniform_int_distribution<std::size_t>(0, 10)(random);
    const std::size_t yield_at = std::uniform_int_distribution<std::size_t>(0, 14)(random);
    const std::size_t kill_at = std::max<std::size_t>(start_at, 1) +
                                std::uniform_int_distribution<std::size_t>(0, 18)(random);

    Turns turns;
    std::map<char, std::size_t> count;
    // Each run's own marker, once it was there, until the run removes it;
    // and the one that its operation under way creates.
    std::map<char, std::string> marker;
    std::map<char, std::string> created;
    std::string a_marker;  // A's marker, once A made it
    const auto foreign_marker = [&](std::size_t op) {
      const CrashEnv::Op& what = env.ops[op - 1];
      if (foreign && ExploreEnv::current != 'A' && what.kind == CrashEnv::Kind::kRemove &&
          !a_marker.empty() && what.path == a_marker) {
        env.faults[op] = EACCES;
      }
    };
    // What each run did, in order, and what it logged: told when it fails.
    std::vector<std::string> story;
    bool started = false;
    std::set<char> ended;
    bool killed = false;
    std::vector<std::string> removed_live;
    Files replaceable;  // A's files that B may replace as it looks
    std::map<char, std::string> reports;
    std::thread second;

    const auto system_path = [](std::string path) {
      std::replace(path.begin(), path.end(), '\\', '/');
      return fs::path(path);
    };
    // The marker of `run`, alive, is still there.
    const auto check_marker = [&](char run) {
      if (marker.count(run) != 0 && !fs::exists(fs::symlink_status(system_path(marker[run])))) {
        removed_live.push_back(std::string(1, run) + "'s marker " + marker[run]);
      }
    };
    const auto alive = [&](char run) {
      return run == 'A' ? !killed && ended.count('A') == 0 : started && ended.count('B') == 0;
    };
    // B's turn begins, and B may look at the log folder.
    const auto b_resumes = [&] {
      const Files only = OnlyInReplaceableArchive(env.trees['A']);
      replaceable.insert(only.begin(), only.end());
    };
    const auto start_second = [&] {
      started = true;
      second = std::thread([&] {
        ExploreEnv::current = 'B';
        CrashEnv::current_process = 'B';
        turns.Await('B');
        b_resumes();
        reports['B'] = ambrel::RunStabilityLog();
        ended.insert('B');
        if (alive('A')) check_marker('A');
        turns.Give(alive('A') ? 'A' : 'M');
      });
      turns.Give('B');
      turns.Await('A');
    };
    // B hands the turn to A, and waits for it.
    const auto b_yields = [&] {
      check_marker('A');
      turns.Give('A');
      turns.Await('B');
      b_resumes();
    };
    env.second_waits = [&] {
      if (alive('A')) b_yields();
    };
    if (start_at == 0) env.at_first_lock = start_second;
    const auto before_op = [&](std::size_t op) {
      const char run = ExploreEnv::current;
      const CrashEnv::Op& what = env.ops[op - 1];
      // The marker that the run's previous operation created, once there.
      if (const auto made = created.find(run); made != created.end()) {
        if (fs::exists(fs::symlink_status(system_path(made->second)))) marker[run] = made->second;
        created.erase(made);
      }
      const std::string name = what.path.substr(what.path.rfind('\\') + 1);
      if (what.kind == CrashEnv::Kind::kCreate && name.starts_with(ambrel::kRunMarkerPrefix) &&
          !name.ends_with(ambrel::kHandledMarkerSuffix)) {
        created[run] = what.path;
        if (run == 'A') a_marker = what.path;
      }
      foreign_marker(op);
      if (what.kind == CrashEnv::Kind::kRemove && marker.count(run) != 0 &&
          what.path == marker[run]) {
        marker.erase(run);
      }
      const std::size_t at = ++count[run];
      story.push_back(std::string(1, run) + std::to_string(at) + " " +
                      "CSRYD"[static_cast<int>(what.kind)] + " " + name);
      if (run == 'A' && !started && at == start_at) start_second();
      if (run == 'B' && at == yield_at && alive('A')) b_yields();
      if (run == 'A' && at == kill_at) {
        check_marker('A');
        if (alive('B')) check_marker('B');
        killed = true;
        env.Kill('A');
        turns.Give(alive('B') ? 'B' : 'M');
        // Dead: its thread goes on only to unwind, changing nothing.
        turns.Await('a');
      }
    };
    displays_.script = {Press('a'), Press('a'), Press('a'), Press('a')};
    {
      const ambrel::testing::ScopedEnv scoped(&env);
      if (earlier) {
        ExploreEnv::current = 'P';
        reports['P'] = ambrel::RunStabilityLog();
        ExploreEnv::current = 'A';
      }
      env.before_op = before_op;
      std::thread first([&] {
        ExploreEnv::current = 'A';
        CrashEnv::current_process = 'A';
        turns.Await('A');
        reports['A'] = ambrel::RunStabilityLog();
        if (killed) return;
        ended.insert('A');
        if (alive('B')) check_marker('B');
        turns.Give(alive('B') ? 'B' : 'M');
      });
      turns.Await('M');
      if (killed) turns.Give('a');
      first.join();
      if (second.joinable()) second.join();
      if (!started) {
        // A ended before B's start: B runs after it.
        ExploreEnv::current = 'B';
        b_resumes();
        reports['B'] = ambrel::RunStabilityLog();
        ExploreEnv::current = 'A';
      }
    }
    EXPECT_EQ(removed_live, std::vector<std::string>()) << "a live run's marker was removed";
    // The run that went on ends with an archive; or without one, where the
    // killed run archived its logs before it read them.
    EXPECT_TRUE(reports['B'] == ambrel::testing::ReportText(ambrel::kResultDone) ||
                reports['B'] == ambrel::testing::ReportText(ambrel::kResultArchiveFailed))
        << "the run that went on: " << reports['B'];
    // P's files were only in the archive that A and B saw, with no marker:
    // either may replace it.
    Files first;
    for (const char run : env.ran) {
      for (const auto& [name, bytes] : env.trees[run]) {
        if (run != 'P' && replaceable.count(name) == 0) first[name] = bytes;
      }
    }
    EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, first)) << "after the killed overlap";

    const fs::path archive = host_ / "log" / "Stabilitylog.zip";
    Files last = env.trees['C'];
    const bool marked = MarkerLeft(host_ / "log");
    for (const auto& [name, bytes] : first) {
      if (marked || ambrel::testing::EveryFileKept(host_, {{name, bytes}}, archive)) {
        last[name] = bytes;
      }
    }
    env.before_op = foreign_marker;
    {
      const ambrel::testing::ScopedEnv scoped(&env);
      ExploreEnv::current = 'C';
      CrashEnv::current_process = 'C';
      displays_.script = {Press('a')};
      reports['C'] = ambrel::RunStabilityLog();
      ExploreEnv::current = 'A';
      CrashEnv::current_process = 0;
    }
    EXPECT_EQ(reports['C'], ambrel::testing::ReportText(ambrel::kResultDone));
    EXPECT_TRUE(ambrel::testing::EveryFileKept(host_, last)) << "after the further collection";
    EXPECT_FALSE(MarkerLeft(host_ / "log")) << "a dead run's marker outlived the further run";

    // A run D after them keeps no archive aside: a dead run's marker did so
    // once.
    const auto kept_archives = [&] {
      std::set<std::string> kept;
      for (const auto& entry : fs::directory_iterator(host_ / "log")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(ambrel::kKeptArchivePrefix) &&
            name.ends_with(ambrel::kKeptArchiveExtension)) {
          kept.insert(name);
        }
      }
      return kept;
    };
    const std::set<std::string> kept_before = kept_archives();
    {
      const ambrel::testing::ScopedEnv scoped(&env);
      ExploreEnv::current = 'D';
      CrashEnv::current_process = 'D';
      displays_.script = {Press('a')};
      reports['D'] = ambrel::RunStabilityLog();
      ExploreEnv::current = 'A';
      CrashEnv::current_process = 0;
    }
    EXPECT_EQ(reports['D'], ambrel::testing::ReportText(ambrel::kResultDone));
    const std::set<std::string> kept_after = kept_archives();
    EXPECT_TRUE(
        std::includes(kept_before.begin(), kept_before.end(), kept_after.begin(), kept_after.end()))
        << "the run after the further one kept an archive aside";
    if (HasFailure()) {
      std::string told = "start_at " + std::to_string(start_at) + ", yield_at " +
                         std::to_string(yield_at) + ", kill_at " + std::to_string(kill_at) +
                         (env.waits ? ", B waits for A's lock" : "") +
                         (foreign ? ", A's marker not B's, C's or D's to delete" : "") + "\n";
      for (const std::string& line : story) told += line + "\n";
      for (const std::string& line : log_.messages()) told += "log: " + line + "\n";
      ADD_FAILURE() << told;
    }
  }

  // Every seed of `explore`, or the one that AMBREL_EXPLORE_SEED names.
  template <class Explore>
  void EverySeed(Explore explore) {
    if (const char* one = std::getenv("AMBREL_EXPLORE_SEED")) {
      explore(static_cast<std::uint32_t>(std::strtoul(one, nullptr, 10)));
      return;
    }
    const char* count = std::getenv("AMBREL_EXPLORE_SEEDS");
    const std::uint32_t seeds =
        count != nullptr ? static_cast<std::uint32_t>(std::strtoul(count, nullptr, 10)) : 1000;
    for (std::uint32_t seed = 1; seed <= seeds && !HasFailure(); ++seed) explore(seed);
  }
};

TEST_F(ExplorationTest, EveryFileOutlastsFaultsCrashesAndOverlaps) {
  EverySeed([this](std::uint32_t seed) { Explore(seed); });
}

TEST_F(ExplorationTest, EveryFileOutlastsARunKilledWhileAnotherGoesOn) {
  EverySeed([this](std::uint32_t seed) { ExploreKilled(seed); });
}

}  // namespace
