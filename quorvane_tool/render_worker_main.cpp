// quorvane_render_worker: the tool's render worker as a program of its own.
// It links the PDF layer and no module, so it starts in a fraction of the
// tool's time; the tool starts it with the worker words (marker, channel)
// followed by the lines its own workers print as they start.
#include <string>
#include <vector>

#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/pdf/render_worker.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() < 2 || words[0] != kWorkerMarker) {
    log_line("usage: quorvane_render_worker " + std::string(kWorkerMarker) + " <channel> [start-up line ...]");
    return 2;
  }
  end_worker_process(serve_worker_process([&] {
    for (std::size_t i = 2; i < words.size(); ++i) log_line(words[i]);
    pdf::register_render_worker(worker_registry());
    return std::stoi(words[1]);
  }));
}
