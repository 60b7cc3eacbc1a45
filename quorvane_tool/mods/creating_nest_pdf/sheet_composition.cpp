// The nested sheet composition: the loop over the placed parts with their
// offsets, the marks, the checks of the placed outlines and the save (plain,
// or handed to the finishing).
#include "quorvane_tool/mods/creating_nest_pdf/sheet_composition.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/nest_source.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/sheet_finishing.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/part_placement.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/placement_check.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/registration_marks.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"
#include "quorvane_tool/production/finishing/options.hpp"

namespace quorvane::creating_nest_pdf {

namespace fs = std::filesystem;

namespace {

std::string fx(double v, int decimals) { return format_fixed(v, decimals); }

void remove_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

QPDFObjectHandle first_page_of(QPDF& doc, const fs::path& path) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc).getAllPages();
  if (pages.empty()) throw ValueError("source PDF has no page: " + path.string());
  return pages.front().getObjectHandle();
}

// The extent of a placed outline, in points from the sheet's top-left.
Box extent_of(const std::vector<Point>& ring) {
  Box b{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
  for (const Point& p : ring) b = b.grown(p);
  return b;
}

// The cut names a placed part's cut line is found by: the known ones and,
// when finishing, the settings' cut line names and cut layer.
CutNames sheet_cut_names(const CompositionParams& p) {
  CutNames names;
  if (!p.finishing()) return names;
  try {
    const production::finishing::FinalizeOptions o = production::finishing::FinalizeOptions::from_settings(p.finalize);
    for (const std::string& n : o.cutline_names) names.add(n);
    names.add(o.cut_layer);
  } catch (const std::exception&) {
    // Checked before composing; the known names remain.
  }
  return names;
}

// The nesting SVG's units in millimetres on the sheet, inside its padding
// (the whole sheet when the padding leaves nothing).
Geometry sheet_geometry(const CompositionParams& p) {
  double content_w_mm = p.sheet_w_mm - 2 * p.padding;
  double content_h_mm = p.sheet_h_mm - 2 * p.padding;
  const ViewBox vb = parse_viewbox(p.svg_path);
  if (content_w_mm <= 0 || content_h_mm <= 0) {
    log_diagnostic("[creating_nest_pdf] 경고: Padding(" + format_float(p.padding) +
         "mm)이 너무 커서 컨텐츠 영역이 0 이하입니다.");
    content_w_mm = p.sheet_w_mm;
    content_h_mm = p.sheet_h_mm;
  }
  Geometry g;
  g.sx_mm_per_svg = vb.width > 0 ? content_w_mm / vb.width : 10.0;
  g.sy_mm_per_svg = vb.height > 0 ? content_h_mm / vb.height : 10.0;
  g.padding = p.padding;
  log_diagnostic("[creating_nest_pdf] viewBox=" + fx(vb.width, 6) + "×" + fx(vb.height, 6));
  log_diagnostic("[creating_nest_pdf] sheet=" + fx(p.sheet_w_mm, 2) + "×" + fx(p.sheet_h_mm, 2) + " mm");
  log_diagnostic("[creating_nest_pdf] ratio=" + fx(p.ratio, 2));
  log_diagnostic("[creating_nest_pdf] sx_mm_per_svg=" + fx(g.sx_mm_per_svg, 6) +
       ", sy_mm_per_svg=" + fx(g.sy_mm_per_svg, 6));
  log_diagnostic("[creating_nest_pdf] board 오프셋(svg unit): (" + fx(0, 6) + ", " + fx(0, 6) +
       ") [viewBox-origin]");
  log_diagnostic("[creating_nest_pdf] padding: " + format_float(p.padding) +
       "mm = " + fx(p.padding * kPointsPerMm, 6) + "pt");
  return g;
}

// The sheet's one page, empty, in `doc`.
QPDFObjectHandle add_sheet_page(QPDF& doc, double sheet_w_pt, double sheet_h_pt) {
  QPDFObjectHandle page = doc.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                   QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                   QPDFObjectHandle::newReal(sheet_w_pt, 6, true),
                                   QPDFObjectHandle::newReal(sheet_h_pt, 6, true)}));
  QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(page), false);
  page = QPDFPageDocumentHelper(doc).getAllPages().at(0).getObjectHandle();
  log_diagnostic("Contents type before: none");
  return page;
}

