#pragma once
// One fuzz target per source file in fuzz/targets/. Built for libFuzzer
// (QV_LIBFUZZER) the body is LLVMFuzzerTestOneInput; built into the replay
// test it registers itself under its name, so that `make test` runs every
// target over its corpus in fuzz/corpus/<name>/.
//
// A target feeds the bytes to one parser of outside input and catches the
// errors that parser documents (a bad input gets an error, never a crash);
// anything else escaping, an abort or a sanitizer report is a finding.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quorvane::fuzz {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

inline std::map<std::string, TargetFn>& targets() {
  static std::map<std::string, TargetFn> all;
  return all;
}

inline bool register_target(const char* name, TargetFn fn) {
  targets()[name] = fn;
  return true;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes the input to `path` for parsers that read files; false when it cannot.
inline bool write_input(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// A folder of this process for such files.
inline std::filesystem::path scratch_folder(const char* target) {
  std::filesystem::path d = std::filesystem::temp_directory_path() /
                            ("qv_fuzz_" + std::string(target) + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace quorvane::fuzz

#ifdef QV_LIBFUZZER
#define QV_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define QV_FUZZ_TARGET(name)                                                                   \
  static int qv_fuzz_##name(const std::uint8_t* data, std::size_t size);                       \
  [[maybe_unused]] static const bool qv_fuzz_registered_##name =                               \
      ::quorvane::fuzz::register_target(#name, qv_fuzz_##name);                               \
  static int qv_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
