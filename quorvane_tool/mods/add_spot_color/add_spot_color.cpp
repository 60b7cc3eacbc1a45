#include "quorvane_tool/mods/add_spot_color/add_spot_color.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/cut_layer.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_check.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/add_spot_color/page_rewrite.hpp"
#include "quorvane_tool/mods/add_spot_color/spot_colour.hpp"
#include "quorvane_tool/mods/add_spot_color/target_layer.hpp"
#include "quorvane_tool/pdf/cut_paint.hpp"
#include "quorvane_tool/pdf/document.hpp"

namespace quorvane::add_spot_color {

namespace fs = std::filesystem;

namespace {

// The page's own resources, made direct first when they are an object that
// other pages may share.
QPDFObjectHandle own_resources(QPDFObjectHandle page) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Resources", resources);
  } else if (resources.isIndirect()) {
    resources = resources.shallowCopy();
    page.replaceKey("/Resources", resources);
  }
  return resources;
}

}  // namespace

int add_spot_color_to_kalsun(const SpotRequest& r, std::string* failure) {
  // Refused before the input is read: nothing of such a request is written.
  require_no_nul(r.pdf_path, "input");
  require_no_nul(r.output_path, "output");
  check_spot_colour(r.spot_name, r.cmyk_values);
  require_number_range(r.tint, "tint", 0.0, 1.0);
  // An output that is a FIFO or a device is refused before the work.
  (void)output_file_of(r.output_path);
  std::shared_ptr<QPDF> doc = pdf::open_document(r.pdf_path);
  doc->pushInheritedAttributesToPage();
  const QPDFObjectHandle spot = create_spot_colorspace(*doc, r.spot_name, r.cmyk_values);
  const TargetLayers targets = find_target_ocgs(*doc, r.layer_name);
  if (targets.empty()) {
    const std::string warning = "[경고] 레이어 '" + r.layer_name +
                                "'(OCG)을 찾지 못했습니다. (루트 OCProperties 없음/이름 불일치 가능)";
    print_line(printable_line(warning));
    // Nothing was recoloured: the host must not take this for a finished
    // file, and no copy of the input appears at the output path.
    if (failure) *failure = warning.substr(std::string_view("[경고] ").size());
    return 1;
  }

  bool any_page_changed = false;
  int number = 0;
  for (QPDFObjectHandle page : doc->getAllPages()) {
    check_interrupt();
    ++number;
    QPDFObjectHandle resources = own_resources(page);
    const std::vector<std::string> names = names_bound_to(resources, targets);
    const std::string cs_name = ensure_colorspace(resources, spot);
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const QPDFObjectHandle& t) { return pdf::shows_text_in_layer(page, t); }))
      print_line(printable_line("[경고] " + pdf::text_in_cut_warning("'" + r.layer_name + "' 레이어")));
    // A page counts as changed when some colour or painting of the layer
    // was rewritten: a block of images alone changes nothing on the plates.
    bool recoloured = false;
    if (!names.empty()) modify_page_contents(*doc, page, names, cs_name, r.tint, &recoloured);
    modify_form_xobjects(*doc, page, targets, spot, r.tint, &recoloured);
    if (recoloured) {
      any_page_changed = true;
      print_line("[add_spot_color] page " + std::to_string(number) + ": spot color applied");
    } else {
      print_line("[add_spot_color] page " + std::to_string(number) + ": no change");
    }
  }
  if (!any_page_changed) {
    // The layer is there but nothing of it was recoloured: a failure, and
    // whatever is at the output path stays as it was.
    const std::string warning = "[경고] 레이어 '" + r.layer_name +
                                "'(OCG)에서 스팟컬러로 바꾼 그림이 없습니다. 출력 파일을 쓰지 않았습니다: " +
                                r.output_path;
    print_line(printable_line(warning));
    if (failure) *failure = warning.substr(std::string_view("[경고] ").size());
    return 1;
  }
  // Always through a temporary file in the output's folder and a rename: an
  // output that is the input (still open and read lazily) is replaced only
  // once complete, and a failed write leaves it as it was. A link at the
  // output is followed (the shared writer's rule), so an output that names
  // the input through a link rewrites the input.
  pdf::save_atomic(*doc, r.output_path);
  doc.reset();
  print_line(printable_line("[add_spot_color] done: " + r.output_path));
  return 0;
}

// ---- The conversion type "add_spot_color" ----

namespace {

Json default_cmyk() { return Json::array({0.0, 1.0, 0.0, 0.0}); }

// The tint: numbers as they are, true/false as 1.0/0.0, a text that holds no
// number 1.0; null, lists and objects are a TypeError.
double tint_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_number_text(v.get_ref<const std::string&>()).value_or(1.0);
  throw TypeError("float() argument must be a string or a real number, not '" +
                  type_name_of(v) + "'");
}

// An absent or empty name takes the step's own default: an empty colourant
// name would make a corrupt Separation.
template <const char* Fallback>
std::string name_or_default(const Json& v) {
  std::string text = text_form(v);
  return text.empty() ? std::string(Fallback) : text;
}

}  // namespace

std::span<const RequestSetting> request_settings() {
  using R = SpotRequest;
  using settings::member;
  using settings::written;
  static const RequestSetting table[] = {
      // the setting                                                          request  entry (when it differs)
      {member("input", &R::pdf_path),                                          ""},
      {member("output", &R::output_path),                                      ""},
      {member("layer_name", &R::layer_name, name_or_default<kCutLayerName>),   "",      kCutLayerName},
      {member("spot_name", &R::spot_name, name_or_default<kDieCutSpot>),       "",      kDieCutSpot},
      {written("cmyk_values", &R::cmyk_values),                                "",      Json::array({0.0, 1.0, 0.0, 0.0})},
      {member("tint", &R::tint, tint_of),                                      "1.0",   1.0},
  };
  return table;
}

void emit_failure(const std::string& reason) {
  Json line = Json::object();
  line["ok"] = false;
  line["error"] = reason;
  write_result(line, kUnicodeResult);
}

int run_request(const SpotRequest& r) {
  std::string failure;
  const int code = add_spot_color_to_kalsun(r, &failure);
  if (code != 0) emit_failure(failure);
  return code;
}

std::optional<Json> parse_cmyk_values(const Json& raw) {
  // A JSON list of four numbers is taken as it stands.
  if (raw.is_array() && raw.size() == 4) {
    bool numbers = true;
    for (const Json& v : raw) numbers = numbers && v.is_number();
    if (numbers) return raw;
  }
  std::string text = text_form(raw);
  if (text.empty()) return default_cmyk();
  Json values = Json::array();
  for (std::string_view piece : split_commas(text)) {
    if (piece.empty()) continue;
    std::optional<double> d = parse_number_text(piece);
    if (!d) return std::nullopt;
    values.push_back(*d);
  }
  return values;
}

}  // namespace quorvane::add_spot_color
