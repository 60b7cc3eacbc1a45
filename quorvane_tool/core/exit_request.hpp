#pragma once
// A step's request to end the process. Not a std::exception on purpose (see
// core/errors.hpp): it passes through every handler to the entry.

#include "quorvane_tool/core/json.hpp"

namespace quorvane {

// A step asks to end the process with `code`: an integer is the exit status,
// null is 0, anything else is printed on standard error and gives 1.
struct ExitRequest {
  Json code;
};

}  // namespace quorvane
