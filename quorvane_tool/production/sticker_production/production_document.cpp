#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/finishing.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/output_intent.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::sticker_production {
namespace {

namespace fs = std::filesystem;

const char* kCreator = "Quorvane Bridge";
const char* kProducer = "Quorvane Bridge (pikepdf)";

std::string text_of(QPDFObjectHandle obj) {
  if (obj.isName()) return obj.getName();
  if (obj.isString()) return obj.getUTF8Value();
  return obj.unparse();
}

QPDFObjectHandle dict_or_empty(QPDFObjectHandle d) {
  return d.isDictionary() && !d.getKeys().empty() ? d : QPDFObjectHandle::newDictionary();
}

}  // namespace

std::string production_xmp_packet(const std::string& title, const std::string& xmp_date, const std::string& document_id,
                                  bool pdfx) {
  return pdf::xmp_packet(title, xmp_date, document_id, kProducer, pdfx);
}

Json write_metadata(QPDF& pdf, QPDFObjectHandle page, const std::string& title, const std::optional<std::string>& profile,
                    const std::string& description, std::optional<pdf::DateTime> now) {
  const pdf::DateTime stamp = now ? *now : pdf::local_now();
  if (!page.hasKey("/TrimBox")) {
    QPDFObjectHandle media = page.getKey("/MediaBox");
    if (!media.isArray()) throw KeyError("/MediaBox");
    std::vector<QPDFObjectHandle> items;
    for (auto& v : media.getArrayAsVector()) {
      auto n = pdf::pdf_number(v);
      if (!n) throw ValueError("MediaBox entry is no number: " + v.unparse());
      items.push_back(pdf::real(*n));
    }
    page.replaceKey("/TrimBox", pdf::array_of(items));
  }
  QPDFObjectHandle root = pdf.getRoot();
  root.removeKey("/OutputIntents");
  root.removeKey("/Metadata");
  Json summary = {{"output_intent", nullptr}};
  if (profile) summary["output_intent"] = pdf::add_output_intent(pdf, *profile, description);

  const std::string date = pdf::pdf_date(stamp);
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  for (const auto& k : info.getKeys()) info.removeKey(k);
  info.replaceKey("/Title", pdf::text(title));
  info.replaceKey("/Creator", pdf::text(kCreator));
  info.replaceKey("/Producer", pdf::text(kProducer));
  info.replaceKey("/CreationDate", pdf::text(date));
  info.replaceKey("/ModDate", pdf::text(date));
  info.replaceKey("/Trapped", pdf::name("/False"));
  if (profile) info.replaceKey("/GTS_PDFXVersion", pdf::text("PDF/X-4"));

  const std::string packet = production_xmp_packet(title, pdf::xmp_date(stamp), pdf::new_document_id(), profile.has_value());
  auto meta = QPDFObjectHandle::newStream(&pdf, packet);
  meta.getDict().replaceKey("/Type", pdf::name("/Metadata"));
  meta.getDict().replaceKey("/Subtype", pdf::name("/XML"));
  root.replaceKey("/Metadata", meta);
  return summary;
}

