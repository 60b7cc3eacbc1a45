/*
 * Lays polygons out by reading each points text twice. The first reading measures its box, and the
 * second writes it back moved, by the offset that takes the box's minimum corner to the row
 * cursor. The cursor, the row height and the placed area are locals of the arranging function, so
 * a polygon's place depends on those before it in the input. Results go out as translated polygons
 * with a matching JSON record each, as warnings for those left out, and as area totals.
 */
#include "quorvane_tool/mods/pre_nesting_svg/row_arrangement.hpp"

#include <cmath>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::pre_nesting_svg {

// The returned views point into `points`, so the caller's text must outlive them. "1,2  3" gives
// "1", "2" and "3"; a run of separators yields no empty token.
std::vector<std::string_view> point_tokens(std::string_view points) {
  // Commas count as blanks, so the tokens are the runs between white space
  // and commas.
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < points.size()) {
    // Taken before next_code_point moves `pos` on, so a token ends right before its separator even
    // when that blank is several bytes long.
    std::size_t at = pos;
    char32_t cp = next_code_point(points, pos);
    const bool separator = cp == U',' || is_unicode_space(cp);
    if (separator && start != std::string_view::npos) {
      tokens.push_back(points.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!separator && start == std::string_view::npos) {
      start = at;
    }
  }
  // A text that ends inside a token has no separator to close it, so the last token is added here.
  if (start != std::string_view::npos) tokens.push_back(points.substr(start));
  return tokens;
}

std::vector<std::pair<double, double>> read_point_pairs(std::string_view points) {
  std::vector<std::string_view> tokens = point_tokens(points);
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(tokens.size() / 2);
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    auto x = parse_decimal(tokens[i]);
    auto y = parse_decimal(tokens[i + 1]);
    // Dropping a pair does not shift the pairing: "1 2 x 4 5 6" gives (1, 2) and (5, 6), as 4 goes
    // with the unreadable x.
    if (x && y) pairs.emplace_back(*x, *y);
  }
  return pairs;
}

