#pragma once
// Conversion handlers driven through `convert` with fake steps that record
// how they were called and answer what the test scripts.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "tests/support/fake_steps.hpp"

namespace quorvane::testing {

inline Script raise_value_error(std::string message) {
  return [message](const Call&) -> Json { throw ValueError(message); };
}

struct Outcome {
  Json code;
  // Log lines after the runner's own; a stack trace shows as "<trace>".
  std::vector<std::string> err;
  std::string out;
};

// Folds each stack trace of `lines` into one "<trace>" line.
inline std::vector<std::string> fold_traces(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "Traceback (most recent call last):") {
      out.push_back(lines[i]);
      continue;
    }
    ++i;
    while (i < lines.size() && lines[i].rfind("  ", 0) == 0) ++i;  // frames
    out.push_back("<trace>");                                     // i: "Type: message"
  }
  return out;
}

// A runner over an empty registry. `register_modules` registers the real
// modules whose conversion handlers are under test: step() builds a fake of
// one of them that carries its real handlers.
class ConvertFixture : public ::testing::Test {
 protected:
  explicit ConvertFixture(void (*register_modules)(ModuleRegistry&) = nullptr) {
    if (register_modules) register_modules(real_);
    LogCapture quiet;  // the two registration lines
    runner_ = std::make_unique<Runner>(registry_);
  }

  // Builds module quorvane_tool.mods.<module> with entry `fn` answering
  // `script`, and the module's real conversion handlers.
  FakeStep& step(const std::string& module, const std::string& fn, Script script = answer(0)) {
    const Module* real = real_.load("quorvane_tool.mods." + module);
    steps_.push_back(add_fake_step(registry_, module, fn, std::move(script),
                                   real ? real->conversions : decltype(Module::conversions){}));
    return *steps_.back();
  }

  // Adds module quorvane_tool.mods.<module> carrying only `type`'s handler
  // `handler`: one built over a stand-in for the step it calls in C++.
  void handler(const std::string& module, const std::string& type, ConvertFn handler) {
    Module m;
    m.name = "quorvane_tool.mods." + module;
    m.conversions.emplace(type, std::move(handler));
    registry_.add(std::move(m));
  }

  // What a stand-in step was given, call by call.
  template <class S>
  struct StepRecord {
    std::vector<S> calls;
  };

  // Registers `make(stand-in)`: type `type`'s handler of `module`, built over
  // a step that records the settings it is given and answers `script`.
  template <class S, class R>
  std::shared_ptr<StepRecord<S>> stand_in(const std::string& module, const std::string& type,
                                          ConvertFn (*make)(std::function<R(const S&)>),
                                          std::type_identity_t<std::function<R(const S&)>> script) {
    auto record = std::make_shared<StepRecord<S>>();
    handler(module, type, make([record, script](const S& s) {
              record->calls.push_back(s);
              return script(s);
            }));
    return record;
  }

  Outcome convert(const Json& args) {
    Outcome o;
    CaptureStream out;
    LogCapture err;
    {
      StdoutRedirect redirect(out);
      o.code = runner_->run("convert", args);
    }
    std::vector<std::string> lines = fold_traces(err.lines());
    // "start runner convert" (3 lines) and "runner handler <function _convert>".
    EXPECT_GE(lines.size(), 4u);
    o.err.assign(lines.begin() + std::min<std::size_t>(4, lines.size()), lines.end());
    o.out = out.text;
    return o;
  }

  ModuleRegistry real_;
  ModuleRegistry registry_;
  std::unique_ptr<Runner> runner_;
  std::vector<std::shared_ptr<FakeStep>> steps_;
};

// The fixture of the handlers `Register` registers.
template <void (*Register)(ModuleRegistry&)>
class ConvertFixtureOf : public ConvertFixture {
 protected:
  ConvertFixtureOf() : ConvertFixture(Register) {}
};

inline Json with_type(const char* type, Json args = Json::object()) {
  Json out = Json::object();
  out["type"] = type;
  for (auto it = args.begin(); it != args.end(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace quorvane::testing
