/*
 * Walks a JSON value depth first in document order and reports where the first NaN or infinite
 * double stands. Each stack entry carries its own path, which require_finite_numbers puts into its
 * error.
 */
#include "quorvane_tool/core/finite_numbers.hpp"

#include <cmath>
#include <vector>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

namespace {

// The pointer refers into the caller's document, which must stay unchanged during the walk.
struct Frame {
  const Json* value;
  std::string path;
};

}  // namespace

std::optional<std::string> first_non_finite(const Json& value) {
  // An explicit stack: a deep document must not exhaust the call stack.
  std::vector<Frame> stack{{&value, ""}};
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    const Json& v = *f.value;
    if (v.is_number_float()) {
      if (!std::isfinite(v.get<double>())) return f.path.empty() ? std::string("(top)") : f.path;
    } else if (v.is_array()) {
      // Pushed last to first so that element 0 is popped first: [1, NaN, NaN] reports "[1]".
      for (std::size_t i = v.size(); i-- > 0;) {
        stack.push_back({&v[i], f.path + "[" + std::to_string(i) + "]"});
      }
    } else if (v.is_object()) {
      // Gathered forwards, then pushed in reverse, to give members the same order as array
      // elements.
      std::vector<Frame> members;
      for (auto it = v.begin(); it != v.end(); ++it) {
        members.push_back({&it.value(), f.path.empty() ? it.key() : f.path + "." + it.key()});
      }
      for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(std::move(*it));
    }
  }
  return std::nullopt;
}

void require_finite_numbers(const Json& value, std::string_view what) {
  if (const std::optional<std::string> at = first_non_finite(value)) {
    throw ValueError(std::string(what) + " holds a value that is not a finite number (" + *at + ")");
  }
}

}  // namespace quorvane
