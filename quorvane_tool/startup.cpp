#include "quorvane_tool/startup.hpp"

#include <csignal>
#include <cstdlib>
#include <system_error>

#include "quorvane_tool/cli.hpp"
#include "quorvane_tool/diagnostics.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/exit_request.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/runner.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/mods/module_list.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"
#include "quorvane_tool/platform/process_info.hpp"
#include "quorvane_tool/platform/process_pool.hpp"

namespace quorvane {

namespace fs = std::filesystem;

const std::vector<std::string> LIBRARY_SUBFOLDERS = {
    "", "onnxruntime/capi", "opencv/lib", "geos/lib",
};

namespace {
std::vector<fs::path> g_library_folders;
}

StartupLayout compute_startup(const fs::path& exe, const char* old_path,
                              const std::function<bool(const fs::path&)>& is_dir) {
  auto exists = [&](const fs::path& p) {
    if (is_dir) return is_dir(p);
    std::error_code ec;
    return fs::is_directory(p, ec);
  };
  StartupLayout layout;
  layout.base_dir = fs::absolute(exe).parent_path();
  // The program's main file lives beside its executable.
  layout.alt_base = layout.base_dir;
  for (const fs::path& base : {layout.base_dir, layout.alt_base}) {
    for (const std::string& sub : LIBRARY_SUBFOLDERS) {
      fs::path folder = sub.empty() ? base : base / sub;
      if (exists(folder)) layout.library_folders.push_back(folder);
    }
  }
  layout.path = layout.alt_base.string() + ":" + (layout.alt_base / "onnxruntime" / "capi").string() +
                ":" + (old_path ? old_path : "");
  return layout;
}

const std::vector<fs::path>& library_folders() { return g_library_folders; }

namespace {

// Renders run in the render worker program beside this one, which starts
// far faster than this program (it links no module), printing the
// registration lines this program's workers print.
void use_own_render_worker() {
  pdf::use_render_worker_program(platform::executable_path().parent_path() / pdf::kRenderWorkerProgram,
                                 runner().registration_lines());
}

// A worker process: library folders and PATH, the module registry and the
// dispatch as in every process, then the worker entry instead of the command
// line. Interrupts are the parent's to handle; it ends its workers itself.
int worker_process_main(const std::vector<std::string>& words) {
  try {
    return serve_worker_process([&] {
      StartupLayout layout = compute_startup(platform::executable_path(), std::getenv("PATH"));
      g_library_folders = layout.library_folders;
      ::setenv("PATH", layout.path.c_str(), 1);

      register_builtin_modules(module_registry());
      pdf::register_render_worker(worker_registry());
      if (diagnostic_workers_enabled()) register_diagnostic_workers(worker_registry());
      runner();  // the dispatch tables, as every process of the program has them
      use_own_render_worker();
      return words.size() > 1 ? std::stoi(words[1]) : platform::kWorkerChannelFd;
    });
  } catch (const ExitRequest& request) {
    return exit_status_of(request.code);
  }
}

}  // namespace

int process_main(const std::vector<std::string>& words) {
  if (!words.empty() && words[0] == kWorkerMarker) end_worker_process(worker_process_main(words));
  install_interrupt_handler();
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not a dead daemon

  int status = 1;
  try {
    StartupLayout layout = compute_startup(platform::executable_path(), std::getenv("PATH"));
    g_library_folders = layout.library_folders;
    ::setenv("PATH", layout.path.c_str(), 1);

    if (auto report = run_diagnostic_switches(words)) {
      status = *report;  // a diagnostic switch replaces the command
    } else {
      register_builtin_modules(module_registry());
      runner();  // builds the dispatch tables and prints the registration lines
      use_own_render_worker();
      status = main_cli(words);
    }
  } catch (const ExitRequest& request) {
    status = exit_status_of(request.code);
  } catch (const Interrupt& interrupt) {
    stdout_flush();
    print_stack_trace(interrupt);
    status = 1;
  } catch (const std::exception& e) {
    print_stack_trace(e);
    status = 1;
  }
  stdout_flush();
  real_stdout().flush();
  return status;
}

}  // namespace quorvane
