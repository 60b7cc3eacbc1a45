#include "quorvane_tool/production/finishing/cut_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/pdf/content_parser.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/layers.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/pdfx.hpp"

namespace quorvane::finalize_nest_pdf {

namespace {

const std::set<std::string> kPathConstruct{"m", "l", "c", "v", "y", "h", "re"};
const std::set<std::string> kPaint{"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"};
const std::set<std::string> kStrokePaint{"S", "s", "B", "B*", "b", "b*"};
const std::set<std::string> kClosingPaint{"s", "b", "b*", "f", "F", "f*"};
constexpr int kMaxFormDepth = 8;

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

// Values as the checks write them.
std::string float_text(double v) { return format_float(v); }

std::string list_text(const std::optional<std::vector<double>>& v, const char* open, const char* close) {
  if (!v) return "None";
  std::string out = open;
  for (std::size_t i = 0; i < v->size(); ++i) out += (i ? ", " : "") + float_text((*v)[i]);
  if (std::string(open) == "(" && v->size() == 1) out += ",";
  return out + close;
}

std::string layer_key_text(const std::optional<std::string>& layer) { return layer ? quote_text(*layer) : "None"; }

}  // namespace

// ---------------------------------------------------------------- cut paths

void collect_cut_paths(QPDFObjectHandle form, const Matrix& start, std::vector<CutPath>& sink, SkipCounts& skipped,
                       int depth, double width, ParsedForms* parsed) {
  QPDFObjectHandle res = form.getDict().getKey("/Resources");
  QPDFObjectHandle xobjs = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle::newNull();
  Matrix ctm = start;
  double w = width;
  std::vector<std::pair<Matrix, double>> stack;
  std::vector<std::string> cur;
  ParsedForms local;
  if (!parsed) parsed = &local;
  auto found = parsed->find(form.getObjGen());
  if (found == parsed->end()) {
    found = parsed->emplace(form.getObjGen(), pdf::content_instructions(form, pdf::ParseErrors::kThrow)).first;
  }
  for (pdf::Instruction& ins : found->second) {
    const std::string& op = ins.op;
    auto& ops = ins.operands;
    if (op == "q") {
      stack.emplace_back(ctm, w);
    } else if (op == "Q") {
      if (!stack.empty()) {
        std::tie(ctm, w) = stack.back();
        stack.pop_back();
      }
    } else if (op == "cm") {
      if (ops.size() == 6) {
        ctm = pdf::matrix_value(ops).then(ctm);
      }
    } else if (op == "w") {
      if (!ops.empty()) w = pdf::number_value(ops[0]);
    } else if (op == "m" || op == "l") {
      if (ops.size() < 2) throw ValueError(op + " needs two operands");
      cur.push_back(point_text(ctm, pdf::number_value(ops[0]), pdf::number_value(ops[1])) + " " + op);
    } else if (op == "c" || op == "v" || op == "y") {
      if (ops.size() % 2 != 0) throw ValueError(op + " with an odd number of operands");
      std::string item;
      for (std::size_t k = 0; k < ops.size(); k += 2) item += point_text(ctm, pdf::number_value(ops[k]), pdf::number_value(ops[k + 1])) + " ";
      cur.push_back(item + op);
    } else if (op == "re") {
      if (ops.size() != 4) throw ValueError("re needs four operands");
      const double x = pdf::number_value(ops[0]), y = pdf::number_value(ops[1]), rw = pdf::number_value(ops[2]), rh = pdf::number_value(ops[3]);
      cur.push_back(point_text(ctm, x, y) + " m");
      cur.push_back(point_text(ctm, x + rw, y) + " l");
      cur.push_back(point_text(ctm, x + rw, y + rh) + " l");
      cur.push_back(point_text(ctm, x, y + rh) + " l");
      cur.emplace_back("h");
    } else if (op == "h") {
      cur.emplace_back("h");
    } else if (op == "n") {
      cur.clear();
    } else if (kPaint.count(op)) {
      if (!cur.empty()) {
        sink.push_back({std::move(cur), kClosingPaint.count(op) > 0, kStrokePaint.count(op) > 0, w * line_width_scale(ctm)});
        cur = {};
      }
    } else if (ins.is_inline_image() || op == "BI") {
      count(skipped, "inline_image");
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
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
        collect_cut_paths(child, m.then(ctm), sink, skipped, depth + 1, w, parsed);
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
  const double pw = media_box[2] - media_box[0];
  const double ph = media_box[3] - media_box[1];
  if (!(pw >= 3 && pw <= 14400 && ph >= 3 && ph <= 14400)) {
    throw ValueError("page size outside 3..14400 points: " + float_text(pw) + " x " + float_text(ph));
  }
  std::shared_ptr<QPDF> doc = pdf::new_document();
  QPDFObjectHandle page = doc->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
  page.replaceKey("/MediaBox", real_array(media_box));
  page.replaceKey("/TrimBox", real_array(trim_box));
  QPDFObjectHandle srgb = pdf::icc_colorspace(*doc, pdf::check_srgb_profile(opts.srgb_profile_path), 3);

  std::vector<CutPath> paths;
  SkipCounts skipped = Json::object();
  ParsedForms parsed;
  for (const CutItem& item : cut_items) collect_cut_paths(item.second, item.first, paths, skipped, 0, 1.0, &parsed);

  const double r = opts.cut_rgb[0] / 255.0, g = opts.cut_rgb[1] / 255.0, b = opts.cut_rgb[2] / 255.0;
  const std::optional<double> fixed_w = opts.cut_width_pt();
  const double hairline_pt = HAIRLINE_MM * kPointsPerMm;
  std::vector<std::string> lines{"/OC /QVOCcut BDC", "q", "/QVsRGB CS",
                                 format_trimmed4(r) + " " + format_trimmed4(g) + " " + format_trimmed4(b) + " SCN"};
  if (fixed_w) lines.push_back(format_fixed(*fixed_w, 6) + " w");
  long long fill_only = 0;
  for (const CutPath& p : paths) {
    if (!p.stroked) ++fill_only;
    if (!fixed_w) lines.push_back(format_fixed(p.stroked ? p.width_pt : hairline_pt, 6) + " w");
    lines.insert(lines.end(), p.ops.begin(), p.ops.end());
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
    groups.insert(groups.begin(), reg);
    props.replaceKey("/QVOCreg", reg);
    std::vector<pdf::Instruction> kept;
    for (pdf::Instruction& ins : pdf::parse_content(*marks)) {
      if (kPathConstruct.count(ins.op) || kPaint.count(ins.op)) kept.push_back(std::move(ins));
    }
    std::string mark_text = pdf::unparse_content(kept);
    if (!mark_text.empty() && mark_text.back() == '\n') mark_text.pop_back();
    for (const char* l : {"/OC /QVOCreg BDC", "q", "/QVsRGB cs", "0 0 0 scn"}) lines.emplace_back(l);
    lines.push_back(mark_text);
    lines.emplace_back("Q");
    lines.emplace_back("EMC");
  }
  summary["register_marks"] = marks_note;

  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle csd = QPDFObjectHandle::newDictionary();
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

// ---------------------------------------------------------------- checks

std::vector<std::string> check_same_geometry(QPDF& a, QPDF& b) {
  std::vector<std::string> issues;
  std::vector<QPDFObjectHandle> pa = a.getAllPages();
  std::vector<QPDFObjectHandle> pb = b.getAllPages();
  if (pa.size() != pb.size()) {
    issues.push_back("페이지 수 다름: " + std::to_string(pa.size()) + " ≠ " + std::to_string(pb.size()));
  }
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    const std::string p = "p" + std::to_string(i + 1);
    for (const char* key : {"/MediaBox", "/TrimBox", "/CropBox"}) {
      std::optional<std::vector<double>> va = pdf::own_page_box(pa[i], key);
      std::optional<std::vector<double>> vb = pdf::own_page_box(pb[i], key);
      if (va != vb) {
        issues.push_back(p + " " + key + " 다름: " + list_text(va, "[", "]") + " ≠ " + list_text(vb, "[", "]"));
      }
    }
    std::optional<std::vector<double>> ma = pdf::own_page_box(pa[i], "/MediaBox");
    if (ma && !ma->empty()) {
      std::vector<double> origin(ma->begin(), ma->begin() + std::min<std::size_t>(2, ma->size()));
      if (!(origin.size() == 2 && origin[0] == 0 && origin[1] == 0)) {
        issues.push_back(p + " MediaBox 원점이 (0,0) 이 아님: " + list_text(origin, "[", "]"));
      }
    }
  }
  return issues;
}

std::pair<std::vector<std::string>, Json> check_cut_pdf(QPDF& pdf, const FinalizeOptions& opts) {
  std::vector<std::string> issues;
  QPDFObjectHandle ois = pdf.getRoot().getKey("/OutputIntents");
  if (!ois.isNull() && !(ois.isArray() && ois.getArrayNItems() == 0)) {
    issues.emplace_back("OutputIntent 가 있음 (칼선 PDF 는 없어야 함)");
  }
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  if (pages.empty()) throw ValueError("cut PDF without pages");
  QPDFObjectHandle page = pages.front();
  if (!page.hasKey("/Resources") || !page.getKey("/Resources").isDictionary()) throw KeyError("/Resources");
  QPDFObjectHandle res = page.getKey("/Resources");
  QPDFObjectHandle props = res.getKey("/Properties");
  if (!props.isDictionary()) props = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle csd = res.getKey("/ColorSpace");
  if (csd.isDictionary()) {
    for (const std::string& key : csd.getKeys()) {  // QPDF's keys are in byte order
      QPDFObjectHandle v = csd.getKey(key);
      bool ok = false;
      if (v.isArray() && v.getArrayNItems() >= 1 && pdf::object_text(v.getArrayItem(0)) == "/ICCBased") {
        if (v.getArrayNItems() < 2 || !v.getArrayItem(1).isStream()) throw ValueError(key + ": /ICCBased without a profile stream");
        QPDFObjectHandle n = v.getArrayItem(1).getDict().getKey("/N");
        ok = (n.isNull() ? 0.0 : pdf::number_value(n)) == 3;
      }
      if (!ok) issues.push_back("RGB ICC 가 아닌 색공간 " + key);
    }
  }
  const std::vector<double> expected{round_half_even(opts.cut_rgb[0] / 255.0, 4), round_half_even(opts.cut_rgb[1] / 255.0, 4),
                                     round_half_even(opts.cut_rgb[2] / 255.0, 4)};

  std::optional<std::string> layer;
  std::vector<std::optional<std::string>> layer_stack;
  std::optional<std::vector<double>> stroke, fill;
  double width = 1.0;
  struct StrokeKey {
    std::optional<std::string> layer;
    std::optional<std::vector<double>> colour;
    double width_mm;
    long long n;
  };
  struct FillKey {
    std::optional<std::string> layer;
    std::optional<std::vector<double>> colour;
    long long n;
  };
  std::vector<StrokeKey> strokes;
  std::vector<FillKey> fills;
  auto rounded = [](std::vector<QPDFObjectHandle>& ops) {
    std::vector<double> v;
    for (QPDFObjectHandle& o : ops) v.push_back(round_half_even(pdf::number_value(o), 4));
    return v;
  };
  for (pdf::Instruction& ins : pdf::content_instructions(page, pdf::ParseErrors::kThrow)) {
    const std::string& op = ins.op;
    auto& ops = ins.operands;
    if (op == "BDC" || op == "BMC") {
      // Every marked-content start is saved, so its EMC restores the layer
      // that was current before it, whatever its tag.
      layer_stack.push_back(layer);
      if (op == "BDC" && ops.size() >= 2 && pdf::object_text(ops[0]) == "/OC") {
        QPDFObjectHandle g = ops[1].isName() ? props.getKey(ops[1].getName()) : QPDFObjectHandle::newNull();
        if (g.isDictionary()) {
          layer = g.hasKey("/Name") ? (g.getKey("/Name").isString() ? g.getKey("/Name").getUTF8Value()
                                                                      : pdf::object_text(g.getKey("/Name")))
                                    : std::string("None");
        } else {
          layer = std::string("?");
        }
      }
    } else if (op == "EMC") {
      if (!layer_stack.empty()) {
        layer = layer_stack.back();
        layer_stack.pop_back();
      }
    } else if (op == "K" || op == "k" || op == "G" || op == "g" || op == "RG" || op == "rg") {
      issues.push_back("장치 색 연산자 " + op + " 사용 (RGB ICC 전용이어야 함)");
    } else if ((op == "CS" || op == "cs") && !ops.empty() && ops[0].isName() &&
               (ops[0].getName() == "/DeviceRGB" || ops[0].getName() == "/DeviceCMYK" || ops[0].getName() == "/DeviceGray")) {
      issues.push_back("장치 색공간 " + ops[0].getName() + " (" + op + ") 사용 (RGB ICC 전용이어야 함)");
    } else if (op == "SCN") {
      stroke = rounded(ops);
    } else if (op == "scn") {
      fill = rounded(ops);
    } else if (op == "w") {
      if (ops.empty()) throw ValueError("w without an operand");
      width = pdf::number_value(ops[0]);
    } else if (kStrokePaint.count(op)) {
      const double mm = round_half_even(width / kPointsPerMm, 4);
      auto it = std::find_if(strokes.begin(), strokes.end(),
                             [&](const StrokeKey& k) { return k.layer == layer && k.colour == stroke && k.width_mm == mm; });
      if (it == strokes.end()) {
        strokes.push_back({layer, stroke, mm, 1});
      } else {
        ++it->n;
      }
    } else if (op == "f" || op == "F" || op == "f*") {
      auto it = std::find_if(fills.begin(), fills.end(), [&](const FillKey& k) { return k.layer == layer && k.colour == fill; });
      if (it == fills.end()) {
        fills.push_back({layer, fill, 1});
      } else {
        ++it->n;
      }
    }
  }
  Json summary = Json::object();
  summary["strokes"] = Json::object();
  summary["fills"] = Json::object();
  for (const StrokeKey& k : strokes) {
    summary["strokes"]["(" + layer_key_text(k.layer) + ", " + list_text(k.colour, "(", ")") + ", " + float_text(k.width_mm) + ")"] = k.n;
  }
  for (const FillKey& k : fills) {
    summary["fills"]["(" + layer_key_text(k.layer) + ", " + list_text(k.colour, "(", ")") + ")"] = k.n;
  }
  const std::optional<double> cut_w = opts.cut_width_pt();
  for (const StrokeKey& k : strokes) {
    if (k.layer != opts.cut_layer) {
      issues.push_back("칼선 레이어 밖의 선 " + std::to_string(k.n) + "개 (" + k.layer.value_or("None") + ")");
    }
    if (k.colour != expected) {
      issues.push_back("칼선 색 " + list_text(k.colour, "(", ")") + " ≠ cutRgb " + list_text(expected, "(", ")"));
    }
    if (cut_w) {
      const double want = *cut_w / kPointsPerMm;
      if (std::fabs(k.width_mm - want) > 0.0001) {
        issues.push_back("칼선 두께 " + float_text(k.width_mm) + "mm ≠ " + format_fixed(want, 4) + "mm");
      }
    }
  }
  for (const FillKey& k : fills) {
    if (k.colour == expected) issues.push_back(k.layer.value_or("None") + " 의 칠이 cutRgb 와 같은 색 — 레이저가 자를 수 있음");
  }
  return {issues, summary};
}

// ---------------------------------------------------------------- preview

std::pair<std::string, Json> cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::string& run_id) {
  std::vector<pdf::Instruction> ops;
  std::vector<double> box;
  {
    std::shared_ptr<QPDF> doc = pdf::open_document(cut_pdf_path);
    std::vector<QPDFObjectHandle> pages = doc->getAllPages();
    if (pages.empty()) throw ValueError("cut PDF without pages");
    QPDFObjectHandle page = pages.front();
    std::optional<std::vector<double>> b = pdf::own_page_box(page, "/CropBox");
    if (!b || b->empty()) b = pdf::own_page_box(page, "/MediaBox");
    if (!b) throw KeyError("/MediaBox");
    if (b->size() < 4) throw ValueError("page box with fewer than four numbers");
    box = *b;
    ops = pdf::content_instructions(page, pdf::ParseErrors::kThrow);
  }
  const double bx0 = std::min(box[0], box[2]), by0 = std::min(box[1], box[3]);
  const double bx1 = std::max(box[0], box[2]), by1 = std::max(box[1], box[3]);
  Matrix ctm = geometry::kIdentity;
  std::vector<Matrix> ctm_stack;
  std::vector<bool> mc_stack;
  std::pair<double, double> cur{0, 0};
  std::string d;
  long long paths = 0;
  auto pt = [&](double x, double y) {
    const geometry::Point p = geometry::apply(ctm, geometry::Point{x, y});
    return format_fixed(p.x - bx0, 3) + " " + format_fixed(by1 - p.y, 3);
  };
  for (pdf::Instruction& ins : ops) {
    const std::string& op = ins.op;
    auto& o = ins.operands;
    if (op == "BDC" || op == "BMC") {
      const bool is_cut = op == "BDC" && o.size() >= 2 && pdf::object_text(o[0]) == "/OC" && pdf::object_text(o[1]) == CUT_OC_TAG;
      mc_stack.push_back(is_cut || (!mc_stack.empty() && mc_stack.back()));
    } else if (op == "EMC") {
      if (!mc_stack.empty()) mc_stack.pop_back();
    } else if (op == "q") {
      ctm_stack.push_back(ctm);
    } else if (op == "Q") {
      if (!ctm_stack.empty()) {
        ctm = ctm_stack.back();
        ctm_stack.pop_back();
      }
    } else if (op == "cm") {
      if (o.size() != 6) throw ValueError("cm needs six numbers");
      ctm = pdf::matrix_value(o).then(ctm);
    } else if (!mc_stack.empty() && mc_stack.back() && kPathConstruct.count(op)) {
      std::vector<double> a;
      for (QPDFObjectHandle& v : o) a.push_back(pdf::number_value(v));
      auto need = [&](std::size_t n) {
        if (a.size() < n) throw ValueError(op + " needs " + std::to_string(n) + " operands");
      };
      if (op == "m") {
        need(2);
        d += "M" + pt(a[0], a[1]);
        cur = {a[0], a[1]};
        ++paths;
      } else if (op == "l") {
        need(2);
        d += "L" + pt(a[0], a[1]);
        cur = {a[0], a[1]};
      } else if (op == "c") {
        need(6);
        d += "C" + pt(a[0], a[1]) + " " + pt(a[2], a[3]) + " " + pt(a[4], a[5]);
        cur = {a[4], a[5]};
      } else if (op == "v") {
        need(4);
        d += "C" + pt(cur.first, cur.second) + " " + pt(a[0], a[1]) + " " + pt(a[2], a[3]);
        cur = {a[2], a[3]};
      } else if (op == "y") {
        need(4);
        d += "C" + pt(a[0], a[1]) + " " + pt(a[2], a[3]) + " " + pt(a[2], a[3]);
        cur = {a[2], a[3]};
      } else if (op == "h") {
        d += "Z";
      } else if (op == "re") {
        if (a.size() != 4) throw ValueError("re needs four operands");
        d += "M" + pt(a[0], a[1]) + "L" + pt(a[0] + a[2], a[1]) + "L" + pt(a[0] + a[2], a[1] + a[3]) + "L" +
             pt(a[0], a[1] + a[3]) + "Z";
        ++paths;
      }
    }
  }
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + format_fixed(bx1 - bx0, 3) + " " +
                          format_fixed(by1 - by0, 3) + "\" data-pdf-box=\"" + format_fixed(bx0, 3) + " " +
                          format_fixed(by0, 3) + " " + format_fixed(bx1, 3) + " " + format_fixed(by1, 3) + "\"" +
                          (run_id.empty() ? "" : " data-run-id=\"" + run_id + "\"") + "><path d=\"" + d +
                          "\"/></svg>\n";
  Json summary = Json::object();
  summary["paths"] = paths;
  summary["box"] = Json::array({bx0, by0, bx1, by1});
  return {svg, summary};
}

Json write_cut_preview_svg(const std::filesystem::path& cut_pdf_path, const std::filesystem::path& svg_path) {
  auto [svg, stats] = cut_preview_svg(cut_pdf_path, "");
  write_file_atomic(svg_path, svg);
  Json summary = Json::object();
  summary["path"] = svg_path.string();
  summary["paths"] = stats["paths"];
  summary["box"] = stats["box"];
  return summary;
}

}  // namespace quorvane::finalize_nest_pdf
