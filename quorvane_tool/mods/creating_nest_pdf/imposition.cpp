/*
 * Places pages of source PDFs as form XObjects on a sheet page and carries their optional-content
 * layers along. place_part is the main route: a page whose content splits by layer becomes one
 * form per block, drawn through a wrapper form, while a page without layers becomes a single form.
 * Groups are copied into the sheet once, declared in its /OCProperties and found again through
 * sheet.groups, so that resources and /OC entries point at the same copy. Built forms are kept in
 * the SheetDocument under the source document's address and the page object, so a source has to
 * stay alive and in place while its sheet is composed.
 */
#include "quorvane_tool/mods/creating_nest_pdf/imposition.hpp"

#include <filesystem>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <set>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/sha256.hpp"
#include "quorvane_tool/pdf/content_writer.hpp"
#include "quorvane_tool/pdf/document.hpp"
#include "quorvane_tool/pdf/number.hpp"
#include "quorvane_tool/pdf/objects.hpp"
#include "quorvane_tool/pdf/stream_data.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

using pdf::Instruction;

constexpr std::string_view kTag = "creating_nest_pdf";

void ocg_log(const std::string& text) { log_diagnostic("[OCG] " + text); }

// Numbers of an array of exactly four numbers; nullopt otherwise.
std::optional<geometry::Box> four_numbers(QPDFObjectHandle box) {
  if (!box.isArray() || box.getArrayNItems() != 4) return std::nullopt;
  double n[4];
  for (int i = 0; i < 4; ++i) {
    auto v = pdf::pdf_number(box.getArrayItem(i));
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  return geometry::Box{n[0], n[1], n[2], n[3]};
}

// A box written with reversed corners is the same box: the form's origin is
// its lower-left corner, as pdf::placed_box sees it.
geometry::Box normalised(const geometry::Box& b) {
  return {std::min(b.min_x, b.max_x), std::min(b.min_y, b.max_y), std::max(b.min_x, b.max_x),
          std::max(b.min_y, b.max_y)};
}

}  // namespace

// Picks the crop box, or the media box when the crop box is absent or empty, and returns it with
// ordered corners. An array of four entries that are not all numbers throws; an array of another
// length goes to get_page_box_numbers, which has its own fallbacks.
geometry::Box source_page_box(QPDFObjectHandle page) {
  QPDFObjectHandle candidate = pdf::inherited_attribute(page, "/CropBox");
  if (!candidate.isArray() || candidate.getArrayNItems() == 0) {
    candidate = pdf::inherited_attribute(page, "/MediaBox");
  }
  if (candidate.isArray() && candidate.getArrayNItems() == 4) {
    auto box = four_numbers(candidate);
    if (!box) throw ValueError("page box is not four numbers: " + candidate.unparse());
    return normalised(*box);
  }
  return normalised(get_page_box_numbers(page));
}

namespace {

// Names a /Properties entry: BDC or DP with a name as its second operand.
bool names_property(const std::vector<Instruction>& ops) {
  for (const Instruction& in : ops) {
    if ((in.op == "BDC" || in.op == "DP") && in.operands.size() >= 2) {
      QPDFObjectHandle property = in.operands[1];
      if (property.isName()) return true;
    }
  }
  return false;
}

QPDFObjectHandle new_dict() { return QPDFObjectHandle::newDictionary(); }

// The sheet's /OCProperties with its /OCGs and /D, made when absent.
QPDFObjectHandle sheet_oc_properties(QPDF& pdf, bool* created = nullptr) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle props = root.getKey("/OCProperties");
  if (!props.isDictionary()) {
    props = new_dict();
    props.replaceKey("/OCGs", QPDFObjectHandle::newArray());
    QPDFObjectHandle d = new_dict();
    d.replaceKey("/Order", QPDFObjectHandle::newArray());
    d.replaceKey("/ON", QPDFObjectHandle::newArray());
    d.replaceKey("/OFF", QPDFObjectHandle::newArray());
    props.replaceKey("/D", d);
    root.replaceKey("/OCProperties", props);
    if (created) *created = true;
  }
  // Also completes a dictionary that was already there but lacks one of these entries, since
  // declare_group appends to /OCGs and writes into /D without checking.
  if (!props.getKey("/OCGs").isArray()) props.replaceKey("/OCGs", QPDFObjectHandle::newArray());
  if (!props.getKey("/D").isDictionary()) props.replaceKey("/D", new_dict());
  return props;
}

