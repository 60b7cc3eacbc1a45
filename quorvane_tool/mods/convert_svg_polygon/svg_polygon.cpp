// One SVG file to polygon data and its JSON file.

#include "quorvane_tool/mods/convert_svg_polygon/svg_polygon.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/finite_numbers.hpp"
#include "quorvane_tool/core/interruptible.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/geometry/geos_raii.hpp"
#include "quorvane_tool/geometry/outline_bounds.hpp"
#include "quorvane_tool/geometry/polyline.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/convert_svg_polygon.hpp"
#include "quorvane_tool/mods/convert_svg_polygon/outer_rings.hpp"

namespace quorvane::convert_svg_polygon {

namespace fs = std::filesystem;

namespace {

// Reads the path elements of one SVG file and turns their subpaths into simplified outlines, which
// are written as JSON with the canvas size. svg_to_polygon drives the work: each path's text is
// parsed and sampled, checked against the coordinate bound, cleared of short rings and holes, and
// simplified through GEOS. A path that fails is reported and skipped, but an outline out of bounds
// ends the whole file. One limit on sampled points is shared by the paths of a file.
// save_polygon_json then formats the finished PolygonData and writes it.
constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";

// For messages that carry exception text; fixed lines and plain counts use print_line directly.
void say(std::string_view line) { print_line(printable_line(line)); }

// An outline beyond the coordinate bound fails its whole file: no polygon of
// a file that holds one is trusted, and none reaches GEOS.
class OutlineOutOfBounds : public ValueError {
 public:
  using ValueError::ValueError;
};

void check_bounds(const Ring& ring) {
  for (const Point& p : ring) {
    if (!geometry::within_outline_bound(p)) {
      // If x is within the bound, y must be the one outside. When both are outside, x is named.
      throw OutlineOutOfBounds(geometry::outline_bound_message(geometry::within_outline_bound(p.x) ? p.y : p.x));
    }
  }
}

// What GEOS made of one ring; printed by the caller.
struct Simplified {
  // Only kDone makes simplify_polygon use coords; with the other kinds it returns the ring it was
  // given.
  enum Kind { kDone, kInvalid, kFailed, kTooFew, kError } kind = kDone;
  Ring coords;
  std::string message;
};

Simplified simplify_with_geos(const Ring& points, double tolerance) {
  Simplified out;
  try {
    geos::Context& ctx = geos::thread_context();
    std::vector<Point> shell = points;
    // Closes the ring unless it already ends on its first point. A ring of three points gets one
    // more in either case, so the shell has at least four: A, B, C becomes A, B, C, A, and A, B, A
    // becomes A, B, A, A. back() and front() need a point, which simplify_polygon's size check
    // ensures.
    if (!(points.back() == points.front()) || points.size() == 3) shell.push_back(shell.front());
    geos::Geometry polygon = geos::make_polygon(ctx, shell);
    // A ring that crosses itself, such as a bow tie, is invalid and is not simplified.
    if (!geos::is_valid(ctx, polygon.get())) {
      out.kind = Simplified::kInvalid;
      return out;
    }
    geos::Geometry simple = geos::simplify_preserve_topology(ctx, polygon.get(), tolerance);
    if (!geos::is_valid(ctx, simple.get()) || geos::is_empty(ctx, simple.get())) {
      out.kind = Simplified::kFailed;
      return out;
    }
    out.coords = geos::coords_of(ctx, geos::exterior_ring(ctx, simple.get()));
    // The exterior ring of a polygon repeats its first point at the end, and rings are kept here
    // without that repeat: a square comes back as 5 points and leaves as 4. The count below is
    // taken after this, so a triangle just passes.
    if (!out.coords.empty()) out.coords.pop_back();
    if (out.coords.size() < 3) out.kind = Simplified::kTooFew;
  } catch (const std::exception& e) {
    // The error travels as text in the result, because this function may be running on another
    // thread and the caller does the printing.
    out.kind = Simplified::kError;
    out.message = e.what();
  }
  return out;
}

// Rings from this size on are simplified on a thread of their own: GEOS's
// simplification of a ring of millions of points takes seconds and never
// looks at an interrupt.
constexpr std::size_t kThreadedRingPoints = 50'000;

Simplified simplify_interruptibly(const Ring& points, double tolerance) {
  if (points.size() < kThreadedRingPoints) return simplify_with_geos(points, tolerance);
  // The ring is captured by value, so the work does not depend on the caller's ring staying alive.
  return run_interruptibly([points, tolerance] { return simplify_with_geos(points, tolerance); });
}

// ---- Canvas size ------------------------------------------------------------

std::optional<std::vector<double>> view_box_numbers(std::string_view text) {
  // Whitespace and commas separate numbers in any mix, so "0,0 200 , 100" reads as 0, 0, 200 and
  // 100. One token that is not a finite number makes the whole text unreadable.
  std::vector<double> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ',') {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    // text[pos] is not a separator here, so the token has at least one character and every round
    // moves forward.
    while (end < text.size() && !(text[end] == ' ' || text[end] == '\t' || text[end] == '\n' ||
                                  text[end] == '\r' || text[end] == '\f' || text[end] == ',')) {
      ++end;
    }
    const std::optional<double> v = parse_decimal(text.substr(pos, end - pos));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out.push_back(*v);
    pos = end;
  }
  // Exactly four numbers are required, which lets canvas_size read index 2 as the width and index
  // 3 as the height without checking.
  if (out.size() != 4) return std::nullopt;
  return out;
}

// A dimension attribute split into its number and its unit. parse_length gives the unit in lower
// case; an empty one means user units.
struct Length {
  double value = 0.0;
  std::string unit;  // "", "px", "mm", ...
};

std::optional<Length> parse_length(std::string_view text) {
  text = strip(text);
  std::size_t split = text.size();
  // Walks back from the end over letters and "%": "12.5mm" splits into "12.5" and "mm". In "1e3px"
  // the walk stops at the 3, so the exponent stays with the number.
  while (split > 0 && ((text[split - 1] >= 'a' && text[split - 1] <= 'z') ||
                       (text[split - 1] >= 'A' && text[split - 1] <= 'Z') || text[split - 1] == '%')) {
    --split;
  }
  // An exponent's "e" belongs to the number ("1e" is not a unit).
  std::string unit = ascii_lower(text.substr(split));
  const std::optional<double> v = parse_decimal(strip(text.substr(0, split)));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return Length{*v, unit};
}

// Pixels per unit of the absolute units; 0 for the others.
double px_per_unit(const std::string& unit) {
  // CSS fixes an inch at 96 pixels, and a pica is a sixth of an inch, hence 16. Relative units
  // such as "%" or "em" have no fixed size and end at 0, which one_dimension treats as no value.
  if (unit == "mm") return 96.0 / kMmPerInch;
  if (unit == "cm") return 96.0 / 2.54;
  if (unit == "in") return 96.0;
  if (unit == "pt") return 96.0 / kPointsPerInch;
  if (unit == "pc") return 16.0;
  return 0.0;
}

// A plain or px length wins over the view box. A missing attribute or another unit takes the view
// box's number, and only without a view box is an absolute unit converted: "2in" gives 800 with
// the view box "0 0 800 600" and 192 with none.
std::optional<double> one_dimension(const std::optional<std::string>& attr,
                                    const std::optional<std::vector<double>>& vb, std::size_t index) {
  if (!attr) {
    if (vb) return (*vb)[index];
    return std::nullopt;
  }
  const std::optional<Length> len = parse_length(*attr);
  // An unreadable attribute gives no value even when there is a view box, and canvas_size then
  // uses its default for both dimensions.
  if (!len) return std::nullopt;
  if (len->unit.empty() || len->unit == "px") return len->value;
  // A length in another unit says nothing of user units; the view box does.
  if (vb) return (*vb)[index];
  const double factor = px_per_unit(len->unit);
  if (factor == 0.0) return std::nullopt;
  const double px = len->value * factor;
  if (!std::isfinite(px)) return std::nullopt;  // overflowed: as unreadable
  return px;
}

// ---- XML --------------------------------------------------------------------

using xml::as_chars;
using xml::DocPtr;

std::optional<std::string> attribute(xmlNode* node, const char* name) {
  // Attributes without a namespace only, as the reader of element trees finds them.
  const xml::XmlText v(xmlGetNoNsProp(node, xml::as_xml(name)));
  // Null means the attribute is absent; one that is present but empty comes back as an empty
  // string.
  if (!v) return std::nullopt;
  return std::string(as_chars(v.get()));
}

// Path elements in document order: those in the SVG namespace, else those
// without a namespace below the root.
std::vector<xmlNode*> path_elements(xmlNode* root) {
  // The two lists are kept apart until the walk ends, because one path in the SVG namespace is
  // enough to leave out all those without a namespace. A path in some other namespace enters
  // neither list.
  std::vector<xmlNode*> in_svg, plain;
  // An explicit stack, so deep nesting in the document does not use up the call stack.
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (n->name && std::string_view(as_chars(n->name)) == "path") {
      if (n->ns && n->ns->href && std::string_view(as_chars(n->ns->href)) == kSvgNamespace) {
        in_svg.push_back(n);
      } else if (!n->ns && n != root) {
        plain.push_back(n);
      }
    }
    // Children are pushed in order and that stretch is then reversed, so that the first is popped
    // first: a, b, c becomes c, b, a with a on top. Without the reversal the paths would not come
    // out in document order.
    std::size_t mark = stack.size();
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) stack.push_back(c);
    }
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return in_svg.empty() ? plain : in_svg;
}

}  // namespace

