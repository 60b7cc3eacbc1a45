#pragma once
// Sticker die-cut resize: the conversion type `sticker_resize_diecut`.
//
// Rebuilds an image job's layered sticker PDF on a new page of a requested
// die size in millimetres: the same image at the same place on the source
// page, the source page centred on the new one, a kiss cut regenerated from
// the job's background-free image by the cut-line generator, and a die cut
// just inside the page edge, each on its own layer. Answers with one PYMSG
// line.

#include "quorvane_tool/core/json.hpp"

namespace quorvane::resize_diecut {

// The entry: 0 after the success line, 1 after a failure line that carries
// the job id. Other errors pass to the handler, which reports them.
int process_resize_diecut(const Json& args);

// What the entry takes from its argument object: the texts as given (checked
// by the step), the die size in millimetres (0, null, false and "" as 0) and
// the two option objects (an empty or false one as {}, any other value that
// is no object refused: TypeError).
struct ResizeRequest {
  Json job_id = "";
  Json hotfolder = "";
  Json input_pdf;
  Json output_pdf;
  double die_cut_width_mm = 0.0;
  double die_cut_height_mm = 0.0;
  Json die_cut_option = Json::object();
  Json kiss_cut_regen = Json::object();
};

// The entry for `request`, as above.
int process_resize_diecut(const ResizeRequest& request);

}  // namespace quorvane::resize_diecut
