#pragma once
// The nested sheet PDF of one nesting run (convert type creating_nest_pdf):
// processing/nesting/<process_id>/nested_result.svg becomes nested.pdf
// beside it, every part page 0 of its job's PDF placed as a form at its
// nested position and rotation with its layers, registration marks at the
// corners; with finishing settings the finishing module turns it into the
// print PDF, nested_cut.pdf and the preview, and nested.layers.json records
// the outcome.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/nest_result_reader.hpp"

namespace quorvane::creating_nest_pdf {

// The sheet settings of a nesting request, carried whole to the
// composition; the initialisers are the entry's defaults.
struct SheetSettings {
  double ratio = 1.0;
  double padding = 1.0;
  bool is_mark = true;
  double mark_margin = 10;
  double mark_radius = 2.5;
  double mark_radius2 = 0;
  std::string mark_type = "circle";
  double mark_l_length = 20;
  double mark_l_line_width = 1.0;
  double mark_l_margin = 15;
  Json finalize;  // finishing settings object, or null

  // Finishing runs only for settings that say something: `finalize: {}` is
  // a plain sheet.
  bool finishing() const { return finalize.is_object() && !finalize.empty(); }
};

struct NestingParams : SheetSettings {
  std::string process_id;
  std::string hotfolder;
  Json offsets_data;  // list of offset entries, or null
};

struct CompositionParams : SheetSettings {
  std::filesystem::path svg_path;
  std::vector<NestPart> parts;
  std::filesystem::path out_pdf_path;
  double sheet_w_mm = 0;
  double sheet_h_mm = 0;
  std::filesystem::path hotfolder;
  Json offsets = Json::object();  // offset key -> offset entry
  Json exact_offsets = Json::object();  // exact offset key -> offset entry, looked up first
};

// A part the sheet lacks: its index in the nesting result, the id the host
// gave it and why. `failed`: its PDF was there but could not be used.
struct LeftOffPart {
  std::size_t index = 0;
  std::string part;
  std::string reason;
  bool failed = false;
};

// A placed part whose outline a registration mark covers.
struct MarkedPart {
  std::size_t index = 0;
  std::string part;
  std::string mark;  // the corner
};

// A placed part whose nested outline leaves the sheet page: its extent in
// points from the page's top-left corner.
struct OffSheetPart {
  std::size_t index = 0;
  std::string part;
  Box extent;
};

// A placed part whose cut line, as composed, is not on its nested outline:
// the largest distance between them, in points.
struct OffOutlinePart {
  std::size_t index = 0;
  std::string part;
  double distance = 0.0;
};

struct CompositionReport {
  std::size_t placed = 0;
  std::vector<LeftOffPart> left_off;
  std::vector<MarkedPart> under_marks;
  std::vector<OffSheetPart> off_sheet;
  std::vector<OffOutlinePart> off_outline;
  // False when nothing was written: finishing was asked for but the sheet
  // was incomplete, or a part's cut line is not where it was nested. The
  // outputs of an earlier run stay as they were.
  bool written = true;
  bool complete() const {
    return left_off.empty() && under_marks.empty() && off_sheet.empty() && off_outline.empty();
  }
};

// How far (points) a placed part's cut line may lie from its nested outline:
// the outline follows the cut line within its thinning and offset.
inline constexpr double kOutlineTolPt = 0.75;

// How far (points) a nested outline may reach past the sheet page's edge
// before the part counts as off the sheet: rounding, not placement.
inline constexpr double kOffSheetTolPt = 0.05;

using geometry::kTurnTol;

}  // namespace quorvane::creating_nest_pdf
