// Path data through the strict simplifier's parser, its two writers, the
// curve sampling and line simplification, the outward offset and the
// nested-polygon test of the outlines it writes.
#include <exception>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"
#include "fuzz/quiet_output.hpp"
#include "quorvane_tool/mods/simplify_path/line_simplify.hpp"
#include "quorvane_tool/mods/simplify_path/nested_polygons.hpp"
#include "quorvane_tool/mods/simplify_path/outward_offset.hpp"
#include "quorvane_tool/mods/simplify_path/path_commands.hpp"

QV_FUZZ_TARGET(strict_path_data) {
  using namespace quorvane::simplify_path;
  const quorvane::fuzz::QuietOutput quiet;
  try {
    const Path commands = parse_path_data(quorvane::fuzz::as_text(data, size));
    commands_to_path_string(commands, 3);
    auto [lines, chord_dev] = simplify_path_commands(commands, 8, 0.1);
    const Path grown = offset_polygon_outward(lines, 0.5 + chord_dev);
    std::vector<Polygon> polygons;
    for (const std::string& points : commands_to_polygon_points(grown, 3)) {
      polygons.push_back(parse_polygon_points(points));
    }
    find_nested_polygons(polygons);
  } catch (const std::exception&) {
    // ValueError is the documented failure of every step.
  }
  return 0;
}