// Takes each segment at 0, 1/n, ... (n-1)/n and leaves out its end, which the next segment's start
// stands for; the end of the last segment is added once. Two segments at 10 samples give 21
// points. A count of zero or less leaves just that end point.
Ring sample_subpath(const geometry::Subpath& subpath, std::int64_t num_samples) {
  Ring out;
  if (subpath.segments.empty()) return out;
  if (num_samples > 0) {
    out.reserve(subpath.segments.size() * static_cast<std::size_t>(num_samples) + 1);
    const double n = static_cast<double>(num_samples);
    std::size_t since_poll = 0;
    for (const geometry::PathSegment& s : subpath.segments) {
      for (std::int64_t i = 0; i < num_samples; ++i) out.push_back(s.point(static_cast<double>(i) / n));
      since_poll += static_cast<std::size_t>(num_samples);
      // Polled between segments, after about 65536 points, to keep the check out of the inner
      // loop.
      if (since_poll >= 65536) {
        since_poll = 0;
        check_interrupt();
      }
    }
  }
  out.push_back(subpath.segments.back().point(1.0));
  return out;
}

std::vector<Ring> svg_path_to_points(std::string_view path_d, std::int64_t num_samples, std::size_t max_points) {
  geometry::SvgPath path;
  try {
    path = geometry::parse_svg_path(path_d);
  } catch (const ValueError& e) {
    // Reported here and answered with no rings, so the caller goes on to the next path.
    say(std::string("    ⚠ path 파싱 실패: ") + e.what());
    return {};
  }
  // Counted in floating point: a huge sample count must not wrap around.
  const double per_segment = static_cast<double>(std::max<std::int64_t>(num_samples, 0));
  // Follows the size sample_subpath will produce, before anything is sampled: 3 segments at 20
  // samples count as 61.
  double points = 0.0;
  for (const geometry::Subpath& s : path.subpaths) {
    if (!s.segments.empty()) points += static_cast<double>(s.segments.size()) * per_segment + 1.0;
  }
  if (points > static_cast<double>(max_points)) {
    // A plain ValueError, not OutlineOutOfBounds, so svg_to_polygon skips this path only.
    throw ValueError("path samples to more than " + std::to_string(max_points) + " points");
  }
  // The path's own points first, so that the message names a coordinate as
  // written; the samples are checked too (an arc may bulge far beyond them).
  for (const geometry::Subpath& s : path.subpaths) {
    for (const geometry::PathSegment& seg : s.segments) check_bounds({seg.point(0.0), seg.point(1.0)});
  }
  std::vector<Ring> rings;
  for (const geometry::Subpath& s : path.subpaths) {
    if (!s.segments.empty()) rings.push_back(sample_subpath(s, num_samples));
  }
  return rings;
}

