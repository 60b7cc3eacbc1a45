// The model-runtime plugin: OpenCV's dnn behind a table.
#include <dlfcn.h>

#include <opencv2/dnn.hpp>

#include "quorvane_tool/image/model_runtime_api.hpp"
#include "quorvane_tool/platform/plugin_export.hpp"

namespace {

using quorvane::image::ModelNet;

class DnnNet final : public ModelNet {
 public:
  explicit DnnNet(cv::dnn::Net net) : net_(std::move(net)) {}

  int layer_id(const std::string& name) const override { return net_.getLayerId(name); }

  std::vector<int> output_shape(const std::vector<int>& input_shape, int layer) const override {
    // A shape the runtime fails to infer ends as an empty vector, whether it throws or gives no
    // output shapes.
    try {
      std::vector<cv::dnn::MatShape> in_shapes, out_shapes;
      net_.getLayerShapes(cv::dnn::MatShape(input_shape), layer, in_shapes, out_shapes);
      if (!out_shapes.empty()) return out_shapes.front();
    } catch (const cv::Exception&) {
    }
    return {};
  }

  cv::Mat forward(const cv::Mat& image, const std::string& output) override {
    // With its defaults blobFromImage neither scales, resizes nor swaps channels: a 320 x 200
    // (rows x cols) image of 3 channels becomes 1 x 3 x 320 x 200 floats.
    net_.setInput(cv::dnn::blobFromImage(image));
    // Cloned because the Mat may share the network's own buffer, which the next run can overwrite.
    return net_.forward(output).clone();
  }

 private:
  cv::dnn::Net net_;
};

std::unique_ptr<ModelNet> read_onnx(const std::string& bytes) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  if (net.empty()) return nullptr;
  return std::make_unique<DnnNet>(std::move(net));
}

std::size_t backend_count() { return cv::dnn::getAvailableBackends().size(); }

std::string library_file() {
  Dl_info info{};
  // The address of a function inside the dnn library lets dladdr name the file it was loaded from.
  auto* symbol = reinterpret_cast<void*>(&cv::dnn::getAvailableBackends);
  if (::dladdr(symbol, &info) != 0 && info.dli_fname) return info.dli_fname;
  return "libopencv_dnn.so";
}

const quorvane::image::ModelRuntimeApi kApi{read_onnx, backend_count, library_file};

}  // namespace

// The name must match kModelRuntimeEntry; the table is static, so the pointer holds while the
// plugin stays loaded.
QV_PLUGIN_EXPORT const void* quorvane_model_runtime_api() { return &kApi; }
