#pragma once
// The cut-line SVG of one page: the kept cut-line paths moved to the origin
// of their common box and scaled to SVG user units (points times `ratio`),
// with the metadata block that nesting and sheet composition read.
//
// Readers match `pdf`, `contentBBox` and `transform` by text, with their
// attributes in the order written here, so the text is exact: no XML
// declaration, two blanks of indent per level, "/>" right after the last
// attribute, LF line ends, numbers with six decimals (-0.000000 included).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/cutline_content_bbox.hpp"
#include "quorvane_tool/mods/convert_pdf_svg/path_text.hpp"

namespace quorvane::convert_pdf_svg {

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
// Curve samples per cubic for the path areas.
inline constexpr int kAreaStepsPerCurve = 24;

// An element of the written document: attributes in writing order.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;

  // Appends a child and returns it; the reference lasts until the next
  // child is appended to this element.
  XmlElement& add(std::string child_name);
  XmlElement& set(std::string attr, std::string value);
  // Lookups for readers and tests; nullptr when absent.
  const XmlElement* child(std::string_view child_name) const;
  const std::string* attribute(std::string_view attr) const;
};

// The text of a document tree by the rules above, ending with a line break.
std::string cutline_svg_text(const XmlElement& root);

// What the document step needs from the per-page conversion.
struct CutlineSvgInput {
  std::filesystem::path pdf_path;  // reopened read-only for the all-content box
  int page_idx = 0;                // first page 0
  std::string job_id;              // `id` of every drawn path
  double ratio = 1.0;              // SVG user units per point; not checked here
  Json layer_name;                 // cut-line layer selector: null, a text or a list of texts
  double W = 0.0;                  // page size from the extraction (points)
  double H = 0.0;
  std::vector<std::string> kept_ds;       // kept paths in page points, in order
  std::optional<geometry::Box> bbox;            // box of `kept_ds` before translation
  std::string cutline_source = "layer";   // "layer" or "image_area"
  Json cutline_info;                      // synthesis info object, or null
  std::optional<geometry::Box> silhouette_bbox; // box of every path of the page, clips included
};

// The offset information element, appended to `metadata` (its last child).
struct OffsetInfoInput {
  geometry::Box bbox;                            // cut-line box, y down
  ContentBox all_content;                  // design-layer box, y up
  std::optional<geometry::Box> silhouette_bbox;  // y down
  double min_x = 0.0;                      // drawing origin on the page
  double min_y = 0.0;
  double pdf_height = 0.0;
  double ratio = 1.0;
};
void append_offset_info(XmlElement& metadata, const OffsetInfoInput& in);

// The document tree for `in` with a known all-content box (nullopt: no
// `offsetInfo`). Throws when a kept path cannot be measured (ValueError).
// A negative page width or height is written as its absolute value.
XmlElement cutline_svg_tree(const CutlineSvgInput& in, const std::optional<ContentBox>& all_content);

// The whole document step: reopens the PDF for `get_all_content_bbox` (a
// failure there prints "  ! 전체 콘텐츠 bbox 계산 실패: " and the message on
// standard output and leaves the box out), then builds the tree.
XmlElement build_cutline_svg(const CutlineSvgInput& in);

}  // namespace quorvane::convert_pdf_svg