// Where the copies of a job came from; none when the quantity file does not read.
nesting::CopyOrigins read_copy_origins(const CompositionParams& p) {
  try {
    return nesting::CopyOrigins::read(p.svg_path.parent_path() / kQuantityInfoJson);
  } catch (const std::exception& e) {
    log_diagnostic(std::string("[creating_nest_pdf] warning: quantity_info.json 읽기 실패: ") + e.what());
  }
  return {};
}

// Moves the target point of a part placed at `key`'s rotation by its offset
// (the exact rotation's first), unless the part comes pre-transformed.
void apply_offset(const CompositionParams& p, const NestPart& part, const std::string& src_id,
                  double& x_pt, double& y_pt) {
  const bool have_offsets = p.offsets.is_object() && !p.offsets.empty();
  const std::string key = offset_key(src_id, part.rotation);
  if (part.pre_transformed) {
    log_diagnostic("  [Offset] SKIP (pre_transformed): x_pt=" + fx(x_pt, 4) + ", y_pt=" + fx(y_pt, 4) +
         " (_final.svg × 10 그대로 사용)");
  } else if (have_offsets && p.offsets.contains(key)) {
    const std::string exact = exact_offset_key(src_id, part.rotation);
    const Json& off = p.exact_offsets.is_object() && p.exact_offsets.contains(exact) ? p.exact_offsets[exact]
                                                                                       : p.offsets[key];
    if (!off.is_object()) throw TypeError("offset entry is not an object: " + key);
    const double off_x = to_number(off.value("x", Json(0.0)));
    const double off_y = to_number(off.value("y", Json(0.0)));
    log_diagnostic("  [Offset] " + key + ": Calc pt (" + fx(x_pt, 4) + "," + fx(y_pt, 4) + ") - Offset (" +
         fx(off_x, 4) + "," + fx(off_y, 4) + ")");
    x_pt -= off_x;
    y_pt -= off_y;
    log_diagnostic("  -> Final pt: (" + fx(x_pt, 4) + "," + fx(y_pt, 4) + ")");
  } else if (key.substr(key.rfind('_')) != "_0") {
    log_diagnostic("  [Offset] 없음: " + key + " (회전된 부품의 오프셋을 찾지 못해 보정 없이 배치)");
  }
}

// The placed parts of one sheet: each part's nested outline and, where its
// cut line is known, what the placement check measures.
class PartPlacer {
 public:
  // A placed part with a nested outline: what its cut line is measured by,
  // and the matrix that composes it.
  struct Composed {
    std::size_t index;
    const PageCutLines* lines;
    geometry::Affine matrix;
  };

  PartPlacer(const CompositionParams& p, const Geometry& g, double sheet_h_pt, pdf::SourceDocuments& sources,
             SheetDocument& sheet, QPDFObjectHandle page)
      : p_(p), g_(g), sheet_h_pt_(sheet_h_pt), sources_(sources), sheet_(sheet), page_(std::move(page)),
        cut_lines_(sheet_cut_names(p)), copies_(read_copy_origins(p)) {}

  // Places part `i` on the page, or notes in `report` why it is left off.
  void place(std::size_t i, CompositionReport& report);

  // (part index, nested outline in sheet points) of each placed part.
  const std::vector<std::pair<std::size_t, std::vector<Point>>>& outlines() const { return outlines_; }
  const std::vector<Composed>& composed() const { return composed_; }

