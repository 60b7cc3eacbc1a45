/*
 * Builds a one-page cut PDF from placed cut forms. build_cut_pdf hands each item's form and matrix
 * to collect_cut_paths, which walks the content, follows nested forms and writes every point in
 * page coordinates, so the collected paths need no matrix of their own. All items share one parse
 * cache, one work budget and one set of skip counts. The paths are then stroked in a single RGB
 * colour on the cut layer, and register marks may follow on a layer of their own.
 */
#include "quorvane_tool/production/finishing/cut_pdf.hpp"
#include "quorvane_tool/production/finishing/print_page_build.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/page_size.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/production/finishing/paint_ops.hpp"
#include "quorvane_tool/production/finishing/print_marks.hpp"

namespace quorvane::production::finishing {

namespace {

// The item's own form is depth 0, so forms are walked down to depth 8. The limit also ends the
// recursion when a form draws itself.
constexpr int kMaxFormDepth = 8;
// Each visit may keep a path operator in memory: a smaller budget than a
// walk that only looks.
constexpr std::size_t kCollectBudget = std::size_t{8'000'000};

// A stroke width has no direction, so an uneven scale is averaged by area: 2 by 8 gives 4.
// Mirroring makes the determinant negative, hence fabs. A collapsed matrix counts as 1, since a
// width of 0 would mean the thinnest line the device can draw.
double line_width_scale(const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  const double s = std::sqrt(std::fabs(det));
  return s == 0.0 ? 1.0 : s;
}

std::string point_text(const Matrix& m, double x, double y) {
  const geometry::Point p = geometry::apply(m, geometry::Point{x, y});
  return format_trimmed4(p.x) + " " + format_trimmed4(p.y);
}

void count(SkipCounts& skipped, const char* key) {
  skipped[key] = skipped.contains(key) ? skipped[key].get<long long>() + 1 : 1;
}

QPDFObjectHandle real_array(const std::vector<double>& values) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (double v : values) a.appendItem(pdf::real_kept(v));
  return a;
}


}  // namespace

// ---------------------------------------------------------------- cut paths

