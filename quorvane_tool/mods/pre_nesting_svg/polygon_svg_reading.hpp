#pragma once
// What the polygon collection reads of a flattened cut-line SVG: the
// document, its elements and attributes, the cut-path index of each polygon
// and the checks of a points text. Its own unit keeps the collection's
// compile short.

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_collection.hpp"

namespace quorvane::pre_nesting_svg::polygon_svg {

enum class Ns { Svg, None };

// The SVG file's tree; ValueError for a file over kMaxSvgFileBytes.
xml::DocPtr parse_svg_file(const std::filesystem::path& path);
std::vector<xmlNode*> elements_named(xmlNode* root, std::string_view name, Ns ns);
std::optional<std::string> attribute(const xmlNode* n, std::string_view name);
Attributes attributes_of(const xmlNode* n, std::vector<std::pair<std::string, std::string>>& namespaces);
std::string first_chars(std::string_view s, std::size_t count);
std::vector<std::int64_t> path_indices(xmlNode* root, const std::vector<xmlNode*>& polygons, Ns ns);
double own_area(const std::vector<std::pair<double, double>>& pairs);
std::optional<double> out_of_bounds(const std::vector<std::pair<double, double>>& pairs);
Json location_record(std::string_view type, const std::string& job, const std::string& file);

}  // namespace quorvane::pre_nesting_svg::polygon_svg

namespace quorvane::pre_nesting_svg {

// The quantity of one request element (a JSON number or boolean). Integral
// numbers written with a point (2.0) are that integer. Throws TypeError for
// any other JSON type.
Quantity quantity_from_json(const Json& value);

// Index of each cut path to its area in SVG units squared, read from the
// `pathAreas` block of the file's metadata. Never fails: on any failure one
// warning line is printed and the map is empty.
std::map<std::int64_t, double> extract_polygon_areas(const std::string& svg_file_path);

}  // namespace quorvane::pre_nesting_svg
