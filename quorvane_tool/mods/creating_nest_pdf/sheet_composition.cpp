// The nested sheet composition: the run's paths and sheet size, the offsets,
// the loop over the placed parts, the marks and the save (plain or finished).
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <set>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/nest_source.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_tree.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/anchor_correction.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/creating_nest_pdf.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/cutline_boxes.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/finishing_steps.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/part_source.hpp"
#include "quorvane_tool/mods/creating_nest_pdf/registration_marks.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/page_frame.hpp"
#include "quorvane_tool/pdf/source_documents.hpp"
#include "quorvane_tool/production/finishing/cut_pdf.hpp"

namespace quorvane::creating_nest_pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "quorvane_tool.mods.creating_nest_pdf";

std::string fx(double v, int decimals) { return format_fixed(v, decimals); }

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

void remove_if_present(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Adds one offset entry under its key; ValueError for an entry that is no
// object or whose rotation is no number.
void add_offset(Json& map, const Json& entry) {
  if (!entry.is_object()) throw TypeError("offset entry is not an object: " + text_form(entry));
  const Json id = entry.value("polygon_id", Json(""));
  // Degrees, and points on a sheet of at most 14400 points.
  const double rotate = to_number_in(entry.value("rotate", Json(0)), "offsets rotate", -360.0, 360.0);
  to_number_in(entry.value("x", Json(0.0)), "offsets x", -14400.0, 14400.0);
  to_number_in(entry.value("y", Json(0.0)), "offsets y", -14400.0, 14400.0);
  map[offset_key(nesting::part_source_id(id.is_string() ? id.get<std::string>() : text_form(id)),
                 rotate)] = entry;
}

struct SheetSize {
  double w_mm = 0, h_mm = 0;
};

std::optional<SheetSize> sheet_size(const fs::path& svg, double ratio, double padding) {
  try {
    const ViewBox vb = parse_viewbox(svg);
    if (!(ratio != 0)) throw ValueError("float division by zero");
    const double cw = vb.width / ratio, ch = vb.height / ratio;
    const double cw_mm = cw / kPointsPerMm, ch_mm = ch / kPointsPerMm;
    SheetSize s{cw_mm + 2 * padding, ch_mm + 2 * padding};
    log_diagnostic("[Auto-Size] SVG ViewBox (pt): " + fx(vb.width, 2) + " x " + fx(vb.height, 2));
    log_diagnostic("[Auto-Size] Content (pt): " + fx(cw, 2) + " x " + fx(ch, 2) +
         " (ratio=" + format_float(ratio) + ")");
    log_diagnostic("[Auto-Size] Content (mm): " + fx(cw_mm, 2) + " x " + fx(ch_mm, 2));
    log_diagnostic("[Auto-Size] Padding: " + format_float(padding) + "mm * 2");
    log_diagnostic("[Auto-Size] Calculated Sheet: " + fx(s.w_mm, 2) + " x " + fx(s.h_mm, 2) + " mm");
    return s;
  } catch (const NotFiniteError&) {
    throw;  // the host is told why
  } catch (const std::exception& e) {
    log_diagnostic(std::string("[Auto-Size] Failed to calculate size from SVG: ") + e.what());
    return std::nullopt;
  }
}

QPDFObjectHandle first_page_of(QPDF& doc, const fs::path& path) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc).getAllPages();
  if (pages.empty()) throw ValueError("source PDF has no page: " + path.string());
  return pages.front().getObjectHandle();
}

// The target point of a part, in points from the sheet's top-left corner.
struct Geometry {
  double sx_mm_per_svg = 0, sy_mm_per_svg = 0, padding = 0;
};

std::pair<double, double> target_point(const NestPart& part, std::size_t i,
                                       const std::string& src_id, const Geometry& g) {
  const double rot = part.rotation;
  const std::string n = std::to_string(i + 1);
  if (part.points.empty()) {
    log_diagnostic("[Part " + n + "] " + src_id + " (points 없음)");
    return {(part.tx * g.sx_mm_per_svg + g.padding) * kPointsPerMm,
            (part.ty * g.sx_mm_per_svg + g.padding) * kPointsPerMm};
  }
  double min_x = 0, min_y = 0;
  bool first = true;
  auto grow = [&](double x, double y) {
    if (first || x < min_x) min_x = x;
    if (first || y < min_y) min_y = y;
    first = false;
  };
  if (part.pre_transformed) {
    for (const Point& p : part.points) grow(p.x, p.y);
    log_diagnostic("[Part " + n + "] " + src_id + " (pre_transformed)");
    log_diagnostic("  rotation=" + fx(rot, 2) + "°");
  } else {
    const double a = rot * (M_PI / 180.0);
    const double c = std::cos(a), s = std::sin(a);
    for (const Point& p : part.points)
      grow(p.x * c - p.y * s + part.tx, p.x * s + p.y * c + part.ty);
    log_diagnostic("[Part " + n + "] " + src_id);
    log_diagnostic("  transform: translate(" + fx(part.tx, 2) + ", " + fx(part.ty, 2) + ") rotate(" +
         fx(rot, 2) + "°)");
  }
  log_diagnostic("  전역 bbox 좌상단 (SVG): (" + fx(min_x, 6) + ", " + fx(min_y, 6) + ")");
  log_diagnostic("  보드 기준 (축소): (" + fx(min_x, 6) + ", " + fx(min_y, 6) + ")");
  const double x_mm = min_x * g.sx_mm_per_svg, y_mm = min_y * g.sy_mm_per_svg;
  log_diagnostic("  mm: (" + fx(x_mm, 6) + ", " + fx(y_mm, 6) + ")");
  const double x_pt = (x_mm + g.padding) * kPointsPerMm, y_pt = (y_mm + g.padding) * kPointsPerMm;
  log_diagnostic("  pt(calc): (" + fx(x_pt, 6) + ", " + fx(y_pt, 6) + ")");
  return {x_pt, y_pt};
}

