#pragma once
// Flattened-polygon collection: the nesting polygons of the queued jobs.
//
// For every job folder under <hotfolder>/queued the job's
// derived/svg/<job>_flattened.svg is read; each `polygon` element becomes as
// many records as the job's ordered quantity, each copy with the id under
// which nesting knows it. Per-job and per-polygon failures become error
// records; the collection itself does not fail on bad input.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::pre_nesting_svg {

// Attributes of an SVG element in document order.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// One polygon copy.
struct CollectedPolygon {
  std::string points;          // the `points` text exactly as read
  std::string new_polygon_id;  // the job id (quantity 1) or a fresh random id
  std::string origin_id;       // the job id
  Attributes attributes;       // the element's attributes, `id` set to new_polygon_id
  std::string source_file;     // the flattened SVG's path
  double area_svg_units2 = 0.0;
  // Prefix and namespace of each prefixed attribute, for writing them back.
  std::vector<std::pair<std::string, std::string>> namespaces;
};

// The ordered quantity of one job. A value the collection cannot use (a
// fraction, a negative or an absurd count) carries the reason instead, and
// every polygon of that job becomes an error record.
struct Quantity {
  std::int64_t count = 1;
  std::string invalid;  // non-empty: why the quantity is refused
};

// Copies of one polygon above this count are refused.
constexpr std::int64_t kMaxQuantity = 100000;
// The points text of all copies of one run, in bytes: beyond it a polygon's
// copies are refused (a large outline ordered 100,000 times would exhaust
// memory and hold the daemon).
constexpr std::size_t kMaxCopiedPointsBytes = std::size_t{256} << 20;
// The largest flattened SVG read; a larger one is a file_parsing_error.
constexpr std::uintmax_t kMaxSvgFileBytes = std::uintmax_t{256} << 20;

// Job id to quantity; empty means every queued job once.
using QuantityMap = std::map<std::string, Quantity, std::less<>>;

struct Collection {
  std::vector<CollectedPolygon> svg_polygons;
  Json errors = Json::array();  // error records, keys in their fixed order
  std::int64_t skipped_polygons = 0;  // polygon elements without points
  Json quantity_info = Json::array();  // {origin_id, new_id} per copy of quantity > 1
  // Every job that gives the nesting no polygon (a listed job without a
  // folder among them), with why: {"job", "reason"}, in the order met.
  Json left_out = Json::array();
};

Collection collect_svg_polygons(const std::string& hotfolder_path, const QuantityMap& quantity_map);

}  // namespace quorvane::pre_nesting_svg