PolygonBoundingBox::PolygonBoundingBox(std::string points_text) : points(std::move(points_text)) {
  // Reads the member, since the parameter has already been moved from. The extremes start
  // inverted, so the first pair sets all four.
  for (const auto& [x, y] : read_point_pairs(points)) {
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
}

// Reads the text with the same function as the box, so both see the same points. With offsets 66
// and 0 the text "-5,2" becomes "61.000000,2.000000".
std::string translate_polygon(std::string_view points, double offset_x, double offset_y) {
  std::string out;
  for (const auto& [x, y] : read_point_pairs(points)) {
    const double tx = x + offset_x;
    const double ty = y + offset_y;
    // The nesting input must hold numbers only, never nan or inf.
    if (!std::isfinite(tx) || !std::isfinite(ty)) throw ValueError("translated point is not a finite number");
    if (!out.empty()) out += ' ';
    append_fixed(out, tx, 6);
    out += ',';
    append_fixed(out, ty, 6);
  }
  return out;
}

std::vector<std::string> arrangement_header(double canvas_width, double canvas_height,
                                            double area_limit_ratio) {
  // Computed the same way as in arrange_polygons_with_area_limit; the two must stay in step, or
  // the printed limit differs from the applied one. A 100 by 50 canvas at ratio 0.8 has area 5000
  // and limit 4000.
  const double canvas_area = canvas_width * canvas_height;
  const double cap = canvas_area * area_limit_ratio;
  const std::string rule(60, '=');
  return {"",
          rule,
          "Canvas dimensions: " + format_fixed(canvas_width, 2) + " \u00d7 " +
              format_fixed(canvas_height, 2) + " svg_units",
          "Canvas area: " + format_fixed(canvas_area, 2) + " svg_units\u00b2",
          "Maximum area limit (" + format_fixed(area_limit_ratio * 100, 0) +
              "%): " + format_fixed(cap, 2) + " svg_units\u00b2",
          rule,
          ""};
}

namespace {

// `cumulative` is the placed area without this polygon, so adding the polygon's own area to it
// gives the sum that broke the limit.
Json area_warning(const CollectedPolygon& p, double cumulative, double cap) {
  Json w = Json::object();
  w["type"] = "area_limit_exceeded";
  w["polygon_id"] = p.new_polygon_id;
  w["origin_id"] = p.origin_id;
  w["source_file"] = p.source_file;
  w["polygon_area_svg_units2"] = p.area_svg_units2;
  w["cumulative_area_svg_units2"] = cumulative;
  w["max_area_svg_units2"] = cap;
  w["message"] = "Skipped polygon " + p.new_polygon_id + ": Adding it would exceed area limit";
  return w;
}

Json error_warning(const CollectedPolygon& p, const std::string& message) {
  Json w = Json::object();
  w["type"] = "arrangement_error";
  w["polygon_id"] = p.new_polygon_id;
  w["origin_id"] = p.origin_id;
  w["source_file"] = p.source_file;
  w["message"] = message;
  return w;
}

}  // namespace

Arrangement arrange_polygons_with_area_limit(const std::vector<CollectedPolygon>& polygons,
                                             double canvas_width, double canvas_height,
                                             double area_limit_ratio, double padding) {
  const double canvas_area = canvas_width * canvas_height;
  const double cap = canvas_area * area_limit_ratio;
  for (const std::string& line : arrangement_header(canvas_width, canvas_height, area_limit_ratio)) {
    print_line(line);
  }

  Arrangement out;
  double current_x = 0.0, current_y = 0.0, row_height = 0.0, cumulative = 0.0;
  std::int64_t processed = 0, skipped = 0;
  for (const CollectedPolygon& p : polygons) {
    // Stands outside the try, so that an exception from it leaves the function instead of being
    // recorded as a polygon's warning.
    check_interrupt();
    try {
      // A sum equal to the cap still fits, and a skip does not end the run. With cap 100 and areas
      // 60, 50 and 40, the second is skipped at 110 and the third is placed at exactly 100.
      if (cumulative + p.area_svg_units2 > cap) {
        ++skipped;
        out.warnings.push_back(area_warning(p, cumulative, cap));
        continue;
      }
      PolygonBoundingBox box(p.points);
      // A polygon without readable coordinates, or with one beyond the double
      // range, would carry infinities into the cursor and so into every
      // later placement.
      if (!std::isfinite(box.width()) || !std::isfinite(box.height())) {
        throw ValueError("polygon has no readable finite coordinates");
      }
      // With canvas width 100, padding 1 and widths 60 and 50, the cursor stands at 61 after the
      // first box; 61 + 50 passes 100, so the second starts a new row below the tallest box of the
      // old one.
      if (current_x + box.width() > canvas_width) {
        current_x = 0.0;
        current_y += row_height + padding;
        row_height = 0.0;
      }
      // Moves the box's minimum corner onto the cursor: with min_x -5 and the cursor at 61 the
      // offset is 66.
      const double offset_x = current_x - box.min_x;
      const double offset_y = current_y - box.min_y;
      out.arranged_polygons.push_back(
          ArrangedPolygon{translate_polygon(p.points, offset_x, offset_y), p.new_polygon_id,
                          p.origin_id, p.attributes, p.namespaces});
      // Counted only after the translation has succeeded, so a polygon that throws there uses up
      // none of the area limit.
      cumulative += p.area_svg_units2;
      ++processed;

      Json entry = Json::object();
      entry["polygon_id"] = p.new_polygon_id;
      entry["origin_id"] = p.origin_id;
      entry["source_file"] = p.source_file;
      entry["area_svg_units2"] = p.area_svg_units2;
      entry["bounding_box"] = Json{{"width", box.width()},   {"height", box.height()},
                                   {"min_x", box.min_x},     {"min_y", box.min_y},
                                   {"max_x", box.max_x},     {"max_y", box.max_y}};
      entry["placement"] = Json{{"x", current_x}, {"y", current_y},
                                {"offset_x", offset_x}, {"offset_y", offset_y}};
      out.placement_info.push_back(std::move(entry));

      // Must follow the placement record, which holds the cursor as this polygon used it.
      current_x += box.width() + padding;
      row_height = std::max(row_height, box.height());
    } catch (const std::exception& e) {
      // A polygon that fails before it is placed counts as neither processed nor skipped; only its
      // warning shows it, and the loop goes on with the next.
      print_line("Error: Error arranging polygon " + p.new_polygon_id + ": " + e.what());
      out.warnings.push_back(error_warning(p, e.what()));
    }
  }

  out.area_stats["canvas_area_svg_units2"] = canvas_area;
  out.area_stats["max_area_svg_units2"] = cap;
  out.area_stats["cumulative_area_svg_units2"] = cumulative;
  // Utilization is measured against the cap, not the canvas: 1000 placed under a cap of 4000 is
  // 25. A cap of zero or less reports 0 instead of dividing.
  if (cap > 0) {
    out.area_stats["area_utilization_percent"] = cumulative / cap * 100;
  } else {
    out.area_stats["area_utilization_percent"] = 0;
  }
  out.area_stats["area_remaining_svg_units2"] = cap - cumulative;
  out.area_stats["total_processed"] = processed;
  out.area_stats["total_skipped_due_to_area"] = skipped;
  return out;
}

}  // namespace quorvane::pre_nesting_svg