void collect_cut_paths(QPDFObjectHandle form, const Matrix& start, std::vector<CutPath>& sink, SkipCounts& skipped,
                       int depth, double width, ParsedForms* parsed, WorkBudget* budget) {
  // Filled only when the caller passes no budget. It lives in this frame, so the nested calls that
  // receive its address can spend from it too.
  std::optional<WorkBudget> own;
  if (!budget) budget = &own.emplace(pdf::cut_walk_budget(kCollectBudget));
  QPDFObjectHandle res = form.getDict().getKey("/Resources");
  QPDFObjectHandle xobjs = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle::newNull();
  Matrix ctm = start;
  double w = width;
  std::vector<std::pair<Matrix, double>> stack;
  // Path, matrix, width and stack belong to this call. A nested form therefore cannot pop its
  // parent's state or continue its parent's path.
  std::vector<std::string> cur;
  ParsedForms local;
  if (!parsed) parsed = &local;
  // A form placed many times is parsed once. The recursion below adds to this map while the loop
  // still reads found->second, so ParsedForms must be a container whose elements stay in place on
  // insertion.
  auto found = parsed->find(form.getObjGen());
  if (found == parsed->end()) {
    found = parsed->emplace(form.getObjGen(), pdf::content_instructions(form, pdf::ParseErrors::kThrow)).first;
  }
  // Charged on a cache hit as well, because each placement stores its paths again. The extra 1
  // makes empty forms cost something.
  budget->spend(found->second.size() + 1);
  for (pdf::Instruction& ins : found->second) {
    const std::string& op = ins.op;
    auto& ops = ins.operands;
    if (op == "q") {
      stack.emplace_back(ctm, w);
    } else if (op == "Q") {
      // A Q without its q is ignored and leaves the current state alone.
      if (!stack.empty()) {
        std::tie(ctm, w) = stack.back();
        stack.pop_back();
      }
    } else if (op == "cm") {
      if (ops.size() == 6) {
        // The new matrix applies before the existing one. With a scale of 2 in force, a cm that
        // shifts by 10 moves the origin to 10 and then to 20.
        ctm = pdf::matrix_value(ops).then(ctm);
      }
    } else if (op == "w") {
      if (!ops.empty()) w = pdf::number_value(ops[0]);
    } else if (op == "m" || op == "l") {
      if (ops.size() < 2) throw ValueError(op + " needs two operands");
      // Points are transformed as they are read, because a later cm must not move the ones already
      // placed.
      cur.push_back(point_text(ctm, pdf::number_value(ops[0]), pdf::number_value(ops[1])) + " " + op);
    } else if (op == "c" || op == "v" || op == "y") {
      if (ops.size() % 2 != 0) throw ValueError(op + " with an odd number of operands");
      std::string item;
      // Takes three pairs for c and two for v and y. The operator itself can stay, since the
      // current point that v relies on is in page coordinates too.
      for (std::size_t k = 0; k < ops.size(); k += 2) item += point_text(ctm, pdf::number_value(ops[k]), pdf::number_value(ops[k + 1])) + " ";
      cur.push_back(item + op);
    } else if (op == "re") {
      if (ops.size() != 4) throw ValueError("re needs four operands");
      const double x = pdf::number_value(ops[0]), y = pdf::number_value(ops[1]), rw = pdf::number_value(ops[2]), rh = pdf::number_value(ops[3]);
      // re can only describe an upright rectangle, so the corners are written out to survive
      // rotation and skew. 0 0 10 5 re becomes 0 0 m, 10 0 l, 10 5 l, 0 5 l and h.
      cur.push_back(point_text(ctm, x, y) + " m");
      cur.push_back(point_text(ctm, x + rw, y) + " l");
      cur.push_back(point_text(ctm, x + rw, y + rh) + " l");
      cur.push_back(point_text(ctm, x, y + rh) + " l");
      cur.emplace_back("h");
    } else if (op == "h") {
      cur.emplace_back("h");
    } else if (op == "n") {
      // A path ended by n paints nothing, so one used only for clipping does not become a cut.
      cur.clear();
    } else if (kPaint.count(op)) {
      if (!cur.empty()) {
        // Filled paths are kept too, marked as not stroked. The width is scaled by the matrix in
        // force at painting: 0.5 under a uniform scale of 2 is stored as 1.
        sink.push_back({std::move(cur), kClosingPaint.count(op) > 0, kStrokePaint.count(op) > 0, w * line_width_scale(ctm)});
        cur = {};
      }
    } else if (ins.is_inline_image() || op == "BI") {
      count(skipped, "inline_image");
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      // Text is not turned into outlines. It is only counted, like inline images and shadings, and
      // the totals reach the caller through the summary.
      count(skipped, "text");
    } else if (op == "sh") {
      count(skipped, "shading");
    } else if (op == "Do" && xobjs.isDictionary()) {
      if (ops.empty()) throw ValueError("Do without an operand");
      QPDFObjectHandle child = xobjs.getKey(pdf::object_text(ops[0]));
      if (child.isStream() && pdf::object_text(child.getDict().getKey("/Subtype")) == "/Form" && depth < kMaxFormDepth) {
        Matrix m = geometry::kIdentity;
        QPDFObjectHandle mat = child.getDict().getKey("/Matrix");
        if (mat.isArray()) {
          if (mat.getArrayNItems() != 6) throw ValueError("/Matrix must hold six numbers");
          m = pdf::matrix_value(mat.getArrayAsVector());
        }
        // The form's own matrix applies first, then the matrix at the place of the Do. The child
        // inherits the current width, and its changes to matrix and width end with the call.
        collect_cut_paths(child, m.then(ctm), sink, skipped, depth + 1, w, parsed, budget);
      } else if (child.isStream()) {
        count(skipped, "image");
      }
    }
  }
}

// ---------------------------------------------------------------- cut PDF

