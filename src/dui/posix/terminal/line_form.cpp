#include "posix/terminal/line_form.h"

#include "posix/terminal/viewport.h"

namespace dui {
namespace {

void AppendLine(const FrameLine& line, std::string* out) {
  out->append(PlainLine(line.text)).append("\r\n");
}

}  // namespace

std::string LineForm::Next(const std::vector<FrameLine>& frame, bool minimised) {
  std::string out;
  if (minimised) {
    if (!minimised_) {
      for (const FrameLine& line : frame) AppendLine(line, &out);
    }
    minimised_ = true;
    return out;
  }
  // What shows the buttons: the last row of them, and the row with the
  // focus when that is another (the title's).
  const LineRange range = LastButtonRow(frame);
  std::string buttons;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i].focus && (i < range.begin || i >= range.end)) AppendLine(frame[i], &buttons);
  }
  for (std::size_t i = range.begin; i < range.end; ++i) AppendLine(frame[i], &buttons);
  if (!printed_) {
    for (const FrameLine& line : frame) AppendLine(line, &out);
  } else if (minimised_ || buttons != buttons_) {
    out = buttons;
  }
  printed_ = true;
  minimised_ = false;
  buttons_ = std::move(buttons);
  return out;
}

}  // namespace dui