QPDFObjectHandle array_entry(QPDFObjectHandle dict, const std::string& key) {
  QPDFObjectHandle a = dict.getKey(key);
  if (!a.isArray()) {
    a = QPDFObjectHandle::newArray();
    dict.replaceKey(key, a);
  }
  return a;
}

// Declares `group` in the sheet's /OCProperties, on or off by default.
void declare_group(QPDF& pdf, QPDFObjectHandle group, bool off) {
  QPDFObjectHandle props = sheet_oc_properties(pdf);
  // Appends without a duplicate check: both callers look in sheet.groups first, and a group
  // declared twice would be listed twice.
  props.getKey("/OCGs").appendItem(group);
  QPDFObjectHandle d = props.getKey("/D");
  array_entry(d, "/Order").appendItem(group);
  array_entry(d, off ? "/OFF" : "/ON").appendItem(group);
}

bool contains_object(QPDFObjectHandle array, QPDFObjGen og) {
  if (!array.isArray()) return false;
  for (int i = 0; i < array.getArrayNItems(); ++i) {
    if (array.getArrayItem(i).getObjGen() == og) return true;
  }
  return false;
}

// A group off in its document's default configuration: listed in /D /OFF,
// or not listed in /D /ON under /BaseState /OFF.
bool off_by_default(QPDFObjectHandle oc_properties, QPDFObjectHandle group) {
  // A direct object has no number by which the /ON and /OFF lists could refer to it, so it counts
  // as on.
  if (!group.isIndirect()) return false;
  QPDFObjectHandle d = oc_properties.getKey("/D");
  if (!d.isDictionary()) return false;
  const QPDFObjGen og = group.getObjGen();
  if (contains_object(d.getKey("/OFF"), og)) return true;
  QPDFObjectHandle base = d.getKey("/BaseState");
  return base.isName() && base.getName() == "/OFF" && !contains_object(d.getKey("/ON"), og);
}

// The sheet's optional-content object for a source /OC value: a group, or a
// membership dictionary whose groups point at the sheet's.
std::optional<QPDFObjectHandle> sheet_oc_for(SheetDocument& sheet, const QPDF& source,
                                             QPDFObjectHandle value) {
  if (is_ocg(value)) return sheet_group_for(sheet, source, value);
  if (!value.isDictionary() || !value.hasKey("/OCGs")) return std::nullopt;
  QPDFObjectHandle copy = value.shallowCopy();
  QPDFObjectHandle groups = value.getKey("/OCGs");
  if (is_ocg(groups)) {
    copy.replaceKey("/OCGs", sheet_group_for(sheet, source, groups));
  } else if (groups.isArray()) {
    QPDFObjectHandle mapped = QPDFObjectHandle::newArray();
    for (int i = 0; i < groups.getArrayNItems(); ++i) {
      QPDFObjectHandle g = groups.getArrayItem(i);
      if (is_ocg(g)) mapped.appendItem(sheet_group_for(sheet, source, g));
    }
    copy.replaceKey("/OCGs", mapped);
  }
  for (const std::string& key : copy.getKeys()) {
    if (key != "/OCGs") copy.replaceKey(key, deep_copy_foreign(sheet.pdf, copy.getKey(key)));
  }
  return sheet.pdf.makeIndirectObject(copy);
}

