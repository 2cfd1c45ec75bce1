// The message of the Exception an action throws, for tests that compare
// error texts. Header-only.
#pragma once

#include <string>

#include "foundation/exception.h"

namespace tav::test {

// The message of the Exception `action` throws, or "no exception".
template <class Action>
std::string thrownMessage(Action action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.message();
  }
  return "no exception";
}

}  // namespace tav::test

#define TAV_THROWN_MESSAGE(expression) ::tav::test::thrownMessage([&] { (void)(expression); })
