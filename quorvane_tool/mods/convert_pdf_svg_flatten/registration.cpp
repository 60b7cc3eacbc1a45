
// The runner's settings as the entry binds them and as the conversion
// request reads them, its entry, handler and registration.

#include "quorvane_tool/mods/convert_pdf_svg_flatten/registration.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/xml_document.hpp"

namespace quorvane::convert_pdf_svg_flatten {

namespace {

constexpr const char* kModuleName = "quorvane_tool.mods.convert_pdf_svg_flatten";

// ---- Arguments ----------------------------------------------------------

double number_param(const Json& v, std::string_view name) {
  // Booleans count as numbers here, true as 1.0 and false as 0.0.
  if (v.is_number() || v.is_boolean()) return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
  throw TypeError("'" + std::string(name) + "' must be a number, not " + type_name_of(v));
}

std::int64_t integer_param(const Json& v, std::string_view name) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // A float is refused even when its value is whole, so 3.0 does not pass for 3.
  if (v.is_number()) throw TypeError("'float' object cannot be interpreted as an integer");
  throw TypeError("'" + std::string(name) + "' must be an integer, not " + type_name_of(v));
}

// The runner's settings by name, bound to their members (whose initialisers
// are the defaults), in the order they are read.
std::span<const settings::Member<FlattenRunParams>> flatten_settings() {
  using P = FlattenRunParams;
  using settings::member;
  // Static because the returned span points into it. The same table supplies the names that
  // bind_flatten_params accepts, so a new row is both allowed as a key and read.
  static const settings::Member<P> table[] = {
      member("tol_flat", &P::tol_flat, number_param),
      member("rdp_eps", &P::rdp_eps, number_param),
      member("min_seg", &P::min_seg, number_param),
      member("decimals", &P::decimals,
             [](const Json& v, std::string_view name) {
               // The kind is checked before the range. num_workers has no range check in this
               // table; its lower bound is left to the runner.
               return require_int_range(integer_param(v, name), name, kMinRoundDecimals, kMaxRoundDecimals);
             }),
      member("offset", &P::offset, number_param),
      member("num_workers", &P::num_workers, integer_param),
      // Null is "use rdp_eps", as an absent value.
      member("rdp_eps_curve", &P::rdp_eps_curve,
             [](const Json& v, std::string_view name) -> std::optional<double> {
               if (v.is_null()) return std::nullopt;
               return number_param(v, name);
             }),
  };
  return table;
}

// Unwraps the single settings argument; the exit code goes back as a JSON integer.
Json svg_flatten_entry(const Call& call) {
  return svg_flatten(bind_single("svg_flatten", "settings", call));
}
}  // namespace

// Checks the keys first, then the kind of hotfolder, then reads the other settings over the
// defaults of FlattenRunParams. A misspelt key such as "tolflat" is therefore a TypeError instead
// of silently leaving tol_flat at 0.1.
FlattenRunParams bind_flatten_params(const Json& params) {
  if (!params.is_object()) {
    throw TypeError("start_flatten_svg_paths() argument after ** must be a mapping, not " +
                    type_name_of(params));
  }
  // Built once, on the first call, from hotfolder and the names in the settings table, so the two
  // cannot drift apart.
  static const Signature signature = [] {
    std::vector<std::string_view> names = {"hotfolder"};
    for (const auto& m : flatten_settings()) names.push_back(m.name);
    return Signature("start_flatten_svg_paths", std::move(names), 1);
  }();
  // Called for its checks alone. It must come before the lookup of hotfolder, because operator[]
  // on a const JSON object neither inserts nor reports a missing key.
  bind_call(signature, Json::array(), params);
  FlattenRunParams p;
  const Json& hot = params["hotfolder"];
  if (!hot.is_string()) {
    throw TypeError("expected str, bytes or os.PathLike object, not " + type_name_of(hot));
  }
  p.hotfolder = hot.get<std::string>();
  settings::fill(flatten_settings(), p, params);
  return p;
}
namespace {

// The entry's answer for a run: its errors are the run's failure, told in
// the run's own lines.
template <class Run>
int flatten_code(const Run& run) {
  try {
    // NothingToDo counts as success, and so does a Done run in which some files failed; callers
    // that need the counts must take them from the summary.
    return run().outcome == FlattenRunOutcome::Failed ? 1 : 0;
  } catch (const TypeError& e) {
    // This clause has to stand before the general one to get its own wording. It also catches a
    // TypeError raised during the run itself, not just one from binding.
    print_line(printable_line(std::string("함수 호출 오류: ") + e.what()));
    print_line("필수 파라미터(queued_dir)가 없거나 잘못된 파라미터가 포함되었는지 확인하세요.");
    return 1;
  } catch (const std::exception& e) {
    // Whatever must pass through to the caller has to be a type outside std::exception.
    print_line(printable_line(std::string("알 수 없는 오류 발생: ") + e.what()));
    return 1;
  }
}

}  // namespace