// The source page's resources copied into the sheet (a dictionary of its
// own, so that changing it changes no shared copy), /Properties pointed at
// the sheet's groups; without /Properties unless `keep_properties`.
QPDFObjectHandle copy_resources(SheetDocument& sheet, QPDF& source, QPDFObjectHandle src_resources,
                                bool keep_properties, bool log_lines) {
  QPDFObjectHandle src_props = src_resources.isDictionary() ? src_resources.getKey("/Properties")
                                                            : QPDFObjectHandle::newNull();
  if (log_lines && !sheet.has_name_map) {
    ocg_log("_ocg_name_map이 없음");
  } else if (log_lines && src_props.isNull()) {
    ocg_log("Form Resources에 Properties 없음");
  }
  if (!src_resources.isDictionary()) return new_dict();
  QPDFObjectHandle resources = deep_copy_foreign(sheet.pdf, src_resources);
  resources = resources.isDictionary() ? resources.shallowCopy() : new_dict();
  if (!keep_properties) {
    resources.removeKey("/Properties");
    return resources;
  }
  if (!src_props.isDictionary()) return resources;
  const std::set<std::string> keys = src_props.getKeys();
  if (log_lines && sheet.has_name_map) {
    ocg_log("Form Resources에 " + std::to_string(keys.size()) + "개의 Properties 발견");
  }
  QPDFObjectHandle copied = resources.getKey("/Properties");
  QPDFObjectHandle props = new_dict();
  int replaced = 0;
  // Each entry is resolved on its own: a group maps to its sheet group, a membership dictionary to
  // a rebuilt one, and other values to the plain copy. by_name affects the log lines and the
  // count, not the replacement.
  for (const std::string& key : keys) {
    QPDFObjectHandle value = src_props.getKey(key);
    std::optional<QPDFObjectHandle> oc;
    if (is_ocg(value)) {
      const std::string layer = ocg_layer_name(value);
      const bool by_name =
          !layer.empty() && sheet.has_name_map && sheet.groups.has_name(layer);
      if (log_lines && sheet.has_name_map) {
        ocg_log("  - " + key + ": Type=" + value.getKey("/Type").unparse() + ", Name=" + layer);
        if (by_name) {
          ocg_log("    → " + layer + " 참조로 교체됨");
        } else if (!layer.empty()) {
          ocg_log("    → 매핑 없음! (이름: " + layer + ")");
        }
      }
      if (by_name) ++replaced;
      oc = sheet_group_for(sheet, source, value);
    } else {
      oc = sheet_oc_for(sheet, source, value);
    }
    props.replaceKey(key, oc ? *oc
                             : (copied.isDictionary() ? copied.getKey(key)
                                                      : deep_copy_foreign(sheet.pdf, value)));
  }
  resources.replaceKey("/Properties", props);
  if (log_lines && sheet.has_name_map) {
    ocg_log(std::to_string(replaced) + "개의 OCG 참조 교체 완료");
  }
  return resources;
}

// Opens a q that the caller must close with Q. The shift moves the box's lower-left corner to the
// origin: for a box from (10, 20) to (110, 70) it is (-10, -20), and normalised_bbox gives 0 0 100
// 50 to match.
std::string form_prefix(const geometry::Box& box) {
  return "q 1 0 0 1 " + fmt_pdf_number(-box.min_x) + " " + fmt_pdf_number(-box.min_y) + " cm ";
}

QPDFObjectHandle normalised_bbox(const geometry::Box& box) {
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
      QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
      QPDFObjectHandle::newReal(box.max_x - box.min_x, 6, true),
      QPDFObjectHandle::newReal(box.max_y - box.min_y, 6, true)});
}

// The form gets no /Matrix, so its content is in the same space as its /BBox, and placement_matrix
// has to account for a box that does not start at zero.
QPDFObjectHandle new_form(QPDF& pdf, const std::string& data, QPDFObjectHandle bbox,
                          QPDFObjectHandle resources) {
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, data);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", pdf::name("/XObject"));
  dict.replaceKey("/Subtype", pdf::name("/Form"));
  dict.replaceKey("/Resources", resources);
  dict.replaceKey("/BBox", bbox);
  return form;
}

// placement_matrix treats this height as the y of the sheet's top edge, which holds for a page
// whose media box starts at y = 0.
double page_height(QPDFObjectHandle page) {
  auto box = four_numbers(pdf::inherited_attribute(page, "/MediaBox"));
  if (!box) throw ValueError("sheet page has no /MediaBox of four numbers");
  return box->max_y - box->min_y;
}