Ring simplify_polygon(const Ring& points, double tolerance) {
  if (points.size() < 3) return points;
  check_interrupt();
  const Simplified r = simplify_interruptibly(points, tolerance);
  // Each kind but kDone prints its reason and falls through to the last return, so a failed
  // simplification keeps the ring as it was given.
  switch (r.kind) {
    case Simplified::kDone:
      return r.coords;
    case Simplified::kInvalid:
      print_line("    ⚠ 유효하지 않은 폴리곤 - 원본 반환");
      break;
    case Simplified::kFailed:
      print_line("    ⚠ 단순화 실패 - 원본 반환");
      break;
    case Simplified::kTooFew:
      print_line("    ⚠ 단순화 후 점이 너무 적음 - 원본 반환");
      break;
    case Simplified::kError:
      say("    ⚠ 단순화 중 오류: " + r.message + " - 원본 반환");
      break;
  }
  return points;
}

std::pair<double, double> canvas_size(const std::optional<std::string>& view_box,
                                      const std::optional<std::string>& width,
                                      const std::optional<std::string>& height) {
  // vb is empty for both a missing and an unreadable viewBox; fallback tells them apart. An
  // unreadable one leaves a missing width unknown, a missing one makes it 100.
  const std::optional<std::vector<double>> vb = view_box ? view_box_numbers(*view_box)
                                                         : std::optional<std::vector<double>>();
  // No viewBox at all reads as "0 0 100 100" for a missing attribute.
  const std::optional<std::vector<double>> fallback =
      view_box ? vb : std::optional<std::vector<double>>(std::vector<double>{0.0, 0.0, 100.0, 100.0});
  auto dim = [&](const std::optional<std::string>& attr, std::size_t index) -> std::optional<double> {
    // Only a missing attribute sees the 0 0 100 100 default. An attribute that is present gets vb
    // itself, so "2in" without a viewBox is converted to 192 and not replaced by 100.
    if (!attr) return fallback ? std::optional<double>((*fallback)[index]) : std::nullopt;
    return one_dimension(attr, vb, index);
  };
  const std::optional<double> w = dim(width, 2);
  const std::optional<double> h = dim(height, 3);
  // The two stand or fall together: a width of 300 with an unreadable height gives 100 by 100, not
  // 300 by 100.
  if (!w || !h) return {100.0, 100.0};
  return {*w, *h};
}