Json inspect_production(QPDF& pdf) {
  auto pages = pdf.getAllPages();
  if (pages.empty()) throw ValueError("PDF has no pages");
  QPDFObjectHandle page = pages.front();
  QPDFObjectHandle resources = dict_or_empty(page.getKey("/Resources"));
  QPDFObjectHandle props = dict_or_empty(resources.getKey("/Properties"));
  QPDFObjectHandle xobjs = dict_or_empty(resources.getKey("/XObject"));

  int depth = 0;
  Json current = nullptr;
  std::vector<std::pair<Json, QPDFObjectHandle>> layer_pairs;
  Json outside = Json::array();
  static const std::set<std::string> paint_or_show = {"f", "F", "f*", "B", "B*", "b", "b*", "S", "s", "n",
                                                      "Tj", "TJ", "'", "\"", "sh", "INLINE IMAGE"};
  for (const auto& ins : content_ops(page)) {
    if (ins.op == "BDC" && ins.operands.size() >= 2 && text_of(ins.operands[0]) == "/OC") {
      ++depth;
      QPDFObjectHandle key = ins.operands[1];
      QPDFObjectHandle entry = key.isName() ? props.getKey(key.getName()) : QPDFObjectHandle::newNull();
      if (entry.isDictionary()) {
        QPDFObjectHandle n = entry.getKey("/Name");
        current = n.isNull() ? Json("None") : Json(text_of(n));
      } else {
        current = "?";
      }
    } else if (ins.op == "EMC") {
      --depth;
      current = nullptr;
    } else if (ins.op == "Do") {
      QPDFObjectHandle n = ins.operands.empty() ? QPDFObjectHandle::newNull() : ins.operands[0];
      if (depth <= 0) {
        outside.push_back(text_of(n));
      } else {
        layer_pairs.emplace_back(current, n.isName() ? xobjs.getKey(n.getName()) : QPDFObjectHandle::newNull());
      }
    } else if (paint_or_show.count(ins.op) && depth <= 0) {
      outside.push_back(ins.op);
    }
  }

  Json draw_order = Json::array(), layers = Json::array();
  for (auto& [name, form] : layer_pairs) {
    draw_order.push_back(name);
    if (!form.isStream()) throw KeyError("layer form of " + (name.is_string() ? name.get<std::string>() : "None"));
    QPDFObjectHandle fres = form.getDict().getKey("/Resources");
    QPDFObjectHandle cs = fres.isDictionary() ? dict_or_empty(fres.getKey("/ColorSpace")) : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle gss = fres.isDictionary() ? dict_or_empty(fres.getKey("/ExtGState")) : QPDFObjectHandle::newDictionary();
    std::string colour = "None", op_state = "None";
    int strokes = 0, fills = 0;
    Json colours = Json::object();
    for (const auto& ins : content_ops(form)) {
      if (ins.op == "CS" && !ins.operands.empty()) {
        QPDFObjectHandle o = ins.operands[0];
        QPDFObjectHandle v = o.isName() ? cs.getKey(o.getName()) : QPDFObjectHandle::newNull();
        if (v.isArray() && v.getArrayNItems() >= 2 && text_of(v.getArrayItem(0)) == "/Separation") {
          std::string n = text_of(v.getArrayItem(1));
          colour = n.starts_with("/") ? n.substr(1) : n;
        } else {
          colour = text_of(o);
        }
      } else if (ins.op == "K") {
        colour = "cmyk:";
        for (std::size_t i = 0; i < ins.operands.size(); ++i) {
          auto v = pdf::pdf_number(ins.operands[i]);
          if (!v) throw ValueError("K operand is no number");
          colour += (i ? "," : "") + fmt4(*v * 100);
        }
      } else if (ins.op == "gs" && !ins.operands.empty()) {
        QPDFObjectHandle o = ins.operands[0];
        QPDFObjectHandle v = o.isName() ? gss.getKey(o.getName()) : QPDFObjectHandle::newNull();
        if (v.isDictionary()) {
          QPDFObjectHandle opv = v.getKey("/OP");
          op_state = opv.isBool() && opv.getBoolValue() ? "True" : "False";
        } else {
          op_state = "None";
        }
      } else if (ins.op == "S" || ins.op == "s") {
        ++strokes;
        const std::string key = colour + " OP=" + op_state;
        colours[key] = colours.value(key, 0) + 1;
      } else if (ins.op == "f" || ins.op == "F" || ins.op == "f*" || ins.op == "B" || ins.op == "B*" ||
                 ins.op == "b" || ins.op == "b*") {
        ++fills;
      }
    }
    QPDFObjectHandle fx = fres.isDictionary() ? fres.getKey("/XObject") : QPDFObjectHandle::newNull();
    layers.push_back({{"layer", name},
                      {"strokes", strokes},
                      {"fills", fills},
                      {"stroke_colors", colours},
                      {"xobjects", fx.isDictionary() ? fx.getKeys().size() : 0}});
  }

  // Separation census over the page and the forms it reaches.
  std::set<QPDFObjGen> visited;
  std::vector<std::string> order;
  std::map<std::string, std::set<std::tuple<std::string, int, std::string>>> census;
  std::map<std::string, std::vector<Json>> records;
  std::vector<std::pair<QPDFObjectHandle, std::string>> todo = {{page, "page"}};
  while (!todo.empty()) {
    auto [owner, where] = todo.back();
    todo.pop_back();
    if (owner.isIndirect() && !visited.insert(owner.getObjGen()).second) continue;
    QPDFObjectHandle res = owner.isStream() ? owner.getDict().getKey("/Resources") : owner.getKey("/Resources");
    if (!res.isDictionary()) continue;
    QPDFObjectHandle spaces = res.getKey("/ColorSpace");
    if (spaces.isDictionary()) {
      for (const auto& k : spaces.getKeys()) {
        QPDFObjectHandle v = spaces.getKey(k);
        if (!v.isArray() || v.getArrayNItems() < 4 || text_of(v.getArrayItem(0)) != "/Separation") continue;
        std::string n = text_of(v.getArrayItem(1));
        if (n.starts_with("/")) n = n.substr(1);
        QPDFObjectHandle fn = v.getArrayItem(3);
        QPDFObjectHandle fdict = fn.isStream() ? fn.getDict() : fn;
        QPDFObjectHandle ft = fdict.isDictionary() ? fdict.getKey("/FunctionType") : QPDFObjectHandle::newNull();
        const int type = ft.isInteger() ? static_cast<int>(ft.getIntValue()) : -1;
        Json c1 = nullptr;
        if (type == 2) {
          c1 = Json::array();
          QPDFObjectHandle c = fdict.getKey("/C1");
          if (c.isArray())
            for (auto& e : c.getArrayAsVector()) c1.push_back(pdf::pdf_number(e).value_or(0.0));
        }
        const std::string identity = v.isIndirect() ? v.getObjGen().unparse(' ') : "direct:" + where;
        if (!census.count(n)) order.push_back(n);
        if (census[n].emplace(identity, type, c1.dump()).second)
          records[n].push_back({{"objects", 1}, {"function_type", type}, {"c1", c1}});
      }
    }
    QPDFObjectHandle fx = res.getKey("/XObject");
    if (fx.isDictionary()) {
      auto keys = fx.getKeys();
      for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        QPDFObjectHandle x = fx.getKey(*it);
        if (x.isStream() && text_of(x.getDict().getKey("/Subtype")) == "/Form")
          todo.emplace_back(x, where + "/" + it->substr(1));
      }
    }
  }
  Json separations = Json::object();
  for (const auto& n : order) separations[n] = records[n];

  QPDFObjectHandle ocp = dict_or_empty(pdf.getRoot().getKey("/OCProperties"));
  QPDFObjectHandle d = dict_or_empty(ocp.getKey("/D"));
  Json display = Json::array();
  QPDFObjectHandle order_arr = d.getKey("/Order");
  if (order_arr.isArray())
    for (auto& g : order_arr.getArrayAsVector()) {
      QPDFObjectHandle n = g.isDictionary() ? g.getKey("/Name") : QPDFObjectHandle::newNull();
      display.push_back(n.isNull() ? "None" : text_of(n));
    }
  auto count = [&](const char* key) {
    QPDFObjectHandle a = d.getKey(key);
    return a.isArray() ? a.getArrayNItems() : 0;
  };
  return Json{{"draw_order", draw_order}, {"display_order", display}, {"layers", layers}, {"outside_layers", outside},
              {"separations", separations}, {"ocg_on", count("/ON")},   {"ocg_off", count("/OFF")}};
}