std::pair<std::shared_ptr<QPDF>, Json> build_cut_pdf(const std::vector<CutItem>& cut_items,
                                                    const std::optional<std::string>& marks,
                                                    const std::vector<double>& media_box,
                                                    const std::vector<double>& trim_box, const FinalizeOptions& opts) {
  if (media_box.size() < 4) throw ValueError("MediaBox needs four numbers");
  // The box need not start at zero, so the size comes from the differences of its corners.
  const double pw = media_box[2] - media_box[0];
  const double ph = media_box[3] - media_box[1];
  check_page_size(pw, ph);
  std::shared_ptr<QPDF> doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/MediaBox", real_array(media_box));
  page.replaceKey("/TrimBox", real_array(trim_box));
  QPDFObjectHandle srgb = pdf::icc_colorspace(*doc, pdf::check_srgb_profile(opts.srgb_profile_path), 3);

  std::vector<CutPath> paths;
  SkipCounts skipped = Json::object();
  ParsedForms parsed;
  WorkBudget budget = pdf::cut_walk_budget(kCollectBudget);
  // The walk starts with a width of 1.0, the PDF default for content that never sets w.
  for (const CutItem& item : cut_items) collect_cut_paths(item.second, item.first, paths, skipped, 0, 1.0, &parsed, &budget);

  const double r = opts.cut_rgb[0] / 255.0, g = opts.cut_rgb[1] / 255.0, b = opts.cut_rgb[2] / 255.0;
  const std::optional<double> fixed_w = opts.cut_width_pt();
  const double hairline_pt = HAIRLINE_MM * kPointsPerMm;
  std::vector<std::string> lines{"/OC /QVOCcut BDC", "q", "/QVsRGB CS",
                                 format_trimmed4(r) + " " + format_trimmed4(g) + " " + format_trimmed4(b) + " SCN"};
  // A fixed width is set once and stays in force for all paths. Otherwise every path sets its own,
  // because w would carry over from the path before.
  if (fixed_w) lines.push_back(format_fixed(*fixed_w, 6) + " w");
  long long fill_only = 0;
  for (const CutPath& p : paths) {
    if (!p.stroked) ++fill_only;
    // A filled shape has no stroke width to keep, so its outline gets the hairline.
    if (!fixed_w) lines.push_back(format_fixed(p.stroked ? p.width_pt : hairline_pt, 6) + " w");
    lines.insert(lines.end(), p.ops.begin(), p.ops.end());
    // The original paint operator is replaced by S, which does not close, so an implied closing
    // must be written out. A path from re already ends in h. back() relies on collect_cut_paths
    // storing only paths that are not empty.
    if (p.close && p.ops.back() != "h") lines.emplace_back("h");
    lines.emplace_back("S");
  }
  lines.emplace_back("Q");
  lines.emplace_back("EMC");

  QPDFObjectHandle cut_group = pdf::make_ocg(*doc, opts.cut_layer);
  std::vector<QPDFObjectHandle> groups{cut_group};
  QPDFObjectHandle props = QPDFObjectHandle::newDictionary();
  props.replaceKey("/QVOCcut", cut_group);

  Json summary = Json::object();
  summary["cut_paths"] = paths.size();
  summary["fill_only_as_outline"] = fill_only;
  summary["skipped"] = skipped;
  summary["cut_rgb"] = Json::array({opts.cut_rgb[0], opts.cut_rgb[1], opts.cut_rgb[2]});
  summary["width"] = fixed_w ? opts.cut_width_mode + " " + format_fixed(*fixed_w / kPointsPerMm, 4) + "mm"
                             : opts.cut_width_mode;

  std::string marks_note;
  // The order decides which reason is reported: no marks supplied, marks switched off, then a cut
  // colour equal to the marks' black. In that last case the laser could not tell marks from cuts,
  // so the marks are left out and a log entry is written.
  if (!marks || marks->empty()) {
    marks_note = "없음";
  } else if (!opts.cut_pdf_marks) {
    marks_note = "끔 (cutPdfRegisterMarks=false)";
  } else if (opts.cut_rgb == std::array<int, 3>{0, 0, 0}) {
    marks_note = "생략 — cutRgb 가 돔보 색(0,0,0)과 같아 레이저가 돔보를 자를 수 있음";
    log_parts({"칼선 PDF 돔보 생략:", marks_note});
  } else {
    marks_note = "RGB 0,0,0 (인쇄 PDF 와 같은 좌표)";
    QPDFObjectHandle reg = pdf::make_ocg(*doc, REGISTER_MARK_LAYER);
    // The register group goes first in the group list although its content is drawn after the cut.
    groups.insert(groups.begin(), reg);
    props.replaceKey("/QVOCreg", reg);
    std::vector<pdf::Instruction> kept;
    // Operators outside the two sets are dropped, so the marks are filled with the 0 0 0 set
    // below. Their coordinates have to be page coordinates already, as a matrix change would not
    // be carried over.
    for (pdf::Instruction& ins : pdf::parse_content(*marks)) {
      if (kPathConstruct.count(ins.op) || kPaint.count(ins.op)) kept.push_back(std::move(ins));
    }
    std::string mark_text = pdf::unparse_content(kept);
    // The lines are joined with line ends later, so a trailing one here would leave an empty line.
    if (!mark_text.empty() && mark_text.back() == '\n') mark_text.pop_back();
    for (const char* l : {"/OC /QVOCreg BDC", "q", "/QVsRGB cs", "0 0 0 scn"}) lines.emplace_back(l);
    lines.push_back(mark_text);
    lines.emplace_back("Q");
    lines.emplace_back("EMC");
  }
  summary["register_marks"] = marks_note;

  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle csd = QPDFObjectHandle::newDictionary();
  // The content names /QVsRGB, /QVOCcut and /QVOCreg resolve only through these resources, so
  // renaming one means changing it in both places.
  csd.replaceKey("/QVsRGB", srgb);
  res.replaceKey("/ColorSpace", csd);
  res.replaceKey("/Properties", props);
  page.replaceKey("/Resources", res);
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) content += (i ? "\n" : "") + lines[i];
  content += "\n";
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(doc.get(), content));
  doc->addPage(page, false);

  doc->getRoot().replaceKey("/OCProperties", finished_oc_properties(groups, false));
  QPDFObjectHandle info = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
  info.replaceKey("/Title", pdf::text("Quorvane cut (laser)"));
  info.replaceKey("/Creator", pdf::text("Quorvane Bridge"));
  doc->getTrailer().replaceKey("/Info", info);
  return {doc, summary};
}

}  // namespace quorvane::production::finishing
