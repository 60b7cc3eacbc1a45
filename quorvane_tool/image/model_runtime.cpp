/*
 * Each of the three functions fetches the plugin's table through runtime() and calls one pointer
 * in it, so OpenCV's dnn is reached only through that table.
 */
#include "quorvane_tool/image/model_runtime.hpp"

#include "quorvane_tool/platform/plugin.hpp"

namespace quorvane::image {

namespace {

const ModelRuntimeApi& runtime() {
  return platform::plugin<ModelRuntimeApi>(kModelRuntimePlugin, kModelRuntimeEntry);
}

}  // namespace

std::unique_ptr<ModelNet> read_onnx_model(const std::string& bytes) { return runtime().read_onnx(bytes); }
std::size_t model_runtime_backends() { return runtime().backend_count(); }
std::string model_runtime_library() { return runtime().library_file(); }

}  // namespace quorvane::image
