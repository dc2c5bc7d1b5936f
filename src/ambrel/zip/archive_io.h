// minizip's file functions over one open platform::WritableFile: what those
// of minizip's stdio edition do, with small writes gathered and the
// central directory's records mended on their way out (zip_records.h).
//
// Small writes (headers, a small member's data, the sizes that minizip puts
// into a local header when it closes the member) are gathered in a buffer,
// so that a small member costs no seek of the file: the buffer goes out
// when the member has been closed (Flush), or before a large write, which
// goes out as it is. A write that fails therefore fails for the member that
// it belongs to, and a large one at once.
#pragma once

#include <minizip/ioapi.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "zip/zip_records.h"

namespace ambrel {

class ArchiveIo {
 public:
  // Over `file`, which minizip's open then hands out; the file stays its
  // owner's, open after minizip's close.
  explicit ArchiveIo(platform::WritableFile& file) : file_(file) {}
  ArchiveIo(const ArchiveIo&) = delete;
  ArchiveIo& operator=(const ArchiveIo&) = delete;

  // The functions for zipOpen2_64; they work on this object.
  zlib_filefunc64_def Functions();

  // The members that the central directory holds, and which of them deflate
  // found to be text, in their order; told before the archive is closed,
  // which writes the central directory. The central header of a text member
  // gets the internal attribute 1 on its way out, and the last bytes from
  // here on are kept for the end records.
  void set_members(std::vector<bool> text);

  // Hands what was gathered to the file; false when that failed, and what
  // it held is then lost, as a failed write's bytes are.
  bool Flush();

  // Why the first write or seek of the file that failed did; ok while none
  // did.
  const platform::Status& failure() const { return failure_; }

 private:
  static ArchiveIo* Self(voidpf opaque) { return static_cast<ArchiveIo*>(opaque); }
  static voidpf Open(voidpf opaque, const void* name, int mode);
  static uLong Read(voidpf opaque, voidpf, void* buffer, uLong size);
  static uLong Write(voidpf opaque, voidpf, const void* buffer, uLong size);
  static ZPOS64_T Tell(voidpf opaque, voidpf);
  static long Seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin);
  // Writes the zip64 end records when the members need them, and what was
  // gathered; the file itself stays open.
  static int Close(voidpf opaque, voidpf);
  static int TestError(voidpf opaque, voidpf);

  // Writes n bytes to the file at its position, noting the reason when
  // fewer went.
  std::size_t WriteToFile(const char* data, std::size_t n);
  // Moves the file to `offset` unless it is there.
  bool Reach(std::int64_t offset);
  // Writes n bytes at the position: into the buffer when they follow or
  // overwrite what it holds and fit, else straight to the file after what
  // the buffer holds. How many were taken.
  std::size_t Put(const char* data, std::size_t n);
  // Writes the zip64 end records in front of the end record that minizip
  // wrote last, unless minizip wrote them itself.
  bool CompleteZip64End();

  platform::WritableFile& file_;
  // The gathered writes, which belong at pending_start_; where minizip
  // writes next; where the file is; how long the archive is so far.
  std::vector<char> pending_;
  std::int64_t pending_start_ = 0;
  std::int64_t position_ = 0;
  std::int64_t file_position_ = 0;
  std::int64_t size_ = 0;
  zip_records::Tail tail_;
  std::uint64_t members_ = 0;
  std::optional<zip_records::CentralTextMarker> marker_;
  platform::Status failure_;
};

}  // namespace ambrel
