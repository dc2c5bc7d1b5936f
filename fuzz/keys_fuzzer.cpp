// Arbitrary bytes from a terminal, parsed key by key as the display does:
// every parse takes at least one byte once no more will come.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "posix/terminal/key_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    dui::ParsedKey key = dui::ParseKey(bytes, false);
    if (key.consumed == 0) key = dui::ParseKey(bytes, true);
    if (key.consumed == 0 || key.consumed > bytes.size()) std::abort();
    bytes.remove_prefix(key.consumed);
  }
  return 0;
}
