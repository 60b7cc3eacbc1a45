#pragma once
// A tiny real background-removal model (ONNX, a few kilobytes) for tests and
// benchmarks, written by the generator script beside the module's tests.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::testing {

// Writes the model to `out`; returns the generator's exit status (0 when it
// worked), as std::system reports it.
inline int make_tiny_model(const std::filesystem::path& out) {
  const std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/mods/remove_background/make_tiny_model.py " +
                          out.string();
  return std::system(cmd.c_str());
}

}  // namespace quorvane::testing
