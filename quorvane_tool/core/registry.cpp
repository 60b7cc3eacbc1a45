/*
 * Maps names to command handlers and to modules with entry functions, and runs conversion requests
 * through them. ModuleRegistry keeps its modules in a map under a mutex, with a separate list for
 * their order; load runs a module's init on demand, and require and entry build on load.
 * CommandRegistry stores a convert command whose handler picks a step by the request's type, looks
 * up the entry function and hands it a Call. A module has to be added before a request that needs
 * it, or the lookup throws.
 */
#include "quorvane_tool/core/registry.hpp"

#include <stdexcept>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

void HandlerTable::set(const std::string& name, NamedHandler handler) {
  for (auto& [key, value] : entries_) {
    if (key == name) {
      value = std::move(handler);
      return;
    }
  }
  entries_.emplace_back(name, std::move(handler));
}

void HandlerTable::merge(const HandlerTable& other) {
  for (const auto& [key, value] : other.entries_) set(key, value);
}

// The pointer leads into the entry vector, so a later set or merge that adds a name can leave it
// dangling. Use it before the table changes.
const NamedHandler* HandlerTable::find(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::vector<std::string> HandlerTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

void ModuleRegistry::add(Module module) {
  std::lock_guard lock(mutex_);
  std::string name = module.name;
  if (modules_.find(name) == modules_.end()) order_.push_back(name);
  // The fresh Slot resets loaded, so a replacement runs its own init at the next load. A pointer
  // from an earlier load then shows the new module, but a reference from entry into the old one is
  // no longer valid.
  modules_[name] = Slot{std::move(module), false};
}

std::vector<ModuleRegistry::ConversionType> ModuleRegistry::conversion_types() {
  std::lock_guard lock(mutex_);
  std::vector<ConversionType> out;
  for (const std::string& name : order_) {
    for (const auto& entry : modules_.at(name).module.conversions) out.push_back({entry.first, name});
  }
  return out;
}

const Module* ModuleRegistry::load(std::string_view name) {
  std::function<void()> init;
  Slot* slot = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = modules_.find(name);
    if (it == modules_.end()) return nullptr;
    // The slot stays at this address after the lock is released, because map nodes do not move on
    // insertion and nothing here erases them.
    slot = &it->second;
    if (slot->loaded) return &slot->module;
    // Copied out so that it can run without the lock: an init that calls back into the registry
    // would otherwise deadlock on the non-recursive mutex.
    init = slot->module.init;
  }
  // A module whose set-up failed is not loaded: the next load tries again.
  if (init) init();
  std::lock_guard lock(mutex_);
  slot->loaded = true;
  return &slot->module;
}

const Module& ModuleRegistry::require(std::string_view name) {
  const Module* m = load(name);
  if (!m) throw ModuleNotFoundError(name);
  return *m;
}

const EntryFn& ModuleRegistry::entry(std::string_view name, std::string_view fn) {
  const Module& m = require(name);
  auto it = m.entries.find(fn);
  if (it == m.entries.end()) {
    throw std::logic_error("module " + std::string(name) + " has no entry " + std::string(fn));
  }
  return it->second;
}

// The registry is built at the first call, so it is ready even for code that runs during static
// initialization.
ModuleRegistry& module_registry() {
  static ModuleRegistry registry;
  return registry;
}

