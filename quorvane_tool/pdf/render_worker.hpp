#pragma once
// Renders of outside PDFs where they can be stopped: in a warm worker
// process (the program in its worker mode) under the render limits of
// platform/render_limits.hpp. Poppler cannot cancel a render; a page that
// runs past the wall-time limit has its worker killed, one that allocates past
// the address-space limit ends its worker, and the next render gets a fresh
// one. The worker stays up between renders, so a thumbnail pays for one
// round trip over the worker's channel, not for a process start.
//
// The functions mirror the in-process renderer (renderer.hpp) and throw what
// it throws: PdfOpenError with its status, PdfRenderError with the
// renderer's words; at a limit PdfRenderError "render timed out after 60 s"
// or "render ran out of memory". Pixels travel through one private file of
// the process (in /dev/shm where there is one), the rest as one JSON task and
// answer. Renders of one process run one at a time.
//
// The worker program is the one QUORVANE_RENDER_WORKER names (test
// programs, which have no worker mode, name the tool there); else the one
// given to use_render_worker_program, while that file is there to start;
// else this program in its worker mode.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane_tool/pdf/renderer.hpp"

namespace quorvane {
class WorkerRegistry;
}

namespace quorvane::pdf {

inline constexpr const char* kRenderWorkerFn = "quorvane_tool.pdf.render";
// The render worker program's file name, beside the tool.
inline constexpr const char* kRenderWorkerProgram = "quorvane_render_worker";

// Adds the worker side (kRenderWorkerFn) to `registry`; worker processes call it.
void register_render_worker(WorkerRegistry& registry);

// Render workers started from now on run `program` (the worker marker and
// channel, then `start_lines`, as its words), which serves kRenderWorkerFn
// and prints each of `start_lines` on standard error as it starts: the
// tool names kRenderWorkerProgram beside itself, which links only what
// rendering needs and starts in a fraction of the tool's time, with the
// registration lines its own workers would print.
void use_render_worker_program(const std::filesystem::path& program, std::vector<std::string> start_lines);

// A page rendered on white to a given width, with what a thumbnail reports.
struct WidthRender {
  int pages = 0;             // pages of the document; 0: nothing else was read
  double page_width = 0;     // PdfRenderPage::width() and height()
  double page_height = 0;
  Bitmap bitmap;             // kRgb; empty when pages is 0 or page_width is 0
};

// Page `index` of `path` at scale `width` / page width, /Rotate applied,
// annotations drawn (PdfRenderPage::render_rgb).
WidthRender render_rgb_to_width(const std::filesystem::path& path, int index, std::int64_t width);

// The number of pages of `path`.
int bounded_page_count(const std::filesystem::path& path);

// PdfRenderPage::render_rgb of page `index` at `scale`.
Bitmap render_rgb_bounded(const std::filesystem::path& path, int index, double scale);

// render_page_unrotated, in the worker.
UnrotatedRender render_page_unrotated_bounded(const std::filesystem::path& path, int page_idx, double scale,
                                              std::int64_t max_pixels = kMaxRasterPixels);

// The render limits' wall time as the timeout message states it ("60", "0.5").
std::string seconds_text(double seconds);

}  // namespace quorvane::pdf