geometry::Box bbox_numbers(QPDFObjectHandle form) {
  QPDFObjectHandle bbox = form.getDict().getKey("/BBox");
  if (!bbox.isArray() || bbox.getArrayNItems() < 4)
    throw ValueError("form /BBox is not four numbers");
  double n[4];
  for (int i = 0; i < 4; ++i) {
    auto v = pdf::pdf_number(bbox.getArrayItem(i));
    if (!v) throw ValueError("form /BBox is not four numbers");
    n[i] = *v;
  }
  return geometry::Box{n[0], n[1], n[2], n[3]};
}

QPDFObjectHandle xobject_dict(QPDFObjectHandle page) {
  QPDFObjectHandle resources = pdf::dictionary_entry(page, "/Resources");
  return pdf::dictionary_entry(resources, "/XObject");
}

}  // namespace

void log_diagnostic(std::string_view message) { log(kTag, message); }

std::string fmt_pdf_number(double v) { return format_trimmed6(v); }

// An existing array is extended in place; a single stream is wrapped in a new array together with
// the new one, so the content already there is kept. Appended data is painted later and thus over
// it, prepended data under it.
void add_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& data, bool prepend) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, data);
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray()) {
    if (prepend) {
      contents.insertItem(0, stream);
    } else {
      contents.appendItem(stream);
    }
    return;
  }
  std::vector<QPDFObjectHandle> items;
  if (!contents.isNull()) items.push_back(contents);
  if (prepend) {
    items.insert(items.begin(), stream);
  } else {
    items.push_back(stream);
  }
  page.replaceKey("/Contents", QPDFObjectHandle::newArray(items));
}

std::string read_contents(QPDFObjectHandle page_obj) {
  QPDFObjectHandle contents = page_obj.getKey("/Contents");
  if (contents.isStream()) return pdf::read_stream_data(contents, pdf::kMaxParsedContentBytes);
  std::string out;
  if (!contents.isArray()) return out;
  for (int i = 0; i < contents.getArrayNItems(); ++i) {
    QPDFObjectHandle part = contents.getArrayItem(i);
    if (!part.isStream()) throw TypeError("/Contents entry is not a stream");
    // The streams of an array are read as one content stream, and PDF lets the break between them
    // fall at any token. The newline keeps the last token of one from running into the first of
    // the next, as with Q followed by q.
    if (i > 0) out += '\n';
    out += pdf::read_stream_data(part, pdf::kMaxParsedContentBytes - out.size());
  }
  return out;
}

// A malformed crop box is passed over silently, a malformed media box throws, and 595 by 842
// applies when there is no media box at all. Corners come back in the order they were written;
// source_page_box is the one that orders them.
geometry::Box get_page_box_numbers(QPDFObjectHandle page) {
  QPDFObjectHandle candidate = pdf::inherited_attribute(page, "/CropBox");
  if (!candidate.isArray() || candidate.getArrayNItems() == 0) {
    candidate = pdf::inherited_attribute(page, "/MediaBox");
  }
  if (auto box = four_numbers(candidate)) return *box;
  QPDFObjectHandle media = pdf::inherited_attribute(page, "/MediaBox");
  if (media.isNull()) return {0, 0, 595, 842};
  auto box = four_numbers(media);
  if (!box) throw ValueError("/MediaBox is not four numbers: " + media.unparse());
  return *box;
}

