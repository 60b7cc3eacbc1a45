#pragma once
// The declared inputs and outputs of an ONNX model, read from the model's
// protobuf bytes. OpenCV's dnn module names a graph's unconnected layers but
// not the order in which the graph declares its outputs, and exports of
// segmentation models declare the mask first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::remove_background {

struct GraphValue {
  std::string name;
  // Declared dimensions; -1 for a symbolic or missing one. Empty when the
  // model declares no shape.
  std::vector<std::int64_t> dims;
};

struct GraphSignature {
  std::vector<GraphValue> inputs;   // initialisers listed as inputs included
  std::vector<GraphValue> outputs;  // in declaration order
};

// Throws ValueError ("not an ONNX model: …") for bytes that are no readable
// model protobuf or declare no graph.
GraphSignature read_graph_signature(std::string_view model_bytes);

// "1x1x320x320", "1x?x320x320"; "?" for a value with no declared shape.
std::string shape_text(const std::vector<std::int64_t>& dims);

}  // namespace quorvane::remove_background
