/*
 * Extracts the names and shapes of a model's declared inputs and outputs by walking its protobuf
 * bytes, without a protobuf library. A small cursor reads keys and values, and one function per
 * nesting level handles the fields it needs and skips the rest. Nested messages are views into the
 * caller's buffer, so the large weight data is stepped over and not copied. Malformed input ends
 * in a ValueError.
 */
#include "quorvane_tool/mods/remove_background/onnx_graph.hpp"

#include <optional>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane::remove_background {

namespace {

// Just enough of the protobuf wire format to walk nested messages.
class Wire {
 public:
  explicit Wire(std::string_view bytes) : b_(bytes) {}
  bool done() const { return pos_ >= b_.size(); }

  std::uint64_t varint() {
    std::uint64_t v = 0;
    // Each byte carries seven bits, lowest group first, and its top bit says whether more follow.
    // The bytes 0x90 0x03 give 16 + (3 << 7) = 400. Shifts run from 0 to 63, so a tenth byte that
    // still asks for more is refused.
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= b_.size()) fail("truncated");
      const auto byte = static_cast<std::uint8_t>(b_[pos_++]);
      v |= std::uint64_t(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return v;
    }
    fail("overlong varint");
  }

  // The next field's number and wire type.
  std::pair<std::uint64_t, int> key() {
    // The low three bits are the wire type: 0x3A is 58, which splits into field 7 and type 2.
    const std::uint64_t k = varint();
    return {k >> 3, static_cast<int>(k & 7)};
  }

  std::string_view bytes() {
    const std::uint64_t len = varint();
    // Compared with what is left, not as pos_ + len, which a huge length could overflow. pos_
    // never passes the end, so the subtraction cannot wrap.
    if (len > b_.size() - pos_) fail("truncated");
    std::string_view out = b_.substr(pos_, len);
    pos_ += len;
    return out;
  }

  // The value must be consumed even when it is unwanted, or the next key would be read from its
  // middle.
  void skip(int type) {
    switch (type) {
      case 0: varint(); return;
      case 1: advance(8); return;
      case 2: bytes(); return;
      case 5: advance(4); return;
      default: fail("unsupported wire type");
    }
  }

 private:
  [[noreturn]] static void fail(const char* why) { throw ValueError(std::string("not an ONNX model: ") + why); }
  void advance(std::size_t n) {
    if (n > b_.size() - pos_) fail("truncated");
    pos_ += n;
  }

  std::string_view b_;
  std::size_t pos_ = 0;
};

// ModelProto.graph 7; GraphProto.input 11, .output 12; ValueInfoProto.name 1,
// .type 2; TypeProto.tensor_type 1; Tensor.shape 2; TensorShapeProto.dim 1;
// Dimension.dim_value 1, .dim_param 2.
constexpr std::uint64_t kModelGraph = 7, kGraphInput = 11, kGraphOutput = 12;

std::int64_t read_dim(std::string_view msg) {
  Wire w(msg);
  std::int64_t value = -1;
  while (!w.done()) {
    auto [field, type] = w.key();
    if (field == 1 && type == 0) {
      value = static_cast<std::int64_t>(w.varint());
    } else {
      // A symbolic name replaces a number read earlier, so the later of the two fields decides.
      if (field == 2) value = -1;
      w.skip(type);
    }
  }
  return value;
}

// Descends from the type through its tensor and shape to the single dimensions. A type that is no
// tensor, or has no shape, leaves the list empty.
std::vector<std::int64_t> read_shape(std::string_view type_proto) {
  std::vector<std::int64_t> dims;
  Wire type(type_proto);
  while (!type.done()) {
    auto [field, wt] = type.key();
    if (field != 1 || wt != 2) {
      type.skip(wt);
      continue;
    }
    Wire tensor(type.bytes());
    while (!tensor.done()) {
      auto [tf, tt] = tensor.key();
      if (tf != 2 || tt != 2) {
        tensor.skip(tt);
        continue;
      }
      Wire shape(tensor.bytes());
      while (!shape.done()) {
        auto [sf, st] = shape.key();
        if (sf == 1 && st == 2) {
          dims.push_back(read_dim(shape.bytes()));
        } else {
          shape.skip(st);
        }
      }
    }
  }
  return dims;
}

GraphValue read_value(std::string_view msg) {
  GraphValue v;
  Wire w(msg);
  while (!w.done()) {
    auto [field, type] = w.key();
    if (field == 1 && type == 2) {
      v.name = std::string(w.bytes());
    } else if (field == 2 && type == 2) {
      v.dims = read_shape(w.bytes());
    } else {
      w.skip(type);
    }
  }
  return v;
}

}  // namespace

GraphSignature read_graph_signature(std::string_view model_bytes) {
  Wire model(model_bytes);
  // The graph is only noted here and parsed after the loop; should the field occur twice, the last
  // one counts.
  std::optional<std::string_view> graph;
  while (!model.done()) {
    auto [field, type] = model.key();
    if (field == kModelGraph && type == 2) {
      graph = model.bytes();
    } else {
      model.skip(type);
    }
  }
  if (!graph) throw ValueError("not an ONNX model: no graph");
  GraphSignature sig;
  Wire g(*graph);
  while (!g.done()) {
    auto [field, type] = g.key();
    if (type == 2 && (field == kGraphInput || field == kGraphOutput)) {
      (field == kGraphInput ? sig.inputs : sig.outputs).push_back(read_value(g.bytes()));
    } else {
      g.skip(type);
    }
  }
  return sig;
}

std::string shape_text(const std::vector<std::int64_t>& dims) {
  if (dims.empty()) return "?";
  std::string out;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) out += 'x';
    out += dims[i] < 0 ? "?" : std::to_string(dims[i]);
  }
  return out;
}

}  // namespace quorvane::remove_background