// The part's outline where the nesting put it, in points from the sheet's
// top-left corner: the nested points, or for a part without them its page
// box turned at the target point.
std::vector<Point> placed_outline(const NestPart& part, const Geometry& g, double x_pt, double y_pt,
                                  QPDFObjectHandle src_page) {
  std::vector<Point> out;
  auto to_pt = [&](double x, double y) {
    return Point{(x * g.sx_mm_per_svg + g.padding) * kPointsPerMm,
                 (y * g.sy_mm_per_svg + g.padding) * kPointsPerMm};
  };
  if (!part.points.empty()) {
    const double a = part.pre_transformed ? 0.0 : part.rotation * (M_PI / 180.0);
    const double c = std::cos(a), s = std::sin(a);
    for (const Point& p : part.points) {
      if (part.pre_transformed) {
        out.push_back(to_pt(p.x, p.y));
      } else {
        out.push_back(to_pt(p.x * c - p.y * s + part.tx, p.x * s + p.y * c + part.ty));
      }
    }
    return out;
  }
  std::optional<pdf::PlacedBox> box;
  try {
    box = pdf::placed_box(src_page);
  } catch (const std::exception&) {
    return out;
  }
  if (!box) return out;
  const double a = part.rotation * (M_PI / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  const double w = box->width(), h = box->height();
  std::vector<Point> turned;
  double min_x = 0, min_y = 0;
  for (const Point& p : {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}}) {
    turned.push_back({p.x * c - p.y * s, p.x * s + p.y * c});
    min_x = std::min(min_x, turned.back().x);
    min_y = std::min(min_y, turned.back().y);
  }
  for (const Point& p : turned) out.push_back({p.x - min_x + x_pt, p.y - min_y + y_pt});
  return out;
}

std::string text3(double v) { return std::isnan(v) ? "nan" : fx(v, 3); }

