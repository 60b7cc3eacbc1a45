#pragma once
// Fake step modules for dispatch tests: an entry that records how it was
// called and answers what the test scripts.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/registry.hpp"

namespace quorvane::testing {

using Script = std::function<Json(const Call&)>;

inline Script answer(Json value) {
  return [value](const Call&) { return value; };
}

struct FakeStep {
  std::vector<Call> calls;
  Script script = answer(0);
};

// Adds module quorvane_tool.mods.<module> to `modules` with entry `fn`
// answering `script` and the conversion handlers `conversions` (the real
// module's, for a test of its handlers); the record lives as long as the
// returned pointer.
inline std::shared_ptr<FakeStep> add_fake_step(
    ModuleRegistry& modules, const std::string& module, const std::string& fn, Script script = answer(0),
    std::map<std::string, ConvertFn, std::less<>> conversions = {}) {
  auto fake = std::make_shared<FakeStep>();
  fake->script = std::move(script);
  Module m;
  m.name = "quorvane_tool.mods." + module;
  m.conversions = std::move(conversions);
  m.entries[fn] = [fake](const Call& call) {
    fake->calls.push_back(call);
    return fake->script(call);
  };
  modules.add(std::move(m));
  return fake;
}

}  // namespace quorvane::testing
