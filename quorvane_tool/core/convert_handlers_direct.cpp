// Conversion types whose handlers add little of their own: one call of one
// step, a start or completion line at most.

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/convert_handlers.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/path_component.hpp"
#include "quorvane_tool/core/runner.hpp"

namespace quorvane::handlers {

namespace {

Json path_text(const Json& v) { return to_path(v).string(); }

// 0 when the returned dictionary's `ok` is set; anything else gives 1.
int ok_code(const Json& result) {
  if (!result.is_object()) return 1;
  auto it = result.find("ok");
  return it != result.end() && is_truthy(*it) ? 0 : 1;
}

}  // namespace

Json _handle_pdf_thumb(Runner& runner, const Json& args) {
  const EntryFn& process_thumb = bind_entry(runner, "pdf_thumb", "process_thumb");
  return process_thumb(Call{Json::array({args}), Json::object()});
}

Json _handle_svg_to_polygon(Runner& runner, const Json& args) {
  const EntryFn& process_folder = bind_entry(runner, "convert_svg_polygon", "process_folder");
  std::string job_id = text_form(require_arg(args, "job_id"));
  Json queued_dir = path_text(require_arg(args, "queued_dir"));
  // A tolerance beyond the outline coordinate bound would simplify every outline away.
  double tolerance = to_number_in(require_arg(args, "tolerance"), "tolerance", 0.0, 1e9);
  // Fewer than five samples cannot describe a curve; the sampler's own count.
  std::int64_t num_samples = to_int(require_arg(args, "num_samples")) >= 5
                                 ? to_int(require_arg(args, "num_samples"))
                                 : 50;
  Json result = process_folder(
      Call{Json::array({job_id, queued_dir, tolerance, num_samples}), Json::object()});
  log_line("[convert:svg_to_polygon] 완료!");
  // A step that answers failure (a missing folder, no file converted) makes
  // the request fail; a step that answers nothing is taken as done.
  return step_exit_code(result, false);
}

Json _handle_watch_hotfolder(Runner& runner, const Json& args) {
  const EntryFn& process_folder = bind_entry(runner, "watch_hotfolder", "process_folder");
  Json inbox = path_text(require_arg(args, "hotfolder_path"));
  Json work_path = get_arg(args, "work_path");
  if (is_truthy(work_path)) work_path = path_text(work_path);
  Json allowed_exts = get_arg(args, "allowed_exts");
  Json kwargs = Json::object();
  kwargs["work_path"] = work_path;
  kwargs["allowed_exts"] = allowed_exts;
  // The request's worker count reaches the watcher (it was dropped here before).
  if (has_arg(args, "max_workers")) kwargs["max_workers"] = get_arg(args, "max_workers");
  process_folder(Call{Json::array({inbox}), kwargs});
  log_line("[convert:watch_hotfolder] 완료!");
  return 0;
}

Json _handle_calculate_offset_pos(Runner& runner, const Json& args) {
  const EntryFn& process_offset = bind_entry(runner, "calculate_offset_pos", "process_offset");
  return guarded("[calculate_offset_pos] 오류: ", [&]() -> Json {
    std::string hotfolder = text_form(get_arg(args, "hotfolder", ""));
    std::string process_id = text_form(get_arg(args, "process_id", ""));
    // The id names the run folder under processing/nesting.
    if (!process_id.empty()) require_plain_name(process_id, "process_id");
    Json kwargs = Json::object();
    kwargs["nesting_uuid"] = process_id;
    Json result = process_offset(Call{Json::array({hotfolder}), kwargs});
    // No value: the nesting result is missing or unreadable.
    return step_exit_code(result, true);
  });
}

Json _handle_creating_sheet_nest_pdf(Runner& runner, const Json& args) {
  const EntryFn& run = bind_entry(runner, "creating_sheet_nest_pdf", "run");
  log_line("[convert:creating_sheet_nest_pdf] start");
  return ok_code(run(Call{Json::array({args}), Json::object()}));
}

Json _handle_sticker_production_pdf(Runner& runner, const Json& args) {
  const EntryFn& run = bind_entry(runner, "sticker_production_pdf", "run");
  log_line("[convert:sticker_production_pdf] start");
  return ok_code(run(Call{Json::array({args}), Json::object()}));
}

Json _handle_extract_pdf_dims(Runner& runner, const Json& args) {
  const EntryFn& extract_dims_batch = bind_entry(runner, "extract_pdf_dims", "extract_dims_batch");
  log_line("[convert:extract_pdf_dims] start");
  return extract_dims_batch(Call{Json::array({args}), Json::object()});
}

}  // namespace quorvane::handlers
