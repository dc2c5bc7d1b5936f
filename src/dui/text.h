// UTF-8, the encoding of layout and language files and of the terminal, to
// and from the layer's wide text (UTF-32 on Linux, UTF-16 on Windows).
#pragma once

#include <string>
#include <string_view>

namespace dui {

// Malformed sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace dui
