/*
 * Finds where a job's cut line lies on its page by reading the SVG files kept for that job. The
 * metadata route takes a box and a page size from the file text by pattern; the outline route
 * picks out a polygon or path, turns it into points and maps them with the file's own unit
 * transform. The three loaders share one cache helper, then try candidate files in a fixed order
 * until one yields a result. A failure while reading a file ends as an empty result, so callers
 * have to handle absence.
 */
#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "quorvane_tool/svg/cutline_meta.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/regex.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/geometry/svg_path.hpp"

namespace quorvane::creating_nest_pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "creating_nest_pdf";

const Regex& content_bbox_pattern() {
  static const Regex re(
      R"re(<contentBBox\s+x="([-+0-9.eE]+)"\s+y="([-+0-9.eE]+)"\s+width="([-+0-9.eE]+)"\s+height="([-+0-9.eE]+)")re");
  return re;
}
const Regex& pdf_pattern() {
  static const Regex re(R"re(<pdf\s+width="([-+0-9.eE]+)"\s+height="([-+0-9.eE]+)")re");
  return re;
}
const Regex& polygon_pattern() {
  static const Regex re(R"re(<polygon\b[^>]*\bpoints="([^"]+)")re");
  return re;
}
const Regex& path_pattern() {
  static const Regex re(R"re(<path\b[^>]*\bd="([^"]+)")re");
  return re;
}

// The patterns accept any run of digits, signs, dots and e, so text such as 1-2 matches yet may be
// no number. Throwing here leads to the catch in read_meta, which logs the file and gives it up.
double number(std::string_view text) {
  std::optional<double> v = parse_decimal(text);
  if (!v) throw ValueError("could not convert string to float: " + quote_text(text));
  return *v;
}

// With the error_code overload a path that cannot be examined counts as no file instead of
// throwing, so the loaders move on to the next candidate.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void anchor_log(const fs::path& file, std::string_view text) {
  log(kTag, "[CutlineAnchor] " + file.filename().string() + std::string(text));
}

// Looks up src_id first and runs load on a miss. The plain-name test comes before load because the
// loaders build file paths from the id; a refused id leaves an empty result, which is stored like
// any other. If load throws, nothing is stored. With a null cache, load runs on each call.
template <typename Cache, typename Load>
auto cached(Cache* cache, const std::string& src_id, Load&& load) -> typename Cache::mapped_type {
  if (cache) {
    if (auto it = cache->find(src_id); it != cache->end()) return it->second;
  }
  typename Cache::mapped_type result;
  if (is_plain_name(src_id)) result = load();
  if (cache) (*cache)[src_id] = result;
  return result;
}

std::optional<CutlineMeta> read_meta(const fs::path& file) {
  try {
    const std::string text = read_regular_file(file);
    auto box = content_bbox_pattern().search(text);
    if (!box) return std::nullopt;
    auto page = pdf_pattern().search(text);
    if (!page) {
      anchor_log(file, ": <pdf> 메타 없음 → 페이지 동일성 검증 불가 → 보정 없음");
      return std::nullopt;
    }
    const double x = number(box->groups[1]), y = number(box->groups[2]);
    const double w = number(box->groups[3]), h = number(box->groups[4]);
    // The metadata gives a size but the box needs the far corner: x=10, y=20, width=100, height=50
    // becomes 10, 20, 110, 70.
    return CutlineMeta{{x, y, x + w, y + h}, number(page->groups[1]), number(page->groups[2])};
  } catch (const std::exception& e) {
    anchor_log(file, std::string(" 읽기 실패: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<Point>> read_outline(const fs::path& file, bool polygon) {
  try {
    const std::string text = read_regular_file(file);
    std::optional<svg::SvgUnitTransform> unit = svg::find_unit_transform(text);
    if (!unit) return std::nullopt;
    std::vector<Point> points;
    if (polygon) {
      if (auto m = polygon_pattern().search(text)) {
        const std::vector<double> n = scan_numbers(m->groups[1]);
        // An odd trailing number has no partner and is dropped: seven numbers give three points.
        for (std::size_t i = 0; i + 1 < n.size(); i += 2) points.push_back({n[i], n[i + 1]});
      }
    } else if (auto m = path_pattern().search(text)) {
      points = flatten_svg_path_points(m->groups[1]);
    }
    if (points.size() < 3) return std::nullopt;
    for (Point& p : points) p = {unit->x_pt(p.x), unit->y_pt(p.y)};
    return points;
  } catch (const std::exception& e) {
    anchor_log(file, std::string(" 외곽 읽기 실패: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

std::optional<CutlineMeta> load_cutline_bbox_pt(const fs::path& src_pdf_path,
                                                 const std::string& src_id,
                                                 CutlineMetaCache* cache) {
  return cached(cache, src_id, [&]() -> std::optional<CutlineMeta> {
    const fs::path dir = hot_folder::svg_dir(src_pdf_path.parent_path());
    for (const char* suffix : {kFlattenedSvgSuffix, ".svg", "_page_0.svg"}) {
      const fs::path file = dir / (src_id + suffix);
      if (!is_file(file)) continue;
      if (auto meta = read_meta(file)) return meta;
    }
    return std::nullopt;
  });
}

// Starts from the first point, not from a zero box, so that an outline far from the origin does
// not stretch back to it. An empty list gives a default Box.
Box box_of(const std::vector<Point>& points) {
  if (points.empty()) return {};
  Box b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) b = b.grown(p);
  return b;
}

std::optional<Box> load_nest_outline_bbox_pt(const fs::path& src_pdf_path,
                                              const std::string& src_id, OutlineCache* cache) {
  return cached(cache, src_id, [&]() -> std::optional<Box> {
    if (auto points = load_nest_outline_points_pt(src_pdf_path, src_id)) return box_of(*points);
    return std::nullopt;
  });
}

std::optional<std::vector<Point>> load_nest_outline_points_pt(const fs::path& src_pdf_path,
                                                               const std::string& src_id,
                                                               OutlinePointsCache* cache) {
  return cached(cache, src_id, [&]() -> std::optional<std::vector<Point>> {
    const fs::path dir = hot_folder::svg_dir(src_pdf_path.parent_path());
    const fs::path flattened = dir / (src_id + kFlattenedSvgSuffix);
    if (is_file(flattened)) {
      if (auto points = read_outline(flattened, true)) return points;
    }
    const fs::path job_svg = dir / (src_id + ".svg");
    if (is_file(job_svg)) return read_outline(job_svg, false);
    return std::nullopt;
  });
}

std::vector<Point> flatten_svg_path_points(std::string_view d, int steps) {
  steps = std::max(steps, 1);
  std::vector<Point> pts;
  Point cur;
  geometry::PathTokenizer tokens(d, {"MLCZmlcz", geometry::kCorePathNumber});
  std::optional<geometry::PathToken> t = tokens.next();
  while (t && t->command == 0) t = tokens.next();  // numbers before the first command
  std::vector<double> a;
  while (t) {
    const char cmd = t->command;
    a.clear();
    // Gathers the operands up to the next command and leaves t there, or empty at the end, so the
    // outer loop must not advance again.
    for (t = tokens.next(); t && t->command == 0; t = tokens.next()) a.push_back(t->number);
    const std::size_t n = a.size();
    switch (cmd) {
      case 'M':
      case 'L':
        for (std::size_t k = 0; k + 1 < n; k += 2) {
          cur = {a[k], a[k + 1]};
          pts.push_back(cur);
        }
        break;
      case 'C':
        for (std::size_t k = 0; k + 5 < n; k += 6) {
          const Point p0 = cur, p1{a[k], a[k + 1]}, p2{a[k + 2], a[k + 3]}, p3{a[k + 4], a[k + 5]};
          // Starts at 1 because the point the curve leaves from was added by the command before
          // it; the last step has t = 1 and lands on p3. With 4 steps the samples lie at 0.25,
          // 0.5, 0.75 and 1.
          for (int s = 1; s <= steps; ++s) {
            const double t = static_cast<double>(s) / steps;
            const double u = 1.0 - t;
            const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            pts.push_back({w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                           w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
          }
          cur = p3;
        }
        break;
      case 'm':
      case 'l':
      case 'c':
        // Drops the points gathered so far as well, because part of an outline would give a box
        // that is too small.
        return {};
      default:  // Z, z
        break;
    }
  }
  return pts;
}

}  // namespace quorvane::creating_nest_pdf
