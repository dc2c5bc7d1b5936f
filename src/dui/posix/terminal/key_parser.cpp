/*
 * Decodes one key from the front of a byte buffer and keeps no state between calls. ParseKey
 * chooses by the first byte; an escape sequence goes on through ParseEscape to ParseCsi, which
 * finds its end and leaves the meaning to CursorKey or EditingKey. The caller drops the consumed
 * bytes and calls again; when none were consumed, it must keep them and retry with more bytes or
 * with complete set.
 */
#include "posix/terminal/key_parser.h"

namespace dui {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kCtrlC = '\x03';
constexpr char kCtrlD = '\x04';
constexpr char kCtrlZ = '\x1a';

ParsedKey Key(std::size_t consumed, Input::Kind kind, char32_t key = 0) {
  return ParsedKey{consumed, true, Input{kind, key}, ScrollKey::kNone, PasteMark::kNone};
}

ParsedKey Nothing(std::size_t consumed) {
  return ParsedKey{consumed, false, Input{}, ScrollKey::kNone, PasteMark::kNone};
}

ParsedKey Scroll(std::size_t consumed, ScrollKey scroll) {
  return ParsedKey{consumed, false, Input{}, scroll, PasteMark::kNone};
}

ParsedKey Paste(std::size_t consumed, PasteMark mark) {
  return ParsedKey{consumed, false, Input{}, ScrollKey::kNone, mark};
}

// The input of a cursor key's final byte, if it has one.
ParsedKey CursorKey(std::size_t consumed, char final_byte) {
  switch (final_byte) {
    case 'C':  // Right
      return Key(consumed, Input::Kind::kNext);
    case 'D':  // Left
    case 'Z':  // Shift-Tab
      return Key(consumed, Input::Kind::kPrevious);
    case 'A':  // Up
      return Scroll(consumed, ScrollKey::kLineUp);
    case 'B':  // Down
      return Scroll(consumed, ScrollKey::kLineDown);
    case 'H':  // Home
      return Scroll(consumed, ScrollKey::kTop);
    case 'F':  // End
      return Scroll(consumed, ScrollKey::kBottom);
    default:
      return Nothing(consumed);
  }
}

// ESC [ number ~, the editing keys; a modifier may follow the number.
ParsedKey EditingKey(std::size_t consumed, std::string_view parameters) {
  // Without a ';' find gives npos and substr keeps the whole text; "5;2" is cut to "5".
  const std::string_view number = parameters.substr(0, parameters.find(';'));
  if (number == "5") return Scroll(consumed, ScrollKey::kPageUp);
  if (number == "6") return Scroll(consumed, ScrollKey::kPageDown);
  if (number == "1" || number == "7") return Scroll(consumed, ScrollKey::kTop);     // Home
  if (number == "4" || number == "8") return Scroll(consumed, ScrollKey::kBottom);  // End
  if (number == "200") return Paste(consumed, PasteMark::kBegin);
  if (number == "201") return Paste(consumed, PasteMark::kEnd);
  return Nothing(consumed);
}

// ESC [ parameters intermediates final.
ParsedKey ParseCsi(std::string_view bytes, bool complete) {
  // Starts after ESC and '['. For ESC [ 5 ; 2 ~ the scan stops at index 5, the parameters are the
  // 3 characters "5;2" and 6 bytes are consumed.
  std::size_t i = 2;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) ++i;
  if (i == bytes.size()) return complete ? Nothing(i) : Nothing(0);
  // The offending byte is not consumed, so an ESC that cuts a sequence short still begins the next
  // key.
  if (bytes[i] < 0x40 || bytes[i] > 0x7E) return Nothing(i);  // broken; drop what came
  if (bytes[i] == '~') return EditingKey(i + 1, bytes.substr(2, i - 2));
  return CursorKey(i + 1, bytes[i]);
}

ParsedKey ParseEscape(std::string_view bytes, bool complete) {
  if (bytes.size() == 1) return complete ? Key(1, Input::Kind::kEscape) : Nothing(0);
  if (bytes[1] == '[') return ParseCsi(bytes, complete);
  if (bytes[1] == 'O') {  // ESC O final, the cursor keys' application mode
    if (bytes.size() == 2) return complete ? Nothing(2) : Nothing(0);
    return CursorKey(3, bytes[2]);
  }
  // Only the ESC is taken: ESC x gives the Esc key now and the key x on the next call.
  return Key(1, Input::Kind::kEscape);
}

}  // namespace

ParsedKey ParseKey(std::string_view bytes, bool complete) {
  const char first = bytes[0];
  switch (first) {
    case kEsc:
      return ParseEscape(bytes, complete);
    case kCtrlC:
    case kCtrlD:
      return Key(1, Input::Kind::kClose);
    case kCtrlZ: {
      // Ctrl-Z leaves has_input false, so a caller has to look at suspend separately.
      ParsedKey suspend = Nothing(1);
      suspend.suspend = true;
      return suspend;
    }
    case '\t':
      return Key(1, Input::Kind::kNext);
    case '\r':
    case '\n':
    case ' ':
      return Key(1, Input::Kind::kActivate);
    default:
      break;
  }
  // Space was handled above. Bytes from 0x80 up fail this test whether char is signed (negative)
  // or unsigned (above '~'), so a three-byte UTF-8 character is dropped in three calls.
  if (first > ' ' && first <= '~') return Key(1, Input::Kind::kKey, static_cast<char32_t>(first));
  return Nothing(1);  // other control bytes and the bytes of other characters
}

}  // namespace dui
