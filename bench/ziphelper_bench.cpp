// Benchmarks of the archive stage: gathering and writing a realistic log
// folder, the same set written with minizip's own stdio file functions
// (the reference for the platform-layer file functions, the temporary file
// and its rename), and the two archives past 4 GiB: a sparse source of
// 4,295,000,000 bytes, and an archive that itself passes 4 GiB. Each archive
// past 4 GiB is read back by unzip, bsdtar and Python's zipfile; a failed
// check marks the benchmark as an error.
#include <minizip/zip.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ambrel/events.h"
#include "collect/events.h"
#include "platform/env.h"
#include "support/scoped.h"
#include "support/temp_dir.h"
#include "zip/ziphelper.h"
#include "zip_readers/plain_writer.h"
#include "zip_readers/readers.h"

namespace {

namespace fs = std::filesystem;
using ambrel::ZipHelper;
using ambrel::testing::ExpectedMember;
using ambrel::testing::Posix;
using ambrel::testing::RunReaders;
using ambrel::testing::TempDir;

// The log folder D\log\Stabilitylog of a machine, made once per run.
class Corpus {
 public:
  static const Corpus& Get() {
    static const Corpus corpus;
    return corpus;
  }
  std::string folder() const { return root_ + "\\Stabilitylog"; }
  std::string base() const { return root_ + "\\"; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t files() const { return files_; }

 private:
  Corpus() {
    if (const char* given = std::getenv("AMBREL_BENCH_CORPUS")) {
      root_ = given;
    } else {
      scratch_.emplace();
      root_ = scratch_->str();
      const char* scale = std::getenv("AMBREL_BENCH_SCALE");
      const std::string command = std::string("python3 '") + AMBREL_CORPUS_SCRIPT + "' '" + root_ +
                                  "' --scale " + (scale != nullptr ? scale : "1");
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
    for (const auto& entry : fs::recursive_directory_iterator(Posix(folder()))) {
      if (!entry.is_regular_file()) continue;
      bytes_ += entry.file_size();
      ++files_;
    }
  }

  std::optional<TempDir> scratch_;
  std::string root_;
  std::uint64_t bytes_ = 0;
  std::uint64_t files_ = 0;
};

// The corpus's file set, gathered as the archive stage gathers it before
// a benchmark writes it, and a folder of its own for the archive.
struct Gathered {
  Gathered() { zip.AddDir(corpus.folder().c_str(), corpus.base().c_str()); }
  const Corpus& corpus = Corpus::Get();
  ZipHelper zip;
  TempDir out;
};

void BM_AddDir(benchmark::State& state) {
  const Corpus& corpus = Corpus::Get();
  for (auto _ : state) {
    ZipHelper zip;
    zip.AddDir(corpus.folder().c_str(), corpus.base().c_str());
    benchmark::DoNotOptimize(zip.files().size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus.files()));
}
BENCHMARK(BM_AddDir)->Unit(benchmark::kMillisecond);

void BM_ToZip(benchmark::State& state) {
  Gathered set;
  const std::string archive = set.out.str() + "\\Stabilitylog.zip";
  for (auto _ : state) {
    if (!set.zip.ToZip(archive.c_str())) state.SkipWithError("ToZip failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.corpus.bytes()));
  state.counters["files"] = static_cast<double>(set.corpus.files());
  state.counters["ratio"] =
      static_cast<double>(fs::file_size(Posix(archive))) / static_cast<double>(set.corpus.bytes());
}
BENCHMARK(BM_ToZip)->Unit(benchmark::kSecond)->UseRealTime();

// The host's executable with an event observer that counts what it is told.
class ObservedEnv : public platform::EnvWrapper {
 public:
  ObservedEnv() : EnvWrapper(platform::DefaultEnv()) {}
  static inline std::uint64_t told = 0;
  void* ExecutableExport(const char* name) override {
    if (std::string(name) != AMBREL_EVENT_OBSERVER_EXPORT) return target().ExecutableExport(name);
    const AmbrelEventObserverFunction observer = [](const AmbrelEvent*) { ++told; };
    return reinterpret_cast<void*>(observer);
  }
};

// BM_ToZip with a host that listens to the collection's events: the
// archive's progress told as it reads. Its time beside BM_ToZip's is the
// cost of the events.
void BM_ToZipTold(benchmark::State& state) {
  Gathered set;
  const std::string archive = set.out.str() + "\\Stabilitylog.zip";
  ObservedEnv env;
  const ambrel::testing::ScopedEnv scoped(&env);
  const ambrel::events::Scope events;
  ObservedEnv::told = 0;
  for (auto _ : state) {
    if (!set.zip.ToZip(archive.c_str())) state.SkipWithError("ToZip failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.corpus.bytes()));
  state.counters["events"] =
      static_cast<double>(ObservedEnv::told) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ToZipTold)->Unit(benchmark::kSecond)->UseRealTime();

// The set as minizip's own compression writes it with its stdio file
// functions, a deflate stream made and freed for every member.
void BM_MinizipStdioReference(benchmark::State& state) {
  Gathered set;
  const std::string archive = set.out.str() + "/Stabilitylog.zip";
  for (auto _ : state) {
    if (!ambrel::testing::WritePlainArchive(set.zip.files(), archive))
      state.SkipWithError("zipClose failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.corpus.bytes()));
}
BENCHMARK(BM_MinizipStdioReference)->Unit(benchmark::kSecond)->UseRealTime();

// Writes logs\big.bin (made by `make_big`) and logs\tail.txt, whose header
// then lies beyond the big member, and checks the archive with the readers.
template <class MakeBig>
void ArchiveWithBigSource(benchmark::State& state, std::uint64_t big_size, MakeBig make_big) {
  TempDir dir;
  if (fs::space(dir.path()).available < 2 * big_size + (1ULL << 30)) {
    state.SkipWithError("not enough free space");
    return;
  }
  const fs::path big = dir.path() / "logs" / "big.bin";
  dir.Write("logs/tail.txt", "after the big one");
  make_big(big);
  ZipHelper zip;
  zip.AddDir((dir.str() + "\\logs").c_str(), nullptr);
  const std::string archive = dir.str() + "\\big.zip";
  bool whole = false;
  for (auto _ : state) {
    if (!zip.ToZip(archive.c_str(), &whole) || !whole) state.SkipWithError("ToZip failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_size));
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(Posix(archive)));

  const auto start = std::chrono::steady_clock::now();
  std::string output;
  const std::vector<ExpectedMember> members = {
      {"big.bin", big.string(), big_size, {}},
      {"tail.txt", (dir.path() / "logs" / "tail.txt").string(), {}, {}}};
  if (!RunReaders(archive, members, &output)) {
    std::fprintf(stderr, "%s\n", output.c_str());
    state.SkipWithError("the readers reject the archive");
  }
  state.counters["readers_s"] =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 4,295,000,000 zero bytes in a sparse file: a member that needs zip64.
void BM_SparseSourcePastFourGiB(benchmark::State& state) {
  constexpr std::uint64_t kSize = 4'295'000'000;
  ArchiveWithBigSource(state, kSize, [](const fs::path& big) {
    std::ofstream(big, std::ios::binary).close();
    fs::resize_file(big, kSize);
  });
}
BENCHMARK(BM_SparseSourcePastFourGiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 4.4 GB that deflate cannot shrink (one random MiB, repeated far beyond
// its 32 KiB window): the archive itself passes 4 GiB, so the member after
// it and the central directory lie beyond 32-bit offsets.
void BM_ArchivePastFourGiB(benchmark::State& state) {
  constexpr std::uint64_t kBlock = 1 << 20;
  constexpr std::uint64_t kBlocks = 4200;
  ArchiveWithBigSource(state, kBlock * kBlocks, [](const fs::path& big) {
    std::mt19937_64 rng(5);
    std::string block(kBlock, '\0');
    for (char& c : block) c = static_cast<char>(rng() & 0xFF);
    std::ofstream out(big, std::ios::binary);
    for (std::uint64_t i = 0; i < kBlocks; ++i) out.write(block.data(), kBlock);
  });
}
BENCHMARK(BM_ArchivePastFourGiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
