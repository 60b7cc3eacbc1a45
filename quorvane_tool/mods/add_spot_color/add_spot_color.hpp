#pragma once
// Layer spot-colour rewrite: the conversion type `add_spot_color`.
//
// Finds the optional-content group named `layer_name`, and paints everything
// drawn in that layer (its marked-content blocks in page and form content,
// forms tagged with it or drawn inside its blocks, and the forms those draw)
// in one Separation colour over DeviceCMYK. Writes the
// result to the output path, through a temporary file and a rename when the
// output is the input file itself. Prints plain progress lines only.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::add_spot_color {

struct SpotRequest {
  std::string pdf_path;
  std::string output_path;
  std::string layer_name = std::string(kCutLayerName);
  std::string spot_name = kDieCutSpot;
  std::vector<double> cmyk_values{0.0, 1.0, 0.0, 0.0};  // fractions; exactly four
  double tint = 1.0;
};

// The table of an add_spot_color request, by the request's keys. An empty
// name takes the entry's default; `cmyk_values` is read by
// parse_cmyk_values after the table, since a text that holds no numbers fails
// the request with a warning instead of an error.
using RequestSetting = settings::RequestMember<SpotRequest>;
std::span<const RequestSetting> request_settings();

// 0 when the layer's drawing was recoloured and the output written; 1, with
// a warning line and nothing written, when no layer of that name is in the
// document or nothing drawn in it was recoloured (`*failure`, when given,
// then holds the reason). Every group of the name is the layer. Errors
// (unreadable PDF, an input that is no regular file, an output that is a
// FIFO, device or folder, a path with a NUL, a CMYK list that is not four
// numbers in 0..1, a tint outside 0..1, a spot name of no byte, of more than
// pdf::kMaxNameBytes or reserved, a failed write) pass to the caller; the
// argument and output-path errors before anything is read.
int add_spot_color_to_kalsun(const SpotRequest& request, std::string* failure = nullptr);

// The request's step: add_spot_color_to_kalsun, and on its failure the
// result line with the reason.
int run_request(const SpotRequest& request);

// The failure line: PYMSG{"ok": false, "error": reason}.
void emit_failure(const std::string& reason);

// The colour values of an add_spot_color request from its `cmyk_values`;
// nullopt when a piece holds no number (the request fails then).
std::optional<Json> parse_cmyk_values(const Json& raw);

}  // namespace quorvane::add_spot_color