 private:
  const CompositionParams& p_;
  const Geometry& g_;
  double sheet_h_pt_;
  pdf::SourceDocuments& sources_;
  SheetDocument& sheet_;
  QPDFObjectHandle page_;
  CutLineCache cut_lines_;
  nesting::CopyOrigins copies_;
  std::set<std::string> ocg_copied_sources_;
  CutlineMetaCache meta_cache_;
  OutlinePointsCache outline_cache_;
  std::vector<std::pair<std::size_t, std::vector<Point>>> outlines_;
  std::vector<Composed> composed_;
};

void PartPlacer::place(std::size_t i, CompositionReport& report) {
  const NestPart& part = p_.parts[i];
  const PartSource src = resolve_part_source(part.src_path, p_.hotfolder, copies_);
  if (!src.found) {
    log_diagnostic("[creating_nest_pdf] warning: not found part pdf: " + src.pdf.string());
    report.left_off.push_back({i, part.src_path, "source PDF not found: " + src.pdf.string()});
    return;
  }
  auto [x_pt, y_pt] = target_point(part, i, src.id, g_);
  log_diagnostic("  pt: (" + fx(x_pt, 6) + ", " + fx(y_pt, 6) + ")");
  log_diagnostic("  (" + format_float(kBinJsonPointsPerMm) + " pt/mm 기준)");
  apply_offset(p_, part, src.id, x_pt, y_pt);

  const std::string src_path_str = src.pdf.string();
  QPDF* opened = nullptr;
  QPDFObjectHandle src_page;
  try {
    opened = &sources_.open(src.pdf);
    src_page = first_page_of(*opened, src.pdf);
  } catch (const std::exception& e) {
    // One unusable source loses its part, not the sheet.
    log_diagnostic("[creating_nest_pdf] warning: cannot open part pdf: " + src_path_str + ": " + e.what());
    report.left_off.push_back({i, part.src_path, std::string("source PDF cannot be opened: ") + e.what(), true});
    return;
  }
  QPDF& part_pdf = *opened;
  log_diagnostic("[load pdf file] 출력: " + src_path_str);
  outlines_.emplace_back(i, placed_outline(part, g_, x_pt, y_pt, src_page));
  if (part.pre_transformed) {
    anchor_at_cutline(x_pt, y_pt, src_page, src, part.rotation, meta_cache_, outline_cache_);
  }
  if (!part.points.empty()) {
    const PageCutLines& lines = cut_lines_.of(src_page, src, outline_cache_);
    if (!lines.empty()) {
      composed_.push_back({i, &lines, composed_page_matrix(src_page, sheet_h_pt_, x_pt, y_pt, part.rotation)});
    } else {
      log_diagnostic("[creating_nest_pdf] warning: part " + std::to_string(i + 1) + " (" + part.src_path +
                     "): its PDF draws no cut line and its job has no outline of this page; placement not checked");
    }
  }
  if (ocg_copied_sources_.insert(src_path_str).second) copy_ocgs_from_source(sheet_, part_pdf);
  const int layers = place_part(sheet_, page_, part_pdf, src_page, x_pt, y_pt, part.rotation,
                                static_cast<int>(i), src_path_str, p_.finishing());
  if (layers > 0)
    log_diagnostic("  [OCG Wrapper] " + std::to_string(layers) + "개 레이어 → 래퍼 Form XObject로 배치");
  ++report.placed;
}

// Draws the registration marks the settings ask for; their regions.
std::vector<MarkRegion> draw_marks(QPDF& doc, QPDFObjectHandle page, const CompositionParams& p) {
  std::vector<MarkRegion> marks;
  if (!p.is_mark) return marks;
  if (p.mark_type == "L") {
    _add_registration_marks_L(doc, page, p.sheet_w_mm, p.sheet_h_mm, p.mark_l_length,
                              p.mark_l_line_width, p.mark_l_margin, p.padding);
    return l_mark_regions(p.sheet_w_mm, p.sheet_h_mm, p.mark_l_length, p.mark_l_line_width,
                          p.mark_l_margin, p.padding);
  }
  add_registration_marks(doc, page, p.sheet_w_mm, p.sheet_h_mm, p.mark_radius, p.mark_margin,
                          p.padding);
  marks = circle_mark_regions(p.sheet_w_mm, p.sheet_h_mm, p.mark_radius, p.mark_margin,
                              p.padding);
  if (p.mark_radius2 > 0) {
    add_registration_marks(doc, page, p.sheet_w_mm, p.sheet_h_mm, p.mark_radius2,
                            p.mark_margin, p.padding, p.mark_radius);
    for (MarkRegion& m : circle_mark_regions(p.sheet_w_mm, p.sheet_h_mm, p.mark_radius2,
                                             p.mark_margin, p.padding, p.mark_radius)) {
      marks.push_back(std::move(m));
    }
  }
  return marks;
}