PolygonData svg_to_polygon(std::string_view job_id, const fs::path& svg_path, double tolerance,
                           std::int64_t num_samples) {
  std::error_code ec;
  if (!fs::exists(svg_path, ec)) throw OSError("SVG 파일 없음: " + svg_path.string());
  // Rejected before any work: the value goes to GEOS and into the metadata, whose finite-number
  // check would otherwise fail only after the whole conversion.
  if (!std::isfinite(tolerance)) throw ValueError("tolerance must be a finite number, not " + format_float(tolerance));
  // The size is checked before the parser reads the file.
  const std::uintmax_t bytes = fs::file_size(svg_path, ec);
  if (!ec && bytes > kMaxSvgFileBytes) {
    throw ValueError("file too large: " + std::to_string(bytes) + " bytes (at most " +
                     std::to_string(kMaxSvgFileBytes) + ")");
  }
  // The nodes in root and paths belong to this document, so doc must live until the last attribute
  // has been read below.
  DocPtr doc = xml::parse_xml_file(svg_path);
  xmlNode* root = xmlDocGetRootElement(doc.get());

  PolygonData data;
  data.job_id = std::string(job_id);
  data.source = svg_path.string();
  data.tolerance = tolerance;
  data.num_samples = num_samples;

  const std::vector<xmlNode*> paths = path_elements(root);
  if (paths.empty()) print_line("    ⚠ SVG에서 path 요소를 찾을 수 없음");
  std::size_t sampled = 0;  // points of the file so far, within kMaxSampledPoints
  for (xmlNode* element : paths) {
    const std::optional<std::string> d = attribute(element, "d");
    if (!d || d->empty()) continue;  // data-only path records
    try {
      // Passes on what is left of the limit: with 100 allowed and 61 used, this path may have 39.
      // svg_path_to_points throws beyond that, so the subtraction cannot wrap below zero.
      std::vector<Ring> rings = svg_path_to_points(*d, num_samples, kMaxSampledPoints - sampled);
      for (const Ring& r : rings) {
        // Counted before short rings and holes are dropped, since they were sampled too.
        sampled += r.size();
        check_bounds(r);
      }
      if (rings.empty()) {
        print_line("    ⚠ 점이 너무 적음 (0개)");
        continue;
      }
      std::vector<Ring> usable;
      for (Ring& r : rings) {
        // Fewer than three points enclose no area. The check also ensures that outer_rings gets no
        // empty ring, whose box it could not form.
        if (r.size() < 3) {
          print_line("    ⚠ 점이 너무 적음 (" + std::to_string(r.size()) + "개)");
        } else {
          usable.push_back(std::move(r));
        }
      }
      // Each subpath is its own ring; holes stay out of the file.
      for (Ring& r : outer_rings(std::move(usable))) data.polygons.push_back(simplify_polygon(r, tolerance));
    } catch (const OutlineOutOfBounds&) {
      // Has to come before the general handler, which would otherwise reduce it to one skipped
      // path.
      throw;
    } catch (const std::exception& e) {
      // Any other failure ends this path only, and the loop goes on with the next element.
      say(std::string("    ✗ 변환 실패: ") + e.what());
    }
  }

  const auto [w, h] = canvas_size(attribute(root, "viewBox"), attribute(root, "width"), attribute(root, "height"));
  data.width = w;
  data.height = h;
  return data;
}

