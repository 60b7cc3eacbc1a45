#pragma once
// The model runtime (OpenCV's dnn), loaded when first used (see
// platform/plugin.hpp). Throws platform::PluginError when it cannot be.

#include <cstddef>
#include <memory>
#include <string>

#include "quorvane_tool/image/model_runtime_api.hpp"

namespace quorvane::image {

// See ModelRuntimeApi.
std::unique_ptr<ModelNet> read_onnx_model(const std::string& bytes);
std::size_t model_runtime_backends();
std::string model_runtime_library();

}  // namespace quorvane::image
