#include "dui/display.h"

#include <utility>

#if !defined(_WIN32)
#include "dui/terminal/terminal_display.h"
#endif

namespace dui {
namespace {

DisplayFactory& FactoryForTesting() {
  static DisplayFactory* const factory = new DisplayFactory();
  return *factory;
}

}  // namespace

std::unique_ptr<Display> OpenDisplay() {
  if (const DisplayFactory& factory = FactoryForTesting()) return factory();
#if !defined(_WIN32)
  return OpenTerminalDisplay(kControllingTerminal);
#else
  return nullptr;
#endif
}

DisplayFactory SetDisplayFactoryForTesting(DisplayFactory factory) {
  return std::exchange(FactoryForTesting(), std::move(factory));
}

}  // namespace dui