std::string polygon_json_text(const PolygonData& data) {
  Json metadata = Json::object();
  metadata["job_id"] = data.job_id;
  metadata["width"] = data.width;
  metadata["height"] = data.height;
  metadata["num_polygons"] = static_cast<std::int64_t>(data.polygons.size());
  metadata["source"] = data.source;
  metadata["tolerance"] = data.tolerance;
  metadata["num_samples"] = data.num_samples;
  // Covers the metadata alone; the coordinates are checked one by one as they are written below.
  require_finite_numbers(metadata, "polygon file");
  // The rings are written here, point by point, in the JSON writer's own
  // form (indent 2, one number a line): a file of millions of points takes
  // seconds, and an interrupt must not wait for it.
  std::string out = "{\n  \"polygons\": ";
  if (data.polygons.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    std::size_t written = 0;
    for (std::size_t r = 0; r < data.polygons.size(); ++r) {
      const Ring& ring = data.polygons[r];
      // The comma goes in front of every ring but the first, so none trails after the last. The
      // points below follow the same pattern.
      out += r ? ",\n    [" : "    [";
      out += ring.empty() ? "" : "\n";
      for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point& p = ring[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
          throw ValueError("polygon file holds a value that is not a finite number (polygons[" + std::to_string(r) +
                           "][" + std::to_string(i) + "])");
        }
        out += i ? ",\n      [\n        " : "      [\n        ";
        out += format_float(p.x);
        out += ",\n        ";
        out += format_float(p.y);
        out += "\n      ]";
        // Counts points across all rings, so a file of many small rings is polled as often as one
        // with a single large ring.
        if (++written % 65536 == 0) check_interrupt();
      }
      out += ring.empty() ? "]" : "\n    ]";
    }
    out += "\n  ]";
  }
  out += ",\n  \"metadata\": ";
  const std::string meta = to_json(metadata, JsonStyle{.ensure_ascii = false, .indent = 2});
  // The metadata is formatted as if it stood at the left margin; two spaces after each line break
  // move it one level in. Line breaks inside JSON strings are escaped, so the values are not
  // changed.
  for (char c : meta) {
    out += c;
    if (c == '\n') out += "  ";
  }
  out += "\n}";
  return out;
}

void save_polygon_json(const PolygonData& data, const fs::path& output_path) {
  // The whole text is built before the write starts, so a value that is not finite throws while
  // the output path is still untouched.
  write_file_atomic(output_path, polygon_json_text(data));
}

}  // namespace quorvane::convert_svg_polygon
