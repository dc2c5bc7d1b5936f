// Reading the layer's resource files (layouts, language files) through the
// platform layer, by their paths in the system's own wide form.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/utf8.h"
#include "platform/env.h"
#include "system.h"

namespace dui {
namespace {

// Layouts and language files are a few kilobytes.
constexpr std::uint64_t kMaxResourceSize = 1 << 20;

std::wstring Hex(unsigned char byte) {
  constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  // The high four bits pick the first digit and the low four the second: 0xC3 gives 12 and 3, so
  // "0xC3".
  return std::wstring(L"0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

// What is wrong with the sequence that begins with `bytes[0]`, which
// utf8::DecodeOne refused.
std::wstring SequenceProblem(const unsigned char* bytes, std::size_t size) {
  const unsigned char lead = bytes[0];
  if (lead >= 0x80 && lead <= 0xBF) return L"the byte " + Hex(lead) + L" continues no character";
  std::size_t length = 0;
  // 0xC0, 0xC1 and 0xF5 to 0xFF match none of these ranges, so their length stays 0 and they are
  // reported as beginning no character.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0) return L"the byte " + Hex(lead) + L" begins no character";
  for (std::size_t k = 1; k < length; ++k) {
    // The size test comes first so that no byte past the end is read: with E2 82 at the end of the
    // text, length is 3 and k = 2 stops here.
    if (k >= size || (bytes[k] & 0xC0) != 0x80) {
      return L"the character that " + Hex(lead) + L" begins is cut short";
    }
  }
  // All continuation bytes are present by now, so only the value can be wrong, as in ED A0 80,
  // which would be the surrogate U+D800.
  return L"the bytes from " + Hex(lead) +
         L" are a longer form, a surrogate or past U+10FFFF, not a character";
}

}  // namespace

CDuiString ResourcePath(const CDuiString& folder, const CDuiString& relative) {
#if defined(_WIN32)
  std::wstring path = folder.str() + relative.str();
  std::replace(path.begin(), path.end(), L'/', L'\\');
#else
  std::wstring tail = relative.str();
  std::replace(tail.begin(), tail.end(), L'\\', L'/');
  const std::wstring path = folder.str() + tail;
#endif
  return CDuiString(path);
}

bool ReadResourceFile(const CDuiString& path, std::string* bytes) {
  bytes->clear();
  std::unique_ptr<platform::Directory> folder;
  std::wstring name;
  std::unique_ptr<platform::ReadableFile> file;
  // Each step needs what the one before it filled in, and the size is checked before anything is
  // read.
  if (!platform::OpenParent(path.str(), &folder, &name).ok() ||
      !folder->OpenChildForRead(name, &file).ok() || file->Size() > kMaxResourceSize) {
    return false;
  }
  char buffer[4096];
  while (!file->AtEnd()) {
    const std::size_t n = file->Read(buffer, sizeof buffer);
    // A short read is normal only for the last block.
    if (n < sizeof buffer && !file->AtEnd()) return false;  // a read error
    bytes->append(buffer, n);
    // Checked again while reading, since the file may have grown after Size() was asked.
    if (bytes->size() > kMaxResourceSize) return false;
  }
  return true;
}

bool ReadTextResource(const CDuiString& path, std::string* text, LoadError* error) {
  if (!ReadResourceFile(path, text)) {
    *error = {path, L"it is missing or cannot be read"};
    return false;
  }
  if (std::wstring problem = Utf8Problem(*text); !problem.empty()) {
    *error = {path, L"it is not UTF-8 text: " + problem};
    text->clear();
    return false;
  }
  *error = LoadError();
  return true;
}

std::wstring Utf8Problem(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  int line = 1;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = utf8::DecodeOne(bytes + at, text.size() - at, &c);
    // Returning here also keeps the loop from standing still, as a length of 0 would not advance
    // it.
    if (length == 0) {
      return L"line " + std::to_wstring(line) + L": " +
             SequenceProblem(bytes + at, text.size() - at);
    }
    if (c == U'\n') ++line;
    at += length;
  }
  return std::wstring();
}

}  // namespace dui
