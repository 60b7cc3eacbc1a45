#pragma once
// A tiny real background-removal model (ONNX, a few kilobytes) for tests and
// benchmarks, written by the generator script beside the module's tests.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvane::testing {

// Writes the model to `out`; returns the generator's exit status (0 when it
// worked), as std::system reports it. `layout` is the generator's graph
// layout: "single" (the mask alone), "side" (the mask first, side outputs,
// a larger feature map computed last) or "features" (no mask at all).
inline int make_tiny_model(const std::filesystem::path& out, int size = 320, const std::string& layout = "single") {
  const std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/mods/remove_background/make_tiny_model.py '" +
                          out.string() + "' " + std::to_string(size) + " " + layout;
  return std::system(cmd.c_str());
}

}  // namespace quorvane::testing
