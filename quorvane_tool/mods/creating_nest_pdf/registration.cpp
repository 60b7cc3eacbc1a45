// The nesting request's readings: the entry's settings as process_nesting
// binds them, the conversion type's settings and handler, and the module's
// registration.
#include "quorvane_tool/mods/creating_nest_pdf/registration.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane::creating_nest_pdf {

namespace {

// A setting of NestingParams, also one its base class declares.
template <class B, class T, class... Read>
settings::Member<NestingParams> nest_setting(std::string_view name, T B::*m, Read... read) {
  return settings::member<NestingParams, T>(name, static_cast<T NestingParams::*>(m), read...);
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

namespace {

// A setting's key in the request and in the entry: one, unless written apart.
struct Keys {
  Keys(const char* both) : request(both), entry(both) {}  // NOLINT: a single key reads as both
  Keys(std::string_view request_key, std::string_view entry_key) : request(request_key), entry(entry_key) {}
  std::string_view request;
  std::string_view entry;
};

// One row per setting: the request's key, reader and defaults, and the
// entry's key and position among its parameters (the entry reads each by
// the member's type).
struct NestingSetting {
  RequestSetting request;
  settings::Member<NestingParams> entry;
  int entry_position;
};

template <class B, class T, class... Read>
NestingSetting setting(int entry_position, Keys key, T B::*m, Json request_default, Json entry_default,
                       Read... read) {
  return {{nest_setting(key.request, m, read...), std::move(request_default), std::move(entry_default)},
          nest_setting(key.entry, m), entry_position};
}

std::span<const NestingSetting> nesting_settings() {
  using S = NestingParams;
  static const NestingSetting table[] = {
      // entry  the setting                                               request   entry
      setting(0,  "process_id", &S::process_id,                               "",       ""),
      setting(1,  "hotfolder", &S::hotfolder,                                 "",       ""),
      setting(2,  "ratio", &S::ratio,                                         1.0,      1.0),
      setting(3,  "padding", &S::padding,                                     5.0,      1.0),
      setting(4,  "is_mark", &S::is_mark,                                     true,     true,     mark_switch),
      setting(5,  "mark_margin", &S::mark_margin,                             2.0,      10,       mark_offset),
      setting(6,  "mark_radius", &S::mark_radius,                             2.5,      2.5,      mark_size),
      setting(8,  "mark_radius2", &S::mark_radius2,                           0,        0,        mark_size),
      setting(9,  "mark_type", &S::mark_type,                                 "circle", "circle"),
      setting(10, "mark_l_length", &S::mark_l_length,                         20,       20,       mark_size),
      setting(11, "mark_l_line_width", &S::mark_l_line_width,                 1.0,      1.0,      mark_size),
      setting(12, "mark_l_margin", &S::mark_l_margin,                         15,       15,       mark_offset),
      setting(7,  {"offsets", "offsets_data"}, &S::offsets_data,              nullptr,  nullptr),
      setting(13, "finalize", &S::finalize,                                   nullptr,  nullptr),
  };
  return table;
}

// The entry's parameters, in their positional order, bound to their
// members (the initialisers are the defaults).
std::span<const settings::Member<NestingParams>> entry_settings() {
  static const std::vector<settings::Member<NestingParams>> table = [] {
    const std::span<const NestingSetting> rows = nesting_settings();
    std::vector<settings::Member<NestingParams>> out(rows.size());
    std::vector<bool> taken(rows.size(), false);
    for (const NestingSetting& row : rows) {
      const auto at = static_cast<std::size_t>(row.entry_position);
      if (row.entry_position < 0 || at >= rows.size() || taken[at]) {
        throw std::logic_error("nesting settings: entry position " + std::to_string(row.entry_position));
      }
      taken[at] = true;
      out[at] = row.entry;
    }
    return out;
  }();
  return table;
}

}  // namespace

std::span<const RequestSetting> request_settings() {
  static const std::vector<RequestSetting> table = [] {
    std::vector<RequestSetting> out;
    for (const NestingSetting& row : nesting_settings()) out.push_back(row.request);
    return out;
  }();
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
  m.name = "quorvane_tool.mods.creating_nest_pdf";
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