int svg_flatten(const Json& params) {
  // Binding happens inside the lambda, so that its errors become printed lines and code 1 instead
  // of leaving the function.
  return flatten_code([&] { return start_flatten_svg_paths(bind_flatten_params(params)); });
}

int run_svg_flatten(const FlattenRunParams& params) {
  return flatten_code([&] { return start_flatten_svg_paths(params); });
}

// ---- The conversion type "convert_pdf_svg_flatten" ----

std::span<const settings::RequestMember<FlattenRunParams>> flatten_request_settings() {
  using P = FlattenRunParams;
  using settings::member;
  // The request's readers: any number form, a text too.
  constexpr auto curve = [](const Json& v) -> std::optional<double> { return to_number(v); };
  // Same range as the entry's decimals, but through the request's more lenient integer reader.
  constexpr auto decimals = [](const Json& v, std::string_view name) {
    return to_int_in(v, name, kMinRoundDecimals, kMaxRoundDecimals);
  };
  // A row with one default uses it on both sides; a row with two gives the request's first and the
  // entry's second. A request without tol_flat thus runs with 0.01, where the entry uses 0.1.
  // There is no row for num_workers, so a request cannot set it.
  static const settings::RequestMember<P> table[] = {
      // the setting                                      request                         entry (when it differs)
      {member("hotfolder", &P::hotfolder),                 ""},
      {member("tol_flat", &P::tol_flat),                   convert_pdf_svg_flatten::kRequestTolFlat,      convert_pdf_svg_flatten::kDefaultTolFlat},
      {member("rdp_eps", &P::rdp_eps),                     convert_pdf_svg_flatten::kRequestRdpEps,       convert_pdf_svg_flatten::kDefaultRdpEps},
      {member("rdp_eps_curve", &P::rdp_eps_curve, curve),  convert_pdf_svg_flatten::kRequestRdpEpsCurve,  nullptr},
      {member("min_seg", &P::min_seg),                     convert_pdf_svg_flatten::kDefaultMinSeg},
      {member("decimals", &P::decimals, decimals),         convert_pdf_svg_flatten::kDefaultDecimals},
      {member("offset", &P::offset),                       convert_pdf_svg_flatten::kDefaultOffset},
  };
  return table;
}

using handlers::guarded;
using handlers::number_text;

// The step is moved into the returned closure, which owns it and can be called for many requests.
ConvertFn convert_pdf_svg_flatten_handler(FlattenStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    // An error raised while reading leaves the handler directly, since guarded wraps only the step
    // further down.
    const FlattenRunParams p = settings::read_request(flatten_request_settings(), args);
    // The request's default for hotfolder is empty text, so a missing value ends here with code 1
    // before the step runs.
    if (p.hotfolder.empty()) {
      log_line("[convert:hotfolder] error: 'hotfolder' need a parameter.");
      return 1;
    }
    log_line("[convert:svg flatten] 변환 시작");
    log_line("  hotfolder: " + p.hotfolder);
    // Dereferencing rdp_eps_curve needs a value in it. The request side provides one: its default
    // is 0.005 and its reader always yields a number. Making that default null would break this
    // line.
    log_line("  tol_flat: " + number_text(p.tol_flat) + ", rdp_eps: " + number_text(p.rdp_eps) +
             ", rdp_eps_curve: " + number_text(*p.rdp_eps_curve) + ", min_seg: " + number_text(p.min_seg));
    log_line("  decimals: " + std::to_string(p.decimals) + ", offset: " + number_text(p.offset));
    return guarded("[convert:svg_flatten] 오류: ", [&]() -> Json {
      const int code = step(p);
      // Only code 0 is logged as completion; the code itself is the handler's answer.
      log_line(code == 0 ? "[convert:svg_flatten] 완료!" : "[convert:svg_flatten] 실패!");
      return code;
    });
  };
}

void register_convert_pdf_svg_flatten(ModuleRegistry& registry) {
  Module m;
  m.name = kModuleName;
  // Source files are handled on several worker threads, and libxml2 wants its global setup done
  // before threads start parsing.
  m.init = [] { xml::init_xml(); };
  m.entries.emplace("svg_flatten", svg_flatten_entry);
  // The handler takes its default step, run_svg_flatten, so the entry and the conversion end in
  // the same runner and differ in how settings are read.
  m.conversions.emplace("convert_pdf_svg_flatten", convert_pdf_svg_flatten_handler());
  registry.add(std::move(m));
}

}  // namespace quorvane::convert_pdf_svg_flatten
