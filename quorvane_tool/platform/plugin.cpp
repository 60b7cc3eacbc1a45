/*
 * Turns a plugin name and entry symbol into a table pointer and remembers it. One mutex is held
 * across the cache lookup, file search, load and entry call, so threads racing for the same table
 * load it once. A failure throws before anything is cached, so the next call tries again.
 */
#include "quorvane_tool/platform/plugin.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "quorvane_tool/platform/process_info.hpp"

#ifndef QV_BUILD_PLUGIN_DIR
#define QV_BUILD_PLUGIN_DIR ""
#endif

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
// (name, entry) → table; handles stay open for the life of the process.
std::map<std::string, const void*> g_tables;

fs::path find_plugin(const std::string& file) {
  const fs::path beside = executable_path().parent_path() / "plugins" / file;
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  const fs::path built = fs::path(QV_BUILD_PLUGIN_DIR) / file;
  // With an empty build folder, `built` would be a bare relative name resolved against the working
  // folder, so that case is excluded.
  if (!std::string_view(QV_BUILD_PLUGIN_DIR).empty() && fs::is_regular_file(built, ec)) return built;
  return beside;  // the loader's message names the expected place
}

}  // namespace

const void* plugin_entry(const std::string& name, const char* entry) {
  // The NUL keeps pairs apart: "ab" + "c" and "a" + "bc" get different keys.
  const std::string key = name + '\0' + entry;
  std::lock_guard lock(g_mutex);
  if (auto it = g_tables.find(key); it != g_tables.end()) return it->second;
  const std::string file = "libqv_" + name + ".so";
  const fs::path path = find_plugin(file);
  // RTLD_LOCAL: the plugin's libraries serve the plugin, not later lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw PluginError("cannot load " + path.string() + ": " + (why ? why : "unknown reason"));
  }
  using Entry = const void* (*)();
  auto fn = reinterpret_cast<Entry>(::dlsym(handle, entry));
  // Runs with g_mutex held, so an entry must not call plugin_entry itself.
  const void* table = fn ? fn() : nullptr;
  if (!table) throw PluginError(path.string() + " has no " + entry);
  g_tables.emplace(key, table);
  return table;
}

}  // namespace quorvane::platform
