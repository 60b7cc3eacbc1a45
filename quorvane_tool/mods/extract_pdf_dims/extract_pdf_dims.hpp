#pragma once
// Page sizes of PDF files in millimetres, from each page's media box, for
// sheet nesting. Reads only the page tree: no content, no rendering.
//
// Arguments: {files: [paths], folder: text scanned below for *.pdf when
// `files` is empty}. Result lines (non-ASCII unescaped): one
// {"event": "pdf_dims", "data": file result} per file, then
// {"event": "pdf_dims_complete", "total", "results", "_done": true, "exit_code": 0};
// or one error line with "_done" true and "exit_code" 1.

#include <functional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::extract_pdf_dims {

// A batch request: the files to measure, or a folder scanned for them.
struct BatchRequest {
  Json files = Json::array();
  Json folder = "";
};
using RequestSetting = settings::RequestMember<BatchRequest>;
std::span<const RequestSetting> request_settings();

// Measures every file and writes the result lines. Returns 0 when the batch
// ran (whatever single files gave), 1 when there was nothing to measure. An
// element of `files` that is no text throws after the lines already written.
int measure_batch(const BatchRequest& request);
// The same for an argument object, read by request_settings().
int extract_dims_batch(const Json& args);

// {file, name, page_count, pages: [{page, width_mm, height_mm}]} for one
// file, or {file, error}. The size of a page is that of its placed box on
// paper (pdf::placed_box_with_user_unit: the crop box, else the media box,
// inherited from the page tree where the page has none, corners in any
// order, times /UserUnit), the box the board sheet stretches into the
// rectangle sized from it; a page without any media box gets {page,
// width_mm 0, height_mm 0, error "MediaBox 없음"}. Throws only for a path
// that is no text.
Json extract_dims_single(const Json& pdf_path);

// Writes one result line.
void pymsg(const Json& data);

}  // namespace quorvane::extract_pdf_dims
