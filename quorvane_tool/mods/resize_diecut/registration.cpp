// The resize request: its settings, the entry process_resize_diecut and the
// conversion type "sticker_resize_diecut", which read them once and run.
#include <exception>
#include <span>
#include <utility>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/resize_diecut/registration.hpp"

namespace quorvane::resize_diecut {

// Both ways into the resize, the entry and the conversion, read their arguments through this one
// table, so a setting added here reaches both.
std::span<const RequestSetting> request_settings() {
  using S = ResizeRequest;
  using settings::member;
  // An option object; false, null, 0, "" and [] read as {}.
  constexpr auto object_or_empty = [](const Json& v) {
    // The truth test must precede the type check: an empty list becomes {}, while a list with
    // elements goes on to the TypeError.
    if (!is_truthy(v)) return Json::object();
    if (!v.is_object()) throw TypeError("die_cut_option and kiss_cut_regen must be objects");
    return v;
  };
  static const RequestSetting table[] = {
      // the setting                                                        request          entry (when it differs)
      {member("job_id", &S::job_id),                                         ""},
      {member("hotfolder", &S::hotfolder),                                   ""},
      {member("input_pdf", &S::input_pdf),                                   nullptr},
      {member("output_pdf", &S::output_pdf),                                 nullptr},
      {member("die_cut_width_mm", &S::die_cut_width_mm, settings::real_or_zero),   0,     0.0},
      {member("die_cut_height_mm", &S::die_cut_height_mm, settings::real_or_zero), 0,     0.0},
      {member("die_cut_option", &S::die_cut_option, object_or_empty),        Json::object()},
      {member("kiss_cut_regen", &S::kiss_cut_regen, object_or_empty),        Json::object()},
  };
  return table;
}

// Reads the settings and hands them to the overload that does the work. Nothing is caught here, so
// a bad setting's exception reaches the caller, unlike in the conversion handler.
int process_resize_diecut(const Json& args) {
  (void)has_arg(args, "job_id");  // arguments that are no object: the readers' TypeError
  return process_resize_diecut(settings::read_request(request_settings(), args));
}

// ---- The conversion type "sticker_resize_diecut" ----

using handlers::guarded;

ConvertFn sticker_resize_diecut_handler(ResizeStep step) {
  // The step is moved into the closure, so the handler owns it for as long as the handler exists.
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded(
        "[sticker_resize_diecut] error: ",
        [&]() -> Json {
          log_line("[sticker_resize_diecut] start");
          // Reading inside the guarded body matters: a die_cut_option of the wrong type then ends
          // as a reported failure, just like an exception from the step.
          return step(settings::read_request(request_settings(), args));
        },
        [](const std::exception& e) {
          // The result carries no job_id, since the exception may come from reading the request
          // itself. Failures the step finds on its own, such as a missing input file, are written
          // by the step with the id and returned as 1, without passing through here.
          Json failure = Json::object();
          failure["ok"] = false;
          failure["error"] = e.what();
          write_result(failure, kAsciiResult);
        });
  };
}

void register_resize_diecut(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.resize_diecut";
  m.entries["process_resize_diecut"] = [](const Call& call) -> Json {
    return process_resize_diecut(bind_single("process_resize_diecut", "args", call));
  };
  // process_resize_diecut is overloaded, so the cast is needed to pick the version taking a
  // ResizeRequest; the bare name could not be converted to a ResizeStep.
  m.conversions.emplace("sticker_resize_diecut",
                        sticker_resize_diecut_handler(
                            static_cast<int (*)(const ResizeRequest&)>(process_resize_diecut)));
  // The module is moved into the registry, so its entries and conversions must be filled in before
  // this.
  registry.add(std::move(m));
}

}  // namespace quorvane::resize_diecut
