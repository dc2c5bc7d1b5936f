#include "dui/display.h"

#include <utility>

#include "system.h"

namespace dui {
namespace {

DisplayFactory& FactoryForTesting() {
  static DisplayFactory* const factory = new DisplayFactory();
  return *factory;
}

}  // namespace

std::unique_ptr<Display> OpenDisplay() {
  if (const DisplayFactory& factory = FactoryForTesting()) return factory();
  return OpenSystemDisplay();
}

DisplayFactory SetDisplayFactoryForTesting(DisplayFactory factory) {
  return std::exchange(FactoryForTesting(), std::move(factory));
}

}  // namespace dui