void copy_ocgs_from_source(SheetDocument& sheet, QPDF& source) {
  QPDFObjectHandle src_props = source.getRoot().getKey("/OCProperties");
  if (!src_props.isDictionary()) {
    ocg_log("소스 PDF에 OCProperties가 없음");
    return;
  }
  ocg_log("소스 PDF에서 OCG 복사 시작");
  bool created = false;
  sheet_oc_properties(sheet.pdf, &created);
  if (created) ocg_log("타겟 PDF에 OCProperties 생성");
  sheet.has_name_map = true;
  QPDFObjectHandle groups = src_props.getKey("/OCGs");
  const int count = groups.isArray() ? groups.getArrayNItems() : 0;
  ocg_log("소스 PDF에 " + std::to_string(count) + "개의 OCG 발견");
  for (int i = 0; i < count; ++i) {
    QPDFObjectHandle group = groups.getArrayItem(i);
    const std::string layer = ocg_layer_name(group);
    ocg_log("[" + std::to_string(i + 1) + "] 복사 중: " + layer);
    // sheet_group_for may have copied the group already, or the same source may be passed again;
    // skipping keeps the group from being declared twice.
    if (!sheet.groups.find(source, group).isNull()) {
      ocg_log("    → 이미 복사됨 (스킵)");
      continue;
    }
    QPDFObjectHandle copy = deep_copy_foreign(sheet.pdf, group);
    // /OCGs, /Order and /ON or /OFF must refer to one and the same object, which takes an indirect
    // reference; a direct copy would be written out separately in each list.
    if (!copy.isIndirect()) copy = sheet.pdf.makeIndirectObject(copy);
    declare_group(sheet.pdf, copy, off_by_default(src_props, group));
    sheet.groups.add(source, group, copy);
    ocg_log("    → 복사 완료");
  }
  ocg_log("OCG 복사 완료. 총 " + std::to_string(sheet.groups.name_count()) + "개의 고유 레이어");
}

// Copies a group on first use, which also covers a group that a page uses but its document does
// not list in /OCGs. Like copy_ocgs_from_source it records the copy in sheet.groups, so whichever
// of the two runs first does the work and the other finds it.
QPDFObjectHandle sheet_group_for(SheetDocument& sheet, const QPDF& source,
                                 QPDFObjectHandle src_group) {
  QPDFObjectHandle known = sheet.groups.find(source, src_group);
  if (!known.isNull()) return known;
  QPDFObjectHandle copy = deep_copy_foreign(sheet.pdf, src_group);
  if (!copy.isIndirect()) copy = sheet.pdf.makeIndirectObject(copy);
  QPDFObjectHandle src_props = const_cast<QPDF&>(source).getRoot().getKey("/OCProperties");
  declare_group(sheet.pdf, copy, src_props.isDictionary() && off_by_default(src_props, src_group));
  sheet.groups.add(source, src_group, copy);
  if (!ocg_layer_name(src_group).empty()) sheet.has_name_map = true;
  return copy;
}

QPDFObjectHandle make_form_stream(SheetDocument& sheet, QPDF& source, QPDFObjectHandle src_page) {
  const geometry::Box box = source_page_box(src_page);
  QPDFObjectHandle resources =
      copy_resources(sheet, source, pdf::inherited_attribute(src_page, "/Resources"), true, true);
  const std::string content = read_contents(src_page);
  // Both branches lead to the same picture. Without normalising, the /BBox keeps the page's own
  // corners and placement_matrix subtracts them; with it, the content is shifted to the origin
  // first.
  if (!NORMALIZE_FORM_BBOX) {
    return new_form(
        sheet.pdf, content,
        QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
            pdf::real(box.min_x), pdf::real(box.min_y), pdf::real(box.max_x), pdf::real(box.max_y)}),
        resources);
  }
  return new_form(sheet.pdf, form_prefix(box) + content + " Q", normalised_bbox(box), resources);
}

PageSplit split_page_by_ocg(QPDFObjectHandle src_page) {
  return split_content_by_ocg(read_contents(src_page));
}

PageSplit split_content_by_ocg(std::string_view content) {
  pdf::LayerSplit split = pdf::split_by_layer(pdf::parse_content(content), kLayerSplit);
  return PageSplit{std::move(split.pieces), split.has_ocg};
}

