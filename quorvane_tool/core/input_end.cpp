/*
 * Keeps one process-wide probe and calls it on demand; without a lock, setting and asking must
 * share a thread.
 */
#include "quorvane_tool/core/input_end.hpp"

#include <utility>

namespace quorvane {

namespace {
std::function<bool()>& probe_slot() {
  static std::function<bool()> probe;
  return probe;
}
}  // namespace

void set_input_end_probe(std::function<bool()> probe) { probe_slot() = std::move(probe); }

bool input_ended() {
  const std::function<bool()>& probe = probe_slot();
  return probe ? probe() : false;
}

}  // namespace quorvane