// Moves a pre-transformed part so that its cut line, not its page box, lands
// on the target point.
//
// The turned outline's own extent decides where it starts (the nesting put
// that extent's corner on the point); its box's corners would reach further
// at turns other than quarter turns.
void anchor_at_cutline(double& x_pt, double& y_pt, QPDFObjectHandle src_page, const PartSource& src,
                       double rot, CutlineMetaCache& meta_cache,
                       OutlinePointsCache& outline_cache) {
  const std::optional<CutlineMeta> meta = load_cutline_bbox_pt(src.pdf, src.job_id, &meta_cache);
  double ddx = 0, ddy = 0;
  const std::string to = ") pt; pt ";
  auto moved = [&]() {
    return "(" + fx(x_pt, 4) + "," + fx(y_pt, 4) + ") → (" + fx(x_pt - ddx, 4) + "," +
           fx(y_pt - ddy, 4) + ")";
  };
  if (!meta) {
    log_diagnostic("  [CutlineAnchor] contentBBox 없음 → 보정 없음 (페이지 좌상단 = 칼선 좌상단 가정)");
    return;
  }
  if (!anchor_meta_matches_page(src_page, *meta)) {
    double pw = NAN, ph = NAN;
    QPDFObjectHandle mb = src_page.getKey("/MediaBox");
    if (mb.isArray() && mb.getArrayNItems() >= 4) {
      const auto n = [&](int i) { return pdf::pdf_number(mb.getArrayItem(i)).value_or(NAN); };
      pw = n(2) - n(0);
      ph = n(3) - n(1);
    }
    const std::string sizes = "(" + text3(meta->meta_page_w) + "x" + text3(meta->meta_page_h) +
                              ") ≠ 배치 페이지(" + text3(pw) + "x" + text3(ph) + ")";
    const std::optional<std::vector<Point>> outline =
        load_nest_outline_points_pt(src.pdf, src.job_id, &outline_cache);
    const std::optional<InsetDelta> inset =
        sticker_inset_delta_pt(src_page, *meta, rot, outline ? &*outline : nullptr);
    if (!inset) {
      log_diagnostic("  [CutlineAnchor] SKIP: SVG 메타 페이지" + sizes +
           " → 다른 페이지의 메타데이터, '칼선 bbox + 사방 여백' 꼴도 아니라 보정 생략");
      return;
    }
    ddx = inset->ddx;
    ddy = inset->ddy;
    log_diagnostic("  [CutlineAnchor] 메타 페이지" + sizes + " → 칼선 bbox " + text3(meta->box.width()) +
         "x" + text3(meta->box.height()) + " + 사방 여백 " + text3(inset->margin) +
         "pt 로 판정, rot=" + fx(rot, 0) + " → delta=(" + fx(ddx, 4) + "," + fx(ddy, 4) + to +
         moved());
  } else {
    const std::optional<std::vector<Point>> outline =
        load_nest_outline_points_pt(src.pdf, src.job_id, &outline_cache);
    const Box cut = outline ? box_of(*outline) : meta->box;
    const Delta d = outline ? outline_anchor_delta_pt(src_page, *outline, rot)
                            : cutline_anchor_delta_pt(src_page, cut, rot);
    ddx = d.dx;
    ddy = d.dy;
    if (std::abs(ddx) > 1e-06 || std::abs(ddy) > 1e-06) {
      log_diagnostic("  [CutlineAnchor] " + std::string(outline ? "nest-outline" : "contentBBox") +
           " bbox pt=(" + fx(cut.min_x, 3) + "," + fx(cut.min_y, 3) + ")-(" + fx(cut.max_x, 3) +
           "," + fx(cut.max_y, 3) + ") rot=" + fx(rot, 0) + " → delta=(" + fx(ddx, 4) + "," +
           fx(ddy, 4) + to + moved());
    }
  }
  if (std::abs(ddx) > 1e-06 || std::abs(ddy) > 1e-06) {
    x_pt -= ddx;
    y_pt -= ddy;
  }
}

// The process's finishing steps: the library's unless a test put others.
FinishingSteps& finishing_steps() {
  static FinishingSteps steps = library_finishing_steps();
  return steps;
}

// The finishing step: the open sheet is handed to it (the sources stay
// open, since the print PDF is written from them); it writes the print PDF,
// the cut PDF and the preview and answers its report.
void finish_sheet(pdf::SourceDocuments& sources, const std::shared_ptr<QPDF>& doc,
                  const CompositionParams& p) {
  const fs::path dir = p.out_pdf_path.parent_path();
  const fs::path layers_json = dir / kNestedLayersJson;
  const fs::path cut_pdf = dir / kNestedCutPdf;
  const FinishingSteps& steps = finishing_steps();

  // The finishing writes its three files under temporary names and leaves
  // them staged; they are renamed, with the summary, only when the whole run
  // succeeded, so a failing run leaves the outputs of an earlier one whole;
  // nothing is deleted here.
  fs::create_directories(dir);
  const std::vector<QPDFObjectHandle> pages = doc->getAllPages();
  if (pages.empty()) throw ValueError("no page 0");
  const Json report = steps.save_staged(*doc, pages.front(), p.finalize, p.out_pdf_path, cut_pdf);
  const Json token = report.is_object() ? report.value("commit_token", Json()) : Json();
  // Dropped unless committed below: a failure from here on keeps the earlier set.
  struct StagedSet {
    const FinishingSteps& steps;
    const Json& token;
    bool committed = false;
    ~StagedSet() {
      if (committed || !token.is_string()) return;
      try {
        steps.discard(token.get<std::string>());
      } catch (const std::exception&) {
      }
    }
  } staged{steps, token};
  sources.close();
  if (!report.is_object()) throw RuntimeError("save_qv_outputs gave no report");

  auto member = [&](const char* key) { return report.value(key, Json()); };
  log_diagnostic("[finalize] 출력 인텐트: " + text_form(member("output_intent")) +
       " / sRGB: " + text_form(member("srgb_profile")));
  Json cut_summary = member("cut_pdf");
  if (cut_summary.is_object()) cut_summary.erase("summary");
  log_diagnostic("[finalize] 인쇄 레이어=" + text_form(member("display_order")) +
       " 배정=" + text_form(member("assign")) + " DefaultRGB=" + text_form(member("default_rgb")) +
       " 칼선PDF=" + text_form(cut_summary));
  log_diagnostic("[finalize] 인쇄 PDF 미사용 리소스 정리: " + text_form(member("pruned")));
  const Json pdfx4 = member("pdfx4_issues").is_array() ? member("pdfx4_issues") : Json::array();
  const Json seps =
      member("print_cut_separations").is_array() ? member("print_cut_separations") : Json::array();
  const Json cut_issues =
      member("cut_pdf_issues").is_array() ? member("cut_pdf_issues") : Json::array();
  if (!pdfx4.empty()) {
    log_diagnostic("[finalize] PDF/X-4 구조 점검 " + std::to_string(pdfx4.size()) +
         "건: " + text_form(pdfx4));
  }
  if (!seps.empty()) {
    Json first = Json::array();
    for (std::size_t i = 0; i < seps.size() && i < 10; ++i) first.push_back(seps[i]);
    log_diagnostic("[finalize] 인쇄 PDF 에 칼선 별색 남음 " + std::to_string(seps.size()) +
         "건: " + text_form(first));
  }
  if (!cut_issues.empty()) {
    log_diagnostic("[finalize] 칼선 PDF 점검 " + std::to_string(cut_issues.size()) +
         "건: " + text_form(cut_issues));
  }

  Json summary = Json::object();
  summary["version"] = 2;
  summary["cut_mode"] = "qv";
  Json layers = Json::array();
  for (const Json& pair :
       member("display_order").is_array() ? member("display_order") : Json::array()) {
    if (pair.is_array() && !pair.empty()) layers.push_back(pair[0]);
  }
  summary["layers"] = layers;
  summary["cut_pdf"] = cut_pdf.filename().string();
  summary["pdfx4_issues"] = pdfx4;
  summary["print_cut_separations"] = seps;
  summary["cut_pdf_issues"] = cut_issues;
  summary["output_intent"] = member("output_intent");
  const Json preview = member("cut_preview");
  summary["cut_preview"] =
      preview.is_object() && preview.contains("path") && preview["path"].is_string()
          ? Json(fs::path(preview["path"].get<std::string>()).filename().string())
          : Json();
  // Renamed last: the set is whole when each of its files carries this id.
  if (report.contains("run_id")) summary["run_id"] = report["run_id"];
  StagedFile summary_file(layers_json);
  summary_file.write(to_json(summary, JsonStyle{false, -1}));
  summary_file.finish();
  if (token.is_string()) {
    steps.commit(token.get<std::string>());
  }
  staged.committed = true;
  summary_file.commit();
}

