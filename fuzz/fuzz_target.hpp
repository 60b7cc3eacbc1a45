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
#include <vector>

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

// Adds "-max_len=<bytes>" to libFuzzer's arguments unless they give one.
inline int default_max_len(int* argc, char*** argv, std::size_t bytes) {
  static std::vector<char*> args;
  static std::string flag;
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with("-max_len=")) return 0;
  }
  flag = "-max_len=" + std::to_string(bytes);
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

}  // namespace quorvane::fuzz

#ifdef QV_LIBFUZZER
// For a target whose inputs are naturally larger than libFuzzer's default
// of 4096 bytes (a request line, a run file): a -max_len given on the command
// line still holds.
#define QV_FUZZ_MAX_LEN(bytes)                                         \
  extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {      \
    return ::quorvane::fuzz::default_max_len(argc, argv, (bytes));    \
  }
#else
#define QV_FUZZ_MAX_LEN(bytes)
#endif

#ifdef QV_LIBFUZZER
#define QV_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define QV_FUZZ_TARGET(name)                                                                   \
  static int qv_fuzz_##name(const std::uint8_t* data, std::size_t size);                       \
  [[maybe_unused]] static const bool qv_fuzz_registered_##name =                               \
      ::quorvane::fuzz::register_target(#name, qv_fuzz_##name);                               \
  static int qv_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
