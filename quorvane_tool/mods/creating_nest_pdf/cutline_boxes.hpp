#pragma once
// A job's cut-line box and nest-outline box, for anchoring a placed part at
// its cut line. Both come from the job's SVGs in derived/svg beside its
// source PDF, read as text (the writers' attribute order and double quotes
// are what the patterns match). Boxes are in points, x as in the page's user
// space, y down from the top of the MediaBox.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/mods/creating_nest_pdf/svg_transform.hpp"

namespace quorvane::creating_nest_pdf {

// The metadata's cut-line box (contentBBox) and the MediaBox size of the
// page it describes.
struct CutlineMeta {
  Box box;  // contentBBox: x, y, x + width, y + height
  double meta_page_w = 0.0, meta_page_h = 0.0;
  friend bool operator==(const CutlineMeta&, const CutlineMeta&) = default;
};

// Per-composition caches: job id to what its files gave, absence included,
// so one job's files are read once however often it is placed.
using CutlineMetaCache = std::map<std::string, std::optional<CutlineMeta>, std::less<>>;
using OutlineCache = std::map<std::string, std::optional<Box>, std::less<>>;
using OutlinePointsCache = std::map<std::string, std::optional<std::vector<Point>>, std::less<>>;

// Tries <id>_flattened.svg, <id>.svg, <id>_page_0.svg and returns the first
// with both a contentBBox and a pdf element. A file with the box but no page
// size, and one that cannot be read or holds a bad number, is logged
// ("[CutlineAnchor] ...") and passed over. `src_id` must be a plain name
// (the job folder's); anything else yields nothing.
std::optional<CutlineMeta> load_cutline_bbox_pt(const std::filesystem::path& src_pdf_path,
                                                 const std::string& src_id,
                                                 CutlineMetaCache* cache = nullptr);

// The box of the outline the nesting used: the first polygon of
// <id>_flattened.svg, else the first path of <id>.svg sampled on its curve,
// each mapped to points by the file's unit transform. A candidate without
// transform, with fewer than 3 points or a relative path is passed over
// silently; a failure inside one is logged and passed over.
std::optional<Box> load_nest_outline_bbox_pt(const std::filesystem::path& src_pdf_path,
                                              const std::string& src_id,
                                              OutlineCache* cache = nullptr);

// The points of that outline, in points (the same candidates and rules).
std::optional<std::vector<Point>> load_nest_outline_points_pt(
    const std::filesystem::path& src_pdf_path, const std::string& src_id,
    OutlinePointsCache* cache = nullptr);

// The box of outline points.
Box box_of(const std::vector<Point>& points);

// Points on an absolute M/L/C/Z path: every M and L point, and `steps`
// samples per cubic (its end point last). A relative command (m, l, c) gives
// no points at all; other letters are not commands. `steps` below 1 counts
// as 1.
std::vector<Point> flatten_svg_path_points(std::string_view d, int steps = 16);

}  // namespace quorvane::creating_nest_pdf
