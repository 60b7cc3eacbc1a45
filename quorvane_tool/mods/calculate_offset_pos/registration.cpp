// The module's registration: the entry process_offset and the conversion
// type "calculate_offset_pos".
#include "quorvane_tool/mods/calculate_offset_pos/registration.hpp"

#include <string>

#include "quorvane_tool/core/call_binding.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/path_component.hpp"

namespace quorvane::calculate_offset_pos {

using handlers::guarded;
using handlers::step_exit_code;

// The returned lambda owns `step`, moved into it, so the handler stays usable after this function
// returns. An empty id skips the name check and reaches `step` as it is; any other id is checked
// before `step` runs.
ConvertFn calculate_offset_pos_handler(OffsetStep step) {
  return [step = std::move(step)](ModuleRegistry&, const Json& args) -> Json {
    return guarded("[calculate_offset_pos] 오류: ", [&]() -> Json {
      const OffsetSettings s = settings::read_request(request_settings(), args);
      // The id names the run folder under processing/nesting.
      if (!s.nesting_uuid.empty()) require_plain_name(s.nesting_uuid, "process_id");
      // No value: the nesting result is missing or unreadable.
      return step_exit_code(step(s), true);
    });
  };
}

void register_calculate_offset_pos(ModuleRegistry& registry) {
  Module m;
  m.name = "quorvane_tool.mods.calculate_offset_pos";
  m.entries.emplace("process_offset", [](const Call& call) -> Json {
    // Built once, on the first call. The 2 says that both names are required.
    static const Signature sig("process_offset", {"hotfolder", "nesting_uuid"}, 2);
    const Json a = bind_call(sig, call);
    const Json& hotfolder = a["hotfolder"];
    const Json& uuid = a["nesting_uuid"];
    // Checked before either get runs, so that a null or a number is answered with a TypeError
    // naming both arguments.
    if (!hotfolder.is_string() || !uuid.is_string()) {
      throw TypeError("process_offset() takes the texts hotfolder and nesting_uuid");
    }
    return process_offset(OffsetSettings{hotfolder.get<std::string>(), uuid.get<std::string>()});
  });
  // The cast names the overload that takes OffsetSettings, because std::function cannot choose
  // among overloads by itself.
  m.conversions.emplace("calculate_offset_pos",
                        calculate_offset_pos_handler(static_cast<Json (*)(const OffsetSettings&)>(process_offset)));
  registry.add(std::move(m));
}

}  // namespace quorvane::calculate_offset_pos