namespace registry {

namespace fs = std::filesystem;

const std::vector<std::string> COMMAND_MODULES = {
    "quorvane_tool.mods.pdf_thumb", "quorvane_tool.mods.http_download", "quorvane_tool.mods.gs_pdfx",
    "quorvane_tool.mods.ai_run",    "quorvane_tool.mods.nest",
};

namespace {

void say(const std::string& text) { print_line(printable_line(text)); }

// A path as the messages show it: its normal form.
std::string path_text(const fs::path& p) { return normal_path_text(p.string()); }

// Runs a step; an error it raises is reported and gives 1.
Json guarded(const std::function<Json()>& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    say(std::string("[convert] error: ") + e.what());
    print_stack_trace(e);
    return 1;
  }
}

// The hot folder of a request: `hotfolder`, else `hot_folder`; null when
// neither is set.
Json hot_folder_of(const Json& args) {
  // The test is on truth, not presence, so a null hotfolder also falls back to hot_folder.
  Json hot = get_arg(args, "hotfolder");
  if (!is_truthy(hot)) hot = get_arg(args, "hot_folder");
  return is_truthy(hot) ? hot : Json();
}

// The input folder is a job folder (its name the job id); the job runner
// writes derived/svg/<job id>.svg in it, which then goes to the output
// folder when that is another one.
Json pdf_to_svg(ModuleRegistry& modules, const Json& args) {
  // These reads stand outside the guard, so a missing or unconvertible key leaves as an exception;
  // moved inside, it would become exit code 1.
  const fs::path input = to_path(require_arg(args, "input"));
  const fs::path output = to_path(require_arg(args, "output"));
  const double ratio = to_number(get_arg(args, "ratio", 1.0));
  const std::int64_t page = to_int(get_arg(args, "page", 1));
  Json layer = get_arg(args, "layer");
  if (!is_truthy(layer)) layer = nullptr;
  // Poppler is the one renderer, so the renderer preference changes nothing.
  (void)is_truthy(get_arg(args, "use_poppler_first", false));

  say("[convert] PDF → SVG 변환작업");
  say("  입력 폴더: " + path_text(input));
  say("  출력 폴더: " + path_text(output));
  say("  축소 비율: " + text_form(Json(ratio)));
  say("  대상 페이지: " + std::to_string(page));
  say("  레이어이름: " + (layer.is_null() ? std::string("전체") : text_form(layer)));

  return guarded([&]() -> Json {
    const EntryFn& process_folder = modules.entry("quorvane_tool.mods.convert_pdf_svg", "process_folder");
    // Thrown under the guard, so page 2 prints an error and returns 1. The module lookup comes
    // first, so a missing module is what gets reported when both apply.
    if (page != 1) {
      throw ValueError("page " + std::to_string(page) + " cannot be converted: the job runner converts page 1");
    }
    // The last part of the normalized path is the job id: for /jobs/A17 the runner gets "A17",
    // "/jobs/A17" and the ratio.
    const fs::path job_dir = path_text(input);
    const std::string job_id = job_dir.filename().string();
    Call call;
    call.args = Json::array({job_id, job_dir.string(), ratio});
    call.kwargs = Json{{"target_layer_name", layer}};
    if (!is_truthy(process_folder(call))) {
      say("[convert] error: PDF → SVG conversion failed: " + job_id);
      return 1;
    }
    const fs::path svg = hot_folder::svg_dir(job_dir) / (job_id + ".svg");
    // Normal forms are compared, so another spelling of the same folder does not cause the SVG to
    // be rewritten onto itself.
    if (path_text(output) != path_text(svg.parent_path())) {
      std::error_code ec;
      fs::create_directories(output, ec);
      if (ec) throw OSError(output.string(), ec.value());
      write_file_atomic(output / svg.filename(), read_file(svg));
    }
    say("[convert] complete!");
    return 0;
  });
}

// A step over a hot folder (`hotfolder`, else `hot_folder`), called with it
// under the guard.
Json hot_folder_step(const std::string& type, const Json& args, const std::function<Json(const Json&)>& step) {
  const Json hot = hot_folder_of(args);
  if (hot.is_null()) {
    say("[convert] error: 'hotfolder' is required for " + type);
    return 1;
  }
  return guarded([&] { return step(hot); });
}

}  // namespace

CommandRegistry::CommandRegistry(ModuleRegistry& modules) : modules_(modules) {
  // command returns a function, which is applied to the handler at once. The stored lambda holds
  // this, so a copy of the registry would still convert through the first object, which must stay
  // alive.
  command("convert")({"_convert", [this](const Json& args) { return _convert(args); }});
  say("[registry] registered commands: " + join_names(COMMANDS.names(), true));
}

std::function<NamedHandler(NamedHandler)> CommandRegistry::command(const std::string& name) {
  return [this, name](NamedHandler handler) {
    COMMANDS.set(name, handler);
    return handler;
  };
}

HandlerTable CommandRegistry::load_commands() {
  HandlerTable table;
  // The merge follows list order, so when two modules offer the same command the later module's
  // handler wins and the earlier one's place is kept.
  for (const std::string& name : COMMAND_MODULES) {
    const Module* m = nullptr;
    try {
      m = modules_.load(name);
    } catch (const std::exception&) {
      continue;  // a module whose set-up fails counts as absent
    }
    if (m && m->get_commands) table.merge(m->get_commands());
  }
  return table;
}

Json CommandRegistry::_convert(const Json& args) {
  // " PDF_to_SVG " is trimmed and lowered to "pdf_to_svg". A missing or falsy type leaves
  // requested empty, matches no branch and ends in the ValueError below.
  Json type = get_arg(args, "type");
  std::string requested;
  if (is_truthy(type)) {
    if (!type.is_string()) throw TypeError("'" + type_name_of(type) + "' object has no attribute 'strip'");
    requested = ascii_lower(strip(type.get_ref<const std::string&>()));
  }
  if (requested == "pdf_to_svg") return pdf_to_svg(modules_, args);
  if (requested == "remove_background_image_bulk") {
    return hot_folder_step(requested, args, [&](const Json& hot) {
      // Looked up inside the guarded step, so a missing module is reported and gives 1; the
      // cutting line branch looks up its step outside the guard, where the same failure throws.
      const EntryFn& process_bulk = modules_.entry("quorvane_tool.mods.remove_background", "process_bulk");
      Call call;
      call.args = Json::array({to_path(hot).string(), args});
      return process_bulk(call);
    });
  }
  if (requested == "creating_cutting_line") {
    // The step is found before anything is read: a program without it says so.
    const EntryFn& process_cutline = modules_.entry("quorvane_tool.mods.creating_cutline", "process_cutline");
    return hot_folder_step(requested, args, [&](const Json& hot) {
      // The job runner reads the hot folder from the request itself.
      Json request = args;
      // Set on a copy, so the caller's arguments stay unchanged. A folder given as hot_folder
      // reaches the step under hotfolder this way.
      request["hotfolder"] = hot;
      Call call;
      call.args = Json::array({request});
      return process_cutline(call);
    });
  }
  throw ValueError("unsupported type: " + requested);
}

}  // namespace registry

}  // namespace quorvane
