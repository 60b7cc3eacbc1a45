#pragma once
// PNG thumbnails of the first page of PDF files, one file or a batch of jobs
// per request; every outcome is a PYMSG result line (non-ASCII unescaped).
//
// Single mode (no `jobs` key): {pdf_path, output_path, width = 200}.
// Batch mode (`jobs` present, whatever its value): {jobs: [{job_id,
// pdf_path, output_path}, ...], width = 200}, run one after another with
// progress lines "[pdf_thumb] ..." on standard error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/settings_table.hpp"

namespace quorvane::pdf_thumb {

// A thumbnail request. `jobs` is set when the request has the key, whatever
// its value (null too): that is batch mode.
struct ThumbRequest {
  std::optional<Json> jobs;
  Json pdf_path = "";
  Json output_path = "";
  std::int64_t width = 200;
};
using RequestSetting = settings::RequestMember<ThumbRequest>;
// The table of the request; `jobs` is read by its presence, not by the table.
std::span<const RequestSetting> request_settings();
ThumbRequest read_thumb_request(const Json& args);

// Entry of the conversion type: returns the exit code, 0 or 1. A `width`
// that is no integer, or a path that is no text in single mode, throws.
int process_thumb(const Json& args);
int run_request(const ThumbRequest& request);
using ThumbStep = std::function<Json(const ThumbRequest&)>;

// Renders page `page_index` of `pdf_path`, `width` pixels wide, into the PNG
// `output_path` (replaced atomically; missing folders made). Returns the
// result record: {ok true, pdf_path, output_path, width, height (of the PNG
// written), page_width_pt, page_height_pt} or {ok false, error, pdf_path,
// output_path}. Paths that are no text throw TypeError.
Json generate_thumb(const Json& pdf_path, const Json& output_path, std::int64_t width = 200,
                    int page_index = 0);

// One batch task: job id (any value), the two paths and the shared width.
struct ThumbTask {
  Json job_id;
  Json pdf_path;
  Json output_path;
  std::int64_t width = 200;
};

// Batch mode over `jobs`; returns the exit code.
int process_batch(const Json& jobs, std::int64_t width = 200);
// Runs one task: {ok, job_id, width, height, error} with nulls where unset.
Json worker_generate_thumb(const ThumbTask& task);
// Writes one result line.
void emit(const Json& result);
}  // namespace quorvane::pdf_thumb
