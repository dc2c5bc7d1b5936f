// The archive of a file set as minizip's own compression writes it, member
// by member: zipOpenNewFileInZip3 at the default level, zipWriteInFileInZip
// of each block of 8192 bytes, zipCloseFileInZip; the files read with
// stdio and stamped by FileTime, the archive written by minizip's stdio file
// functions straight to its path. What the archive writer's bytes must
// equal, and what it is measured against.
#pragma once

#include <minizip/zip.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "zip/ziphelper.h"
#include "zip_readers/readers.h"

namespace ambrel::testing {

// False when a file cannot be opened or a call fails.
inline bool WritePlainArchive(const ZipHelper::FileSet& files, const std::string& archive) {
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  zipFile out = zipOpen64(Posix(archive).c_str(), APPEND_STATUS_CREATE);
  if (out == nullptr) return false;
  bool ok = true;
  std::vector<char> buffer(8192);
  for (const auto& [source, member] : files) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(Posix(source).c_str(), "rb"));
    if (in == nullptr) {
      ok = false;
      continue;
    }
    std::uint32_t time = 0;
    FileTime(source.c_str(), &time);
    zip_fileinfo info{};
    info.dosDate = time;
    ok = ok && zipOpenNewFileInZip3(out, member.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                    nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0) == ZIP_OK;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
      ok = ok && zipWriteInFileInZip(out, buffer.data(), static_cast<unsigned>(n)) == ZIP_OK;
    }
    in.reset();
    ok = ok && zipCloseFileInZip(out) == ZIP_OK;
  }
  return zipClose(out, nullptr) == ZIP_OK && ok;
}

}  // namespace ambrel::testing
