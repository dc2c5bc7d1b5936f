// The bytes of a small zip archive, as minizip writes it: what a test puts
// at the archive's name where an archive must be there.
#pragma once

#include <minizip/zip.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace ambrel::testing {

// An archive of the one member `name` holding `data`; empty when minizip
// failed.
inline std::string ArchiveBytes(const std::string& name, const std::string& data) {
  const TempDir dir;
  const std::filesystem::path path = dir.path() / "archive.zip";
  zipFile out = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
  if (out == nullptr) return {};
  zip_fileinfo info{};
  bool ok = zipOpenNewFileInZip(out, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK &&
            zipWriteInFileInZip(out, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK &&
            zipCloseFileInZip(out) == ZIP_OK;
  ok = zipClose(out, nullptr) == ZIP_OK && ok;
  return ok ? ReadFile(path) : std::string();
}

}  // namespace ambrel::testing