// The extent of a placed outline, in points from the sheet's top-left.
Box extent_of(const std::vector<Point>& ring) {
  Box b{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
  for (const Point& p : ring) b = b.grown(p);
  return b;
}

// The reason a finishing run does not start: checked before anything is
// composed, so a setting that cannot be used fails the request at once.
void check_finishing_settings(const Json& finalize) { finishing_steps().check_settings(finalize); }

// A failing request's answer line: success false and the reason.
void answer_failure(const std::string& error) {
  Json line = Json::object();
  line["success"] = false;
  line["error"] = error;
  write_result(line);
}

}  // namespace

FinishingSteps library_finishing_steps() {
  FinishingSteps steps;
  steps.check_settings = [](const Json& settings) {
    finalize_nest_pdf::check_usable_settings(finalize_nest_pdf::FinalizeOptions::from_settings(settings), true);
  };
  steps.save_staged = [](QPDF& pdf, QPDFObjectHandle page, const Json& settings, const fs::path& print_path,
                         const fs::path& cut_path) {
    return finalize_nest_pdf::save_qv_outputs(pdf, page, finalize_nest_pdf::FinalizeOptions::from_settings(settings),
                                              print_path, cut_path, "Quorvane nesting", true);
  };
  steps.commit = [](const std::string& token) { finalize_nest_pdf::commit_finished_set(token); };
  steps.discard = [](const std::string& token) { finalize_nest_pdf::discard_finished_set(token); };
  return steps;
}

ScopedFinishingSteps::ScopedFinishingSteps(FinishingSteps steps) : previous_(std::move(finishing_steps())) {
  finishing_steps() = std::move(steps);
}

ScopedFinishingSteps::~ScopedFinishingSteps() { finishing_steps() = std::move(previous_); }

std::optional<std::string> placing_fault(const Affine& m) {
  const double sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
  const double det = m.a * m.d - m.b * m.c;
  const bool unit = std::abs(sx - 1) <= kTurnTol && std::abs(sy - 1) <= kTurnTol;
  const bool square = std::abs(m.a * m.c + m.b * m.d) <= kTurnTol;
  if (unit && square && det > 0) return std::nullopt;
  const std::string why = det < 0 ? "a mirror" : (!square ? "a skew" : "a scale");
  return why + " (x " + format_trimmed6(sx) + ", y " + format_trimmed6(sy) + ")";
}

std::string offset_key(const std::string& part_id, double rotation) {
  if (!std::isfinite(rotation)) throw ValueError("rotation is not a finite number");
  double deg = std::fmod(std::round(rotation), 360.0);
  if (deg < 0) deg += 360.0;
  return part_id + "_" + std::to_string(static_cast<int>(deg) % 360);
}