// Builds one form per block, in block order, without drawing them; make_wrapper_form draws them in
// the order of the list it gets. The forms share the page's box, so their contents stay in
// register when stacked.
std::vector<LayerForm> make_layer_forms(SheetDocument& sheet, QPDF& source,
                                         const std::vector<OcgBlock>& blocks,
                                         const geometry::Box& bbox,
                                         QPDFObjectHandle src_resources,
                                         const std::string& xobj_prefix) {
  std::vector<LayerForm> out;
  QPDFObjectHandle src_props = src_resources.isDictionary() ? src_resources.getKey("/Properties")
                                                            : QPDFObjectHandle::newNull();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const OcgBlock& block = blocks[i];
    const std::string body = pdf::unparse_content(block.ops);
    std::string data;
    QPDFObjectHandle box;
    if (NORMALIZE_FORM_BBOX) {
      data = form_prefix(bbox) + body + " Q";
      box = normalised_bbox(bbox);
    } else {
      data = body;
      box = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
          pdf::real(bbox.min_x), pdf::real(bbox.min_y), pdf::real(bbox.max_x), pdf::real(bbox.max_y)});
    }
    QPDFObjectHandle resources =
        copy_resources(sheet, source, src_resources, names_property(block.ops), false);
    LayerForm lf;
    lf.prop_name = block.prop_name;
    lf.name = xobj_prefix + "_L" + std::to_string(i);
    lf.form = new_form(sheet.pdf, data, box, resources);
    if (block.layered() && src_props.isDictionary()) {
      QPDFObjectHandle value = src_props.getKey(block.prop_name);
      if (is_ocg(value)) lf.src_layer = ocg_layer_name(value);
      // The /OC entry lets a viewer show or hide the whole form with its layer. A value that is
      // neither a group nor a membership dictionary gives no entry, and the form is then not tied
      // to a layer.
      if (auto oc = sheet_oc_for(sheet, source, value)) {
        lf.form.getDict().replaceKey("/OC", *oc);
        // A membership dictionary also marks the form's content, as the
        // source did: viewers that show or hide by marked content alone
        // then hide what the source hides (a group needs no such mark).
        if (!is_ocg(value)) {
          QPDFObjectHandle res = lf.form.getDict().getKey("/Resources");
          QPDFObjectHandle props = res.getKey("/Properties");
          if (!props.isDictionary()) {
            props = new_dict();
            res.replaceKey("/Properties", props);
          }
          std::string prop = "/QVOCMD";
          // Tries /QVOCMD, then /QVOCMD1, /QVOCMD2 and so on, so that a property of the source
          // with the same name is not overwritten.
          for (int n = 1; props.hasKey(prop); ++n) prop = "/QVOCMD" + std::to_string(n);
          props.replaceKey(prop, *oc);
          // The null filter and decode parameters tell qpdf that the new data is uncompressed. The
          // mark encloses data whole, including the q and Q put around it, so the pairs nest
          // properly.
          lf.form.replaceStreamData("/OC " + prop + " BDC\n" + data + "\nEMC\n", QPDFObjectHandle::newNull(),
                                    QPDFObjectHandle::newNull());
        }
      }
    }
    out.push_back(std::move(lf));
  }
  return out;
}

// Returns the matrix that puts the top-left corner of the turned box's extent at (x_pt, y_pt), y
// down from the sheet's top. Example: box 0 0 100 50, page height 800, target (20, 30), 90
// degrees. Then cs = 0, sn = -1, xmin = -50 and ymax = 0, and the result is 0 -1 1 0 20 770. The
// form covers x 20 to 70 and y 670 to 770, so its top edge is 30 below the page's top.
geometry::Affine placement_matrix(const geometry::Box& bbox, double page_h,
                                  double x_pt, double y_pt, double rot_deg) {
  const double fx0 = bbox.min_x, fy0 = bbox.min_y, fx1 = bbox.max_x, fy1 = bbox.max_y;
  const double X = x_pt;
  const double Y = page_h - y_pt;
  // A positive rot_deg turns clockwise as seen on the page, while a positive angle in PDF's y-up
  // space turns the other way, hence the sign.
  const double theta = (-rot_deg) * (std::numbers::pi / 180.0);
  const double cs = std::cos(theta);
  const double sn = std::sin(theta);
  const double w = fx1 - fx0;
  const double h = fy1 - fy0;
  // Corners relative to the box's top-left corner, which is the pivot; with y up the lower corners
  // are at -h.
  const double corners[4][2] = {{0, 0}, {w, 0}, {0, -h}, {w, -h}};
  double xmin = 0, ymax = 0;
  for (int i = 0; i < 4; ++i) {
    const double rx = cs * corners[i][0] + (-sn) * corners[i][1];
    const double ry = sn * corners[i][0] + cs * corners[i][1];
    if (i == 0 || rx < xmin) xmin = rx;
    if (i == 0 || ry > ymax) ymax = ry;
  }
  // The second bracket turns the offset that brings the box's top-left corner (fx0, fy1) to the
  // origin; the first moves the turned extent to the target. Together they make a box that does
  // not start at zero land in the same spot as one that does.
  const double e = (X - xmin) + ((-fx0) * cs + (-fy1) * (-sn));
  const double f = (Y - ymax) + ((-fx0) * sn + (-fy1) * cs);
  return {cs, sn, -sn, cs, e, f};
}