Json build_sticker_production_pdf(const std::string& input_path, const std::string& output_path,
                                  const ProductionOptions& opts) {
  const std::string srgb_path = pdf::check_srgb_profile(opts.srgb_profile_path);
  std::optional<std::string> profile;
  std::string profile_note = "없음 — OutputIntent·PDF/X 선언 없이 출력";
  if (!opts.output_profile_path.empty()) {
    // A selected profile that fails its check fails the run: the file must
    // not go out without the PDF/X identification the user asked for.
    profile = pdf::load_cmyk_profile(opts.output_profile_path, opts.output_profile_sha256);
    profile_note = opts.output_profile_description;
  }

  Json report;
  {
    std::shared_ptr<QPDF> doc = pdf::open_document(input_path);
    if (doc->getAllPages().empty()) throw ValueError("PDF has no pages");
    NestContext ctx;
    report = build_production_page(*doc, opts, ctx);
    QPDFObjectHandle page = doc->getAllPages().front();
    report["pruned"] = pdf::prune_unused_resources(*doc, page);
    report["default_rgb"] = pdf::apply_default_rgb(*doc, page, srgb_path);
    report["output_intent"] = write_metadata(*doc, page, opts.title, profile, opts.output_profile_description);
    report["output_profile"] = profile_note;
    const fs::path out(output_path);
    if (out.has_parent_path()) fs::create_directories(out.parent_path());
    // An exclusive temporary beside the output, renamed over it when
    // complete and removed when the save fails.
    pdf::SaveOptions save;
    save.min_version = "1.6";  // never forced lower: a 1.7 input keeps its features' version
    pdf::save_atomic(*doc, out, save);
  }
  {
    std::shared_ptr<QPDF> saved = pdf::open_document(output_path);
    report["inspect"] = inspect_production(*saved);
    if (profile) {
      Json issues = Json::array();
      for (const auto& i : pdf::check_pdfx4(*saved)) issues.push_back(i);
      report["pdfx4_issues"] = issues;
    } else {
      report["pdfx4_issues"] = nullptr;
    }
  }
  for (const auto& w : report["warnings"]) log_production({"경고:", w.get<std::string>()});
  if (report["pdfx4_issues"].is_array())
    for (const auto& i : report["pdfx4_issues"]) log_production({"PDF/X-4 점검:", i.get<std::string>()});
  return report;
}

}  // namespace quorvane::sticker_production
