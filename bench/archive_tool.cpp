// The contenders of scripts/bench that are this project's code or its
// floor, one run per process, so that each is measured as the outside
// tools are:
//   ambrel_archive_tool zip FOLDER BASE ARCHIVE  the archive stage: AddDir
//                                                and ToZip, as the flow does
//   ambrel_archive_tool floor FOLDER OUT         what no writer can beat:
//       the same files read in blocks of 8192 bytes, their CRC-32, and
//       deflated at the default level by one raw stream reset for each
//       file, the deflated bytes appended to OUT
//   ambrel_archive_tool plain FOLDER BASE ARCHIVE the same set as minizip's
//                                                own compression writes it,
//                                                the bytes the archive stage
//                                                must write too
//   ambrel_archive_tool unsynced FOLDER BASE ARCHIVE  the archive stage with
//                                                no sync of the archive or
//                                                its folder: what the syncs
//                                                cost
//   ambrel_archive_tool remove FOLDER            RemoveDir
// Paths are the system's; the exit status is 0 when the run succeeded.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collect/remove_dir.h"
#include "imported/suite.h"
#include "platform/env.h"
#include "support/scoped.h"
#include "zip/ziphelper.h"
#include "zip_readers/plain_writer.h"

namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int Floor(const fs::path& folder, const fs::path& out_path) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  File out(std::fopen(out_path.c_str(), "wb"));
  if (out == nullptr) return 1;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return 1;
  }
  std::vector<unsigned char> buffer(8192);
  std::vector<unsigned char> deflated(16384);
  unsigned long crcs = 0;
  // Deflates what next_in holds into `out`.
  auto run = [&](int flush) {
    int result = Z_OK;
    do {
      stream.next_out = deflated.data();
      stream.avail_out = static_cast<uInt>(deflated.size());
      result = deflate(&stream, flush);
      std::fwrite(deflated.data(), 1, deflated.size() - stream.avail_out, out.get());
    } while (stream.avail_out == 0 && result != Z_STREAM_END);
  };
  for (const std::string& path : files) {
    File in(std::fopen(path.c_str(), "rb"));
    if (in == nullptr) continue;
    deflateReset(&stream);
    uLong crc = crc32(0, nullptr, 0);
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
      crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
      stream.next_in = buffer.data();
      stream.avail_in = static_cast<uInt>(n);
      run(Z_NO_FLUSH);
    }
    run(Z_FINISH);
    crcs ^= crc;
  }
  deflateEnd(&stream);
  std::fwrite(&crcs, sizeof crcs, 1, out.get());
  return 0;
}

// The platform whose syncs return at once, having done nothing.
class UnsyncedEnv : public platform::EnvWrapper {
 public:
  UnsyncedEnv() : EnvWrapper(platform::DefaultEnv()) {}
  std::unique_ptr<platform::WritableFile> CreateNewForWrite(const std::string& path) override {
    auto file = target().CreateNewForWrite(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<UnsyncedFile>(std::move(file));
  }
  bool SyncDirectory(const std::string&) override { return true; }

 private:
  class UnsyncedFile : public platform::WritableFile {
   public:
    explicit UnsyncedFile(std::unique_ptr<platform::WritableFile> inner)
        : inner_(std::move(inner)) {}
    std::size_t Write(const void* data, std::size_t n) override { return inner_->Write(data, n); }
    std::size_t Read(void* buffer, std::size_t n) override { return inner_->Read(buffer, n); }
    bool Seek(std::int64_t offset, Origin origin) override { return inner_->Seek(offset, origin); }
    std::int64_t Tell() override { return inner_->Tell(); }
    bool Sync() override { return true; }
    bool Close() override { return inner_->Close(); }
    bool HasError() const override { return inner_->HasError(); }

   private:
    std::unique_ptr<platform::WritableFile> inner_;
  };
};

int Zip(const std::string& folder, const std::string& base, const std::string& archive) {
  ambrel::ZipHelper zip;
  zip.AddDir(folder.c_str(), base.c_str());
  return zip.ToZip(archive.c_str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "zip") return Zip(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "unsynced") {
    UnsyncedEnv env;
    const ambrel::testing::ScopedEnv scoped(&env);
    return Zip(args[1], args[2], args[3]);
  }
  if (args.size() == 4 && args[0] == "plain") {
    ambrel::ZipHelper zip;
    zip.AddDir(args[1].c_str(), args[2].c_str());
    return ambrel::testing::WritePlainArchive(zip.files(), args[3]) ? 0 : 1;
  }
  if (args.size() == 3 && args[0] == "floor") return Floor(args[1], args[2]);
  if (args.size() == 2 && args[0] == "remove") {
    ambrel::RemoveDir(CharsToWide(args[1].c_str()));
    return fs::exists(args[1]) ? 1 : 0;
  }
  std::fprintf(stderr,
               "usage: %s zip|unsynced|plain FOLDER BASE ARCHIVE | floor FOLDER OUT | "
               "remove FOLDER\n",
               argc > 0 ? argv[0] : "ambrel_archive_tool");
  return 2;
}