// q and Q confine the matrix to this one form, so that later content on the page is not moved by
// it. Fixed decimals avoid exponent notation, which PDF numbers do not allow.
std::string placement_content(const geometry::Affine& m, const std::string& name) {
  std::string out = "q";
  for (double v : m.numbers()) {
    out += ' ';
    out += format_fixed(v, 6);
  }
  return out + " cm " + name + " Do Q";
}

void place_form_top_left(SheetDocument& sheet, QPDFObjectHandle page, QPDF& source,
                          QPDFObjectHandle src_page, double x_pt, double y_pt, double rot_deg) {
  const double H = page_height(page);
  const std::pair<const QPDF*, QPDFObjGen> key{&source, src_page.getObjGen()};
  auto cached = sheet.page_forms.find(key);
  if (cached == sheet.page_forms.end()) {
    cached = sheet.page_forms.emplace(key, make_form_stream(sheet, source, src_page)).first;
  }
  QPDFObjectHandle form = cached->second;

  QPDFObjectHandle src_resources = pdf::inherited_attribute(src_page, "/Resources");
  if (src_resources.isDictionary() && src_resources.hasKey("/Properties")) {
    QPDFObjectHandle resources = pdf::dictionary_entry(page, "/Resources");
    QPDFObjectHandle target = pdf::dictionary_entry(resources, "/Properties");
    QPDFObjectHandle props = src_resources.getKey("/Properties");
    if (props.isDictionary()) {
      for (const std::string& key : props.getKeys()) {
        // The first source to use a name keeps it on the page. The forms do not depend on this,
        // because copy_resources gave them their own /Properties: two sources that both use /MC0
        // still reach their own layers.
        if (target.hasKey(key)) continue;
        QPDFObjectHandle value = props.getKey(key);
        if (!value.isDictionary()) continue;
        if (is_ocg(value)) {
          const std::string layer = ocg_layer_name(value);
          if (sheet.has_name_map && sheet.groups.has_name(layer)) {
            ocg_log("타겟 페이지에 Property 추가: " + key + " → " + layer);
          }
          target.replaceKey(key, sheet_group_for(sheet, source, value));
        } else if (auto oc = sheet_oc_for(sheet, source, value)) {
          target.replaceKey(key, *oc);
        } else {
          target.replaceKey(key, deep_copy_foreign(sheet.pdf, value));
        }
      }
    }
  }

  const geometry::Box bbox = bbox_numbers(form);
  const geometry::Affine m = placement_matrix(bbox, H, x_pt, y_pt, rot_deg);
  QPDFObjectHandle xobjects = xobject_dict(page);
  // The name comes from the box, so pages of equal size get the same base; the counter then yields
  // base, base_1, base_2. Repeated placements of one page get a new name each time for the same
  // form.
  const std::string base = "/Fm_" + md5_hex(form.getDict().getKey("/BBox").unparse()).substr(0, 8);
  std::string name = base;
  for (int counter = 1; xobjects.hasKey(name); ++counter)
    name = base + "_" + std::to_string(counter);
  xobjects.replaceKey(name, form);
  add_page_content(sheet.pdf, page, placement_content(m, name));
}

void place_form_as_wrapper(QPDF& pdf, QPDFObjectHandle page, QPDFObjectHandle form, double x_pt,
                            double y_pt, double rot_deg, int part_idx) {
  const double H = page_height(page);
  const geometry::Affine m = placement_matrix(bbox_numbers(form), H, x_pt, y_pt, rot_deg);
  const std::string name = "/FmW_" + std::to_string(part_idx);
  // Replaces an entry of the same name, so part_idx must differ between the parts placed on one
  // page; a repeat would make the earlier Do draw the later form.
  xobject_dict(page).replaceKey(name, form);
  add_page_content(pdf, page, placement_content(m, name));
}