// The marks are drawn over the parts: one on a part prints over its art
// and its cut line.
void note_parts_under_marks(const CompositionParams& p, const std::vector<MarkRegion>& marks,
                            const PartPlacer& placed, CompositionReport& report) {
  for (const auto& [i, ring] : placed.outlines()) {
    for (const MarkRegion& m : marks) {
      if (!mark_overlaps(m, ring)) continue;
      log_diagnostic("[creating_nest_pdf] warning: registration mark (" + m.corner + ") over part " +
           std::to_string(i + 1) + ": " + p.parts[i].src_path);
      report.under_marks.push_back({i, p.parts[i].src_path, m.corner});
      break;
    }
  }
}

// A cut line beyond the page's edge cannot be printed or cut as nested.
void note_parts_off_sheet(const CompositionParams& p, const PartPlacer& placed, double sheet_w_pt,
                          double sheet_h_pt, CompositionReport& report) {
  for (const auto& [i, ring] : placed.outlines()) {
    if (ring.empty()) continue;
    const Box e = extent_of(ring);
    const double t = kOffSheetTolPt;
    if (e.min_x >= -t && e.min_y >= -t && e.max_x <= sheet_w_pt + t && e.max_y <= sheet_h_pt + t)
      continue;
    log_diagnostic("[creating_nest_pdf] warning: part " + std::to_string(i + 1) + " off the sheet: " +
         p.parts[i].src_path + " (" + fx(e.min_x, 3) + ", " + fx(e.min_y, 3) + ")-(" +
         fx(e.max_x, 3) + ", " + fx(e.max_y, 3) + ") pt on " + fx(sheet_w_pt, 3) + " x " +
         fx(sheet_h_pt, 3));
    report.off_sheet.push_back({i, p.parts[i].src_path, e});
  }
}

// The sheet measures its own placements: a part whose cut line is not
// where the host nested it (a transform read wrongly, a PDF replaced after
// nesting, a rotation that contradicts its outline) is noted in `report`.
void measure_placements(const CompositionParams& p, const PartPlacer& placed, CompositionReport& report) {
  std::map<std::size_t, const std::vector<Point>*> nested;
  for (const auto& [i, ring] : placed.outlines()) nested[i] = &ring;
  double largest = 0.0;
  std::size_t measured = 0;
  for (const PartPlacer::Composed& c : placed.composed()) {
    const std::vector<Point>& ring = *nested.at(c.index);
    if (ring.size() < 3) continue;
    const double distance = placement_distance(*c.lines, c.matrix, ring);
    ++measured;
    largest = std::max(largest, distance);
    if (distance <= kOutlineTolPt) continue;
    log_diagnostic("[creating_nest_pdf] error: part " + std::to_string(c.index + 1) + " (" +
                   p.parts[c.index].src_path + "): cut line " + fx(distance, 2) +
                   " pt off its nested outline");
    report.off_outline.push_back({c.index, p.parts[c.index].src_path, distance});
  }
  if (measured > 0) {
    log_diagnostic("[creating_nest_pdf] placement check: " + std::to_string(measured) +
                   " part(s) measured, largest distance " + fx(largest, 3) + " pt (limit " +
                   format_float(kOutlineTolPt) + " pt)");
  }
}

