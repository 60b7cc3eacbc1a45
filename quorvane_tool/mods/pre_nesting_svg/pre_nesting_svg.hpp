#pragma once
// Pre-nesting sheet assembly: the conversion type `pre_nesting_svg`.
//
// One call of `svg_polygon_nesting` is one run: the quantities of the request,
// the flattened polygons of the queued jobs multiplied by them, a row layout
// under an area cap, and in processing/nesting/<nesting id>/ of the hot folder
// the nesting input SVG, quantity_info.json and the run's result file; then a
// summary and one PYMSG line.

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_collection.hpp"

namespace quorvane::pre_nesting_svg {

struct RunParams {
  std::string get_uuid;        // the host's run id; dashes removed it names the run
  std::string hotfolder_path;  // hot-folder root
  double svg_width = 0.0;      // canvas, SVG units
  double svg_height = 0.0;
  double area_limit_ratio = 0.65;  // cap as a multiple of the canvas area
  std::string item_quantity;   // JSON list [{uuid, quantity}], may be empty
};

// The quantity map of an `item_quantity` text. Text that is no JSON gives an
// empty map with a warning line; JSON of another shape throws.
QuantityMap parse_item_quantity(const std::string& item_quantity);

// The run. 0 when it reached its end (whatever its status); nullopt when no
// polygon was found.
std::optional<int> svg_polygon_nesting(const RunParams& params);

}  // namespace quorvane::pre_nesting_svg
