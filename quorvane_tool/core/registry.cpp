#include "quorvane_tool/core/registry.hpp"

#include <stdexcept>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {

void HandlerTable::set(const std::string& name, NamedHandler handler) {
  for (auto& [key, value] : entries_) {
    if (key == name) {
      value = std::move(handler);
      return;
    }
  }
  entries_.emplace_back(name, std::move(handler));
}

void HandlerTable::merge(const HandlerTable& other) {
  for (const auto& [key, value] : other.entries_) set(key, value);
}

const NamedHandler* HandlerTable::find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::vector<std::string> HandlerTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

void ModuleRegistry::add(Module module) {
  std::lock_guard lock(mutex_);
  std::string name = module.name;
  modules_[name] = Slot{std::move(module), false};
}

const Module* ModuleRegistry::load(std::string_view name) {
  std::function<void()> init;
  Slot* slot = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = modules_.find(name);
    if (it == modules_.end()) return nullptr;
    slot = &it->second;
    if (slot->loaded) return &slot->module;
    init = slot->module.init;
  }
  // A module whose set-up failed is not loaded: the next load tries again.
  if (init) init();
  std::lock_guard lock(mutex_);
  slot->loaded = true;
  return &slot->module;
}

const Module& ModuleRegistry::require(std::string_view name) {
  const Module* m = load(name);
  if (!m) throw ModuleNotFoundError(name);
  return *m;
}

const EntryFn& ModuleRegistry::entry(std::string_view name, std::string_view fn) {
  const Module& m = require(name);
  auto it = m.entries.find(fn);
  if (it == m.entries.end()) {
    throw std::logic_error("module " + std::string(name) + " has no entry " + std::string(fn));
  }
  return it->second;
}

ModuleRegistry& module_registry() {
  static ModuleRegistry registry;
  return registry;
}

}  // namespace quorvane
