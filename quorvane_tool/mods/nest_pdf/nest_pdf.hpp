#pragma once
// Per-bin nesting export: the host's bin nesting JSON
// (processing/nesting/<uuid>/<uuid>.json) becomes one PDF per bin, every
// placed part drawn from page 0 of its job's source PDF at its nested
// position and rotation, the source's layers kept as layers of the bin.
//
// Answers with one plain JSON line on standard output (no PYMSG marker,
// non-ASCII escaped):
//   {"success": true, "files": [...], "bin_count": n, "placed": p, "skipped": s, "failed": f}
// or, when a bin lost placements (skipped or failed) or the request failed,
//   {"success": false, "error": text, "files": [...], ...}
// with the files written so far listed, so nothing on disk goes unreported.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/registry.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/mods/nest_pdf/bin_sheet.hpp"

namespace quorvane::nest_pdf {

// The export of one nesting run; 0 when every bin was written with all its
// placements, else 1. `uuid` and `hotfolder_base` must be text (`uuid` one
// plain name); `output_dir` unset means processing/nesting/<uuid>/output.
int process_nesting(const Json& uuid, const Json& hotfolder_base, const Json& output_dir = nullptr);

// A nest_to_pdf request. Its uuid and hot folder are read in their text
// form, so that a missing one is the handler's message; the entry's are
// required and must be text.
struct NestRequest {
  std::string uuid;
  std::string hotfolder_base;
  Json output_dir;  // null, "" or a folder
};
using RequestSetting = settings::RequestMember<NestRequest>;
std::span<const RequestSetting> request_settings();

// The export for a request read by its table, as above.
int process_nesting(const NestRequest& request);

// The source PDF of a job, inside the hot folder's queue only:
// queued/<id>/original.pdf, queued/<id>/<id>.pdf, queued/<id>.pdf, the
// first that exists. ValueError for an id that is no plain name.
std::optional<std::filesystem::path> find_source_pdf(std::string_view job_id,
                                                     const std::filesystem::path& base_path);

// A bin key (or the document's job id) as a file-name part: '/', '\' and
// control characters become '_'.
std::string bin_file_part(std::string_view bin_key);

}  // namespace quorvane::nest_pdf