std::pair<std::optional<fs::path>, fs::path> guess_paths(const std::string& process_id,
                                                          const fs::path& hotfolder) {
  const fs::path run = hot_folder::nesting_dir(hotfolder, process_id, "process_id");
  const fs::path svg = run / kNestedResultSvg;
  return {regular_file(svg) ? std::optional<fs::path>(svg) : std::nullopt, run / kNestedPdf};
}

CompositionReport create_nested_pdf(const CompositionParams& p) {
  const double sheet_w_pt = p.sheet_w_mm * kPointsPerMm;
  const double sheet_h_pt = p.sheet_h_mm * kPointsPerMm;
  // Readers refuse a page outside these limits; the finishing step does too.
  auto in_limits = [](double v) { return v >= kMinPagePt && v <= kMaxPagePt; };
  if (!in_limits(sheet_w_pt) || !in_limits(sheet_h_pt)) {
    throw ValueError("page size outside 3..14400 points: " + format_float(sheet_w_pt) + " x " +
                     format_float(sheet_h_pt));
  }
  CompositionReport report;
  std::vector<std::pair<std::size_t, std::vector<Point>>> outlines;  // placed parts
  const fs::path hot_root = p.hotfolder;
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

  // The sources stay open until the sheet is written (their streams are
  // copied then), each file opened once however often it is placed.
  pdf::SourceDocuments sources;
  std::shared_ptr<QPDF> doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                   QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                   QPDFObjectHandle::newReal(sheet_w_pt, 6, true),
                                   QPDFObjectHandle::newReal(sheet_h_pt, 6, true)}));
  QPDFPageDocumentHelper(*doc).addPage(QPDFPageObjectHelper(page), false);
  page = QPDFPageDocumentHelper(*doc).getAllPages().at(0).getObjectHandle();
  log_diagnostic("Contents type before: none");
  SheetDocument sheet(*doc);

  nesting::CopyOrigins copies;
  try {
    copies = nesting::CopyOrigins::read(p.svg_path.parent_path() / kQuantityInfoJson);
  } catch (const std::exception& e) {
    log_diagnostic(std::string("[creating_nest_pdf] warning: quantity_info.json 읽기 실패: ") + e.what());
  }
  std::set<std::string> ocg_copied_sources;
  CutlineMetaCache meta_cache;
  OutlinePointsCache outline_cache;
  const bool finishing = p.finishing();
  const bool have_offsets = p.offsets.is_object() && !p.offsets.empty();

  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    check_interrupt();
    const NestPart& part = p.parts[i];
    const PartSource src = resolve_part_source(part.src_path, hot_root, copies);
    if (!src.found) {
      log_diagnostic("[creating_nest_pdf] warning: not found part pdf: " + src.pdf.string());
      report.left_off.push_back({i, part.src_path, "source PDF not found: " + src.pdf.string()});
      continue;
    }
    auto [x_pt, y_pt] = target_point(part, i, src.id, g);
    log_diagnostic("  pt: (" + fx(x_pt, 6) + ", " + fx(y_pt, 6) + ")");
    log_diagnostic("  (" + format_float(kBinJsonPointsPerMm) + " pt/mm 기준)");
    const std::string key = offset_key(src.id, part.rotation);
    if (part.pre_transformed) {
      log_diagnostic("  [Offset] SKIP (pre_transformed): x_pt=" + fx(x_pt, 4) + ", y_pt=" + fx(y_pt, 4) +
           " (_final.svg × 10 그대로 사용)");
    } else if (have_offsets && p.offsets.contains(key)) {
      const Json& off = p.offsets[key];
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

    const std::string src_path_str = src.pdf.string();
    QPDF* opened = nullptr;
    QPDFObjectHandle src_page;
    try {
      opened = &sources.open(src.pdf);
      src_page = first_page_of(*opened, src.pdf);
    } catch (const std::exception& e) {
      // One unusable source loses its part, not the sheet.
      log_diagnostic("[creating_nest_pdf] warning: cannot open part pdf: " + src_path_str + ": " + e.what());
      report.left_off.push_back(
          {i, part.src_path, std::string("source PDF cannot be opened: ") + e.what(), true});
      continue;
    }
    QPDF& part_pdf = *opened;
    log_diagnostic("[load pdf file] 출력: " + src_path_str);
    outlines.emplace_back(i, placed_outline(part, g, x_pt, y_pt, src_page));
    if (part.pre_transformed) {
      anchor_at_cutline(x_pt, y_pt, src_page, src, part.rotation, meta_cache, outline_cache);
    }
    if (ocg_copied_sources.insert(src_path_str).second) copy_ocgs_from_source(sheet, part_pdf);
    const int layers = place_part(sheet, page, part_pdf, src_page, x_pt, y_pt, part.rotation,
                                  static_cast<int>(i), src_path_str, finishing);
    if (layers > 0)
      log_diagnostic("  [OCG Wrapper] " + std::to_string(layers) + "개 레이어 → 래퍼 Form XObject로 배치");
    ++report.placed;
  }

  if (p.is_mark) {
    std::vector<MarkRegion> marks;
    if (p.mark_type == "L") {
      _add_registration_marks_L(*doc, page, p.sheet_w_mm, p.sheet_h_mm, p.mark_l_length,
                                p.mark_l_line_width, p.mark_l_margin, p.padding);
      marks = l_mark_regions(p.sheet_w_mm, p.sheet_h_mm, p.mark_l_length, p.mark_l_line_width,
                             p.mark_l_margin, p.padding);
    } else {
      add_registration_marks(*doc, page, p.sheet_w_mm, p.sheet_h_mm, p.mark_radius, p.mark_margin,
                              p.padding);
      marks = circle_mark_regions(p.sheet_w_mm, p.sheet_h_mm, p.mark_radius, p.mark_margin,
                                  p.padding);
      if (p.mark_radius2 > 0) {
        add_registration_marks(*doc, page, p.sheet_w_mm, p.sheet_h_mm, p.mark_radius2,
                                p.mark_margin, p.padding, p.mark_radius);
        for (MarkRegion& m : circle_mark_regions(p.sheet_w_mm, p.sheet_h_mm, p.mark_radius2,
                                                 p.mark_margin, p.padding, p.mark_radius)) {
          marks.push_back(std::move(m));
        }
      }
    }
    // The marks are drawn over the parts: one on a part prints over its art
    // and its cut line.
    for (const auto& [i, ring] : outlines) {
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
  for (const auto& [i, ring] : outlines) {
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
    fs::create_directories(p.out_pdf_path.parent_path());
    sources.save(*doc, p.out_pdf_path);
    // Finishing outputs of an earlier run would pass for this plain sheet's.
    const fs::path dir = p.out_pdf_path.parent_path();
    for (const char* name : kFinishingOutputs) {
      remove_if_present(dir / name);
    }
  }
  log_diagnostic("[creating_nest_pdf] 출력: " + p.out_pdf_path.string());
  return report;
}

Json incomplete_sheet_answer(const CompositionReport& report, const fs::path& out_pdf_path) {
  std::size_t failed = 0;
  Json left_off = Json::array();
  std::string names;
  for (const LeftOffPart& l : report.left_off) {
    if (l.failed) ++failed;
    left_off.push_back({{"index", l.index}, {"part", l.part}, {"reason", l.reason}});
    names += (names.empty() ? "" : ", ") + l.part;
  }
  Json under = Json::array();
  std::string marked;
  for (const MarkedPart& m : report.under_marks) {
    under.push_back({{"index", m.index}, {"part", m.part}, {"mark", m.mark}});
    marked += (marked.empty() ? "" : ", ") + m.part + " (" + m.mark + ")";
  }
  std::string error;
  if (!report.left_off.empty()) {
    error = std::to_string(report.left_off.size()) + " part(s) left off the sheet (skipped " +
            std::to_string(report.left_off.size() - failed) + ", failed " +
            std::to_string(failed) + "): " + names;
  }
  if (!report.under_marks.empty()) {
    error += (error.empty() ? "" : "; ") + std::to_string(report.under_marks.size()) +
             " part(s) under registration marks: " + marked;
  }
  Json off = Json::array();
  std::string outside;
  for (const OffSheetPart& o : report.off_sheet) {
    const Box& e = o.extent;
    off.push_back({{"index", o.index},
                   {"part", o.part},
                   {"extent", Json::array({round_half_even(e.min_x, 3), round_half_even(e.min_y, 3),
                                           round_half_even(e.max_x, 3), round_half_even(e.max_y, 3)})}});
    outside += (outside.empty() ? "" : ", ") + o.part;
  }
  if (!report.off_sheet.empty()) {
    error += (error.empty() ? "" : "; ") + std::to_string(report.off_sheet.size()) +
             " part(s) off the sheet: " + outside;
  }
  if (!report.written) error += "; the sheet was not finished and nothing was written";
  Json line = Json::object();
  line["success"] = false;
  line["files"] = report.written ? Json::array({out_pdf_path.string()}) : Json::array();
  line["placed"] = report.placed;
  line["skipped"] = report.left_off.size() - failed;
  line["failed"] = failed;
  line["error"] = error;
  line["left_off"] = left_off;
  line["under_marks"] = under;
  line["off_sheet"] = off;
  return line;
}

int process_nesting(const NestingParams& params) {
  try {
    const fs::path hot = params.hotfolder;
    auto [svg, out_pdf] = guess_paths(params.process_id, hot);
    if (!svg) {
      log_diagnostic("오류: SVG 파일을 찾지 못했습니다. (process_id=" + params.process_id + ")");
      answer_failure("nested_result.svg not found in the run folder: " +
                     out_pdf.parent_path().string());
      return 1;
    }
    if (params.finishing()) check_finishing_settings(params.finalize);
    const std::optional<SheetSize> size = sheet_size(*svg, params.ratio, params.padding);

    Json offsets = Json::object();
    const fs::path offset_json = svg->parent_path() / kOffsetJson;
    if (params.offsets_data.is_array() && !params.offsets_data.empty()) {
      for (const Json& e : params.offsets_data) add_offset(offsets, e);
      log_diagnostic("[process_nesting] Loaded " + std::to_string(offsets.size()) +
           " offsets from args (direct)");
    } else if (regular_file(offset_json)) {
      try {
        const Json data = parse_json(read_regular_file(offset_json));
        if (!data.is_array()) throw TypeError("offset.json is not a list");
        for (const Json& e : data) add_offset(offsets, e);
        log_diagnostic("[process_nesting] Loaded " + std::to_string(offsets.size()) + " offsets from " +
             offset_json.string());
      } catch (const std::exception& e) {
        log_diagnostic(std::string("[process_nesting] Failed to load offset.json: ") + e.what());
      }
    }

    log_diagnostic("\n" + std::string(60, '='));
    log_diagnostic("SVG: " + svg->string());
    log_diagnostic("pdf out: " + out_pdf.string());
    if (!size) throw ValueError("sheet size could not be computed from the SVG");
    log_diagnostic("sheet size(mm): " + format_float(size->w_mm) + " x " + format_float(size->h_mm) +
         ", ratio=" + format_float(params.ratio));
    log_diagnostic(std::string(60, '=') + "\n");

    std::vector<std::string> warnings;
    CompositionParams c;
    static_cast<SheetSettings&>(c) = params;
    c.parts = parse_svg_nesting(*svg, &warnings);
    for (const std::string& w : warnings) log_diagnostic("[creating_nest_pdf] warning: 부품 건너뜀 " + w);
    // Only a turn and a move are placed: a part nested scaled or mirrored
    // would land elsewhere than its outline, so the result is refused.
    std::string unplaceable;
    for (const NestPart& part : c.parts) {
      if (const std::optional<std::string> why = placing_fault(part.placing)) {
        unplaceable += (unplaceable.empty() ? "" : ", ") + quote_text(part.src_path) + ": " + *why;
      }
    }
    if (!unplaceable.empty()) {
      throw ValueError(
          "nested_result.svg places parts with more than a turn and a move, which cannot be "
          "placed as nested: " + unplaceable);
    }
    c.svg_path = *svg;
    c.out_pdf_path = out_pdf;
    c.sheet_w_mm = size->w_mm;
    c.sheet_h_mm = size->h_mm;
    c.hotfolder = hot;
    c.offsets = offsets;
    const CompositionReport report = create_nested_pdf(c);
    if (report.written) log_diagnostic("PYMSG " + out_pdf.string());
    if (!report.complete()) {
      const Json answer = incomplete_sheet_answer(report, out_pdf);
      log_diagnostic("경고: " + answer["error"].get<std::string>());
      write_result(answer);
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    log_diagnostic(std::string("예외: ") + e.what());
    print_stack_trace(e);
    answer_failure(e.what());
    return 1;
  }
}

namespace {

// A setting of NestingParams, also one its base class declares.
template <class B, class T, class... Read>
settings::Member<NestingParams> nest_setting(std::string_view name, T B::*m, Read... read) {
  return settings::member<NestingParams, T>(name, static_cast<T NestingParams::*>(m), read...);
}

// The entry's parameters, in order, bound to their members (read by their
// types; the initialisers are the defaults).
std::span<const settings::Member<NestingParams>> entry_settings() {
  using S = NestingParams;
  static const settings::Member<S> table[] = {
      nest_setting("process_id", &S::process_id),
      nest_setting("hotfolder", &S::hotfolder),
      nest_setting("ratio", &S::ratio),
      nest_setting("padding", &S::padding),
      nest_setting("is_mark", &S::is_mark),
      nest_setting("mark_margin", &S::mark_margin),
      nest_setting("mark_radius", &S::mark_radius),
      nest_setting("offsets_data", &S::offsets_data),
      nest_setting("mark_radius2", &S::mark_radius2),
      nest_setting("mark_type", &S::mark_type),
      nest_setting("mark_l_length", &S::mark_l_length),
      nest_setting("mark_l_line_width", &S::mark_l_line_width),
      nest_setting("mark_l_margin", &S::mark_l_margin),
      nest_setting("finalize", &S::finalize),
  };
  return table;
}

}  // namespace

// ---- The conversion type "creating_nest_pdf" ----

namespace {

using handlers::guarded;
using handlers::value_length;
using handlers::number_text;
using handlers::flag_text;

// JSON true/false as they are; any other value false only for "false", "0",
// "no" or "" (after strip and lower-casing its text form).
bool mark_switch(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  std::string t = ascii_lower(strip(text_form(v)));
  return !(t == "false" || t == "0" || t == "no" || t.empty());
}

// Mark sizes and margins in mm within their documented range ("mark_radius
// must be between 0.0 and 1000.0, not 1e+308"), so that nan, inf or 1e308
// never reach a sheet: far beyond any sheet of at most 14400 points (5080 mm).
constexpr double kMaxMarkMm = 1000.0;
double mark_size(const Json& v, std::string_view name) { return to_number_in(v, name, 0.0, kMaxMarkMm); }
double mark_offset(const Json& v, std::string_view name) { return to_number_in(v, name, -kMaxMarkMm, kMaxMarkMm); }

// A nested-sheet request that cannot run: the host reads why from the
// request's own result line. Answers the exit code 1.
int refuse_sheet(const std::string& error) {
  Json line = Json::object();
  line["success"] = false;
  line["error"] = error;
  write_result(line);
  return 1;
}

}  // namespace

std::span<const RequestSetting> request_settings() {
  using S = NestingParams;
  static const RequestSetting table[] = {
      // the setting                                                      request   entry
      {nest_setting("process_id", &S::process_id),                        "",       ""},
      {nest_setting("hotfolder", &S::hotfolder),                          "",       ""},
      {nest_setting("ratio", &S::ratio),                                  1.0,      1.0},
      {nest_setting("padding", &S::padding),                              5.0,      1.0},
      {nest_setting("is_mark", &S::is_mark, mark_switch),                 true,     true},
      {nest_setting("mark_margin", &S::mark_margin, mark_offset),         2.0,      10},
      {nest_setting("mark_radius", &S::mark_radius, mark_size),           2.5,      2.5},
      {nest_setting("mark_radius2", &S::mark_radius2, mark_size),         0,        0},
      {nest_setting("mark_type", &S::mark_type),                          "circle", "circle"},
      {nest_setting("mark_l_length", &S::mark_l_length, mark_size),       20,       20},
      {nest_setting("mark_l_line_width", &S::mark_l_line_width, mark_size), 1.0,      1.0},
      {nest_setting("mark_l_margin", &S::mark_l_margin, mark_offset),     15,       15},
      {nest_setting("offsets", &S::offsets_data),                         nullptr,  nullptr},
      {nest_setting("finalize", &S::finalize),                            nullptr,  nullptr},
  };
  return table;
}


ConvertFn creating_nest_pdf_handler(NestingStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded("[creating_nest_pdf] 오류: ", [&]() -> Json {
      log_line("[DEBUG] args = " + text_form(args));
      const NestingParams p = settings::read_request(request_settings(), args);
      // Finishing settings of another type would quietly give a plain sheet.
      if (!p.finalize.is_null() && !p.finalize.is_object()) {
        throw TypeError("finalize must be an object or null, not " + type_name_of(p.finalize));
      }

      log_line("[creating_nest_pdf] start");
      log_line("[creating_nest_pdf] mark_margin: " + number_text(p.mark_margin));
      log_line(std::string("[creating_nest_pdf] is_mark: ") + flag_text(p.is_mark));
      if (is_truthy(p.offsets_data)) {
        log_line("[creating_nest_pdf] offsets received: " + std::to_string(value_length(p.offsets_data)) +
                 " items");
      }
      if (p.process_id.empty()) {
        log_line("[creating_nest_pdf] error1 : 'process_id' need parameter.");
        return refuse_sheet("'process_id' is required");
      }
      if (p.hotfolder.empty()) {
        log_line("[creating_nest_pdf] error2 : 'hotfolder' need parameter.");
        return refuse_sheet("'hotfolder' is required");
      }
      // Written so that NaN is refused too.
      if (!(p.ratio > 0.0 && p.ratio <= 1.0)) {
        log_line("[creating_nest_pdf] error4: 유효하지 않은 비율: " + number_text(p.ratio));
        return refuse_sheet("'ratio' must lie in (0, 1], not " + number_text(p.ratio));
      }
      // The id names the nesting folder processing/nesting/<process_id>.
      require_plain_name(p.process_id, "process_id");
      return step(p);
    }, [](const std::exception& e) { refuse_sheet(e.what()); });
  };
}

void register_creating_nest_pdf(ModuleRegistry& registry) {
  Module m;
  m.name = std::string(kModule);
  m.entries.emplace("process_nesting", [](const Call& call) -> Json {
    static const Signature sig("process_nesting", settings::names(entry_settings()), 2);
    NestingParams p;
    settings::fill(entry_settings(), p, bind_call(sig, call));
    // Settings of another type would quietly give a plain sheet.
    if (!p.finalize.is_null() && !p.finalize.is_object()) {
      throw TypeError("finalize must be an object or null, not " + type_name_of(p.finalize));
    }
    return process_nesting(p);
  });
  m.conversions.emplace("creating_nest_pdf", creating_nest_pdf_handler());
  registry.add(std::move(m));
}

}  // namespace quorvane::creating_nest_pdf