// The plain sheet at its output path; the finishing outputs of an earlier
// run would pass for this sheet's.
void save_plain_sheet(pdf::SourceDocuments& sources, QPDF& doc, const CompositionParams& p) {
  fs::create_directories(p.out_pdf_path.parent_path());
  sources.save(doc, p.out_pdf_path);
  const fs::path dir = p.out_pdf_path.parent_path();
  for (const char* name : kFinishingOutputs) {
    remove_if_present(dir / name);
  }
}

}  // namespace

std::optional<std::string> placing_fault(const Affine& m) { return geometry::turn_fault(m); }

std::string exact_offset_key(const std::string& part_id, double rotation) {
  if (!std::isfinite(rotation)) throw ValueError("rotation is not a finite number");
  double deg = std::fmod(std::round(rotation * 1e6) / 1e6, 360.0);
  if (deg < 0) deg += 360.0;
  if (deg >= 360.0 || deg == 0.0) deg = 0.0;
  return part_id + "@" + format_trimmed6(deg);
}

std::string offset_key(const std::string& part_id, double rotation) {
  if (!std::isfinite(rotation)) throw ValueError("rotation is not a finite number");
  // The last bits trigonometry leaves are cleared first, so that 37.5 read
  // from a matrix (37.49999999999999) and written by the offsets agree.
  const double cleared = std::abs(rotation) < 1e9 ? std::round(rotation * 1e6) / 1e6 : rotation;
  double deg = std::fmod(std::round(cleared), 360.0);
  if (deg < 0) deg += 360.0;
  return part_id + "_" + std::to_string(static_cast<int>(deg) % 360);
}

CompositionReport create_nested_pdf(const CompositionParams& p) {
  const double sheet_w_pt = p.sheet_w_mm * kPointsPerMm;
  const double sheet_h_pt = p.sheet_h_mm * kPointsPerMm;
  check_page_size(sheet_w_pt, sheet_h_pt);
  CompositionReport report;
  const Geometry g = sheet_geometry(p);

  // The sources stay open until the sheet is written (their streams are
  // copied then), each file opened once however often it is placed.
  pdf::SourceDocuments sources;
  std::shared_ptr<QPDF> doc = pdf::new_document();
  const QPDFObjectHandle page = add_sheet_page(*doc, sheet_w_pt, sheet_h_pt);
  SheetDocument sheet(*doc);
  PartPlacer placed(p, g, sheet_h_pt, sources, sheet, page);
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    check_interrupt();
    placed.place(i, report);
  }

  const std::vector<MarkRegion> marks = draw_marks(*doc, page, p);
  note_parts_under_marks(p, marks, placed, report);
  note_parts_off_sheet(p, placed, sheet_w_pt, sheet_h_pt, report);
  // A part off its nested outline fails the sheet before anything is written.
  measure_placements(p, placed, report);
  if (!report.off_outline.empty()) {
    log_diagnostic("[creating_nest_pdf] 칼선이 배치 외곽선에서 벗어난 부품이 있어 아무것도 쓰지 않음: 이전 출력 유지");
    report.written = false;
    return report;
  }

  // On a sheet otherwise as nested, a mark off the page (or past its middle)
  // is refused before anything is written.
  if (report.complete()) {
    check_marks_on_page(marks, sheet_w_pt, sheet_h_pt, p.mark_type == "L" ? "mark_l_margin" : "mark_margin",
                        p.mark_type == "L" ? p.mark_l_margin : p.mark_margin);
  }
  const bool finishing = p.finishing();
  if (finishing && !report.complete()) {
    // A finished set is the sheet the host nested or nothing: the earlier
    // run's print PDF, cut PDF, preview and summary stay as they are.
    log_diagnostic("[finalize] 불완전한 시트라 마무리하지 않음: 이전 출력 유지");
    report.written = false;
    return report;
  }
  if (finishing) {
    finish_sheet(sources, doc, p);
  } else {
    save_plain_sheet(sources, *doc, p);
  }
  log_diagnostic("[creating_nest_pdf] 출력: " + p.out_pdf_path.string());
  return report;
}

}  // namespace quorvane::creating_nest_pdf
