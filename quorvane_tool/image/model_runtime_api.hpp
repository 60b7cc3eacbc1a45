#pragma once
// The table of the model-runtime plugin (OpenCV's dnn), shared by the plugin
// and image/model_runtime.

#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace quorvane::image {

// A network the runtime has loaded. Not safe to run from two threads at once.
class ModelNet {
 public:
  virtual ~ModelNet() = default;
  // The id of the layer that makes `name`; negative when none does.
  virtual int layer_id(const std::string& name) const = 0;
  // The shape the runtime infers for `layer`'s first output when the input
  // has `input_shape`; empty when it cannot infer one.
  virtual std::vector<int> output_shape(const std::vector<int>& input_shape, int layer) const = 0;
  // `image` (rows x cols, channels last) as a 1 x channels x rows x cols
  // input, run up to `output`; the output, copied out of the runtime.
  virtual cv::Mat forward(const cv::Mat& image, const std::string& output) = 0;
};

struct ModelRuntimeApi {
  // An ONNX graph read from its bytes; null when it holds no layer. Throws
  // cv::Exception in the runtime's words.
  std::unique_ptr<ModelNet> (*read_onnx)(const std::string& bytes);
  // How many compute backends the runtime offers.
  std::size_t (*backend_count)();
  // The runtime's library file as it was loaded.
  std::string (*library_file)();
};

inline constexpr const char* kModelRuntimePlugin = "dnn";
inline constexpr const char* kModelRuntimeEntry = "quorvane_model_runtime_api";

}  // namespace quorvane::image