// Gathers the layer forms in one form, so that a part is placed with one matrix. They are drawn in
// list order, later ones over earlier ones. When normalised they already start at the origin, so
// no further shift is added here.
QPDFObjectHandle make_wrapper_form(QPDF& pdf, const std::vector<LayerForm>& forms,
                                   const geometry::Box& bbox) {
  QPDFObjectHandle xobjects = new_dict();
  std::string content;
  for (const LayerForm& lf : forms) {
    xobjects.replaceKey(lf.name, lf.form);
    content += "q " + lf.name + " Do Q\n";
  }
  QPDFObjectHandle resources = new_dict();
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle box =
      NORMALIZE_FORM_BBOX
          ? normalised_bbox(bbox)
          : QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                pdf::real(bbox.min_x), pdf::real(bbox.min_y), pdf::real(bbox.max_x), pdf::real(bbox.max_y)});
  return new_form(pdf, content, box, resources);
}

// Returns the number of layer forms used, or 0 when the page was placed as a whole.
int place_part(SheetDocument& sheet, QPDFObjectHandle page, QPDF& source, QPDFObjectHandle src_page,
               double x_pt, double y_pt, double rot_deg, int part_idx,
               const std::string& source_key, bool mark_src_layers) {
  const std::pair<const QPDF*, QPDFObjGen> key{&source, src_page.getObjGen()};
  auto cached = sheet.layer_forms.find(key);
  // A page already in page_forms is placed as a whole again, without parsing its content for
  // layers a second time.
  if (cached == sheet.layer_forms.end() && !sheet.page_forms.count(key)) {
    const PageSplit split = split_page_by_ocg(src_page);
    if (split.has_ocg) {
      std::vector<LayerForm> forms =
          make_layer_forms(sheet, source, split.blocks, source_page_box(src_page),
                            pdf::inherited_attribute(src_page, "/Resources"), "");
      // The marks go on the cached forms, so the flag of the call that builds them holds for later
      // placements of the page as well.
      if (mark_src_layers) {
        for (LayerForm& lf : forms)
          lf.form.getDict().replaceKey("/QV_SrcLayer", pdf::text(lf.src_layer));
      }
      cached = sheet.layer_forms.emplace(key, std::move(forms)).first;
    }
  }
  // For finishing, each placed form names its job (the source's folder), by
  // which a refusal names the part.
  const std::string job = std::filesystem::path(source_key).parent_path().filename().string();
  if (cached == sheet.layer_forms.end()) {
    place_form_top_left(sheet, page, source, src_page, x_pt, y_pt, rot_deg);
    // place_form_top_left has put the form in the cache by now. That stream is shared by the
    // page's placements, so the job name set here shows on all of them.
    auto whole = sheet.page_forms.find(key);
    if (mark_src_layers && whole != sheet.page_forms.end() && !job.empty())
      whole->second.getDict().replaceKey("/QV_Job", pdf::text(job));
    return 0;
  }
  // The same forms under this part's own names.
  const std::string prefix =
      "/Fm_" + md5_hex(source_key).substr(0, 6) + "_" + std::to_string(part_idx);
  // Copies the names and handles but not the streams, so renaming leaves the cached entries as
  // they are while the parts share the same form objects.
  std::vector<LayerForm> forms = cached->second;
  for (std::size_t i = 0; i < forms.size(); ++i) forms[i].name = prefix + "_L" + std::to_string(i);
  const geometry::Box bbox = source_page_box(src_page);
  QPDFObjectHandle wrapper = make_wrapper_form(sheet.pdf, forms, bbox);
  if (mark_src_layers && !job.empty()) wrapper.getDict().replaceKey("/QV_Job", pdf::text(job));
  place_form_as_wrapper(sheet.pdf, page, wrapper, x_pt, y_pt, rot_deg, part_idx);
  return static_cast<int>(forms.size());
}

}  // namespace quorvane::creating_nest_pdf
