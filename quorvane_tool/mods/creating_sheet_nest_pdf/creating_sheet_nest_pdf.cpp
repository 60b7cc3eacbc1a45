/*
 * Composes a sheet from a request and answers with a JSON record, either directly or by way of a
 * production PDF. A non-empty production object in the request selects the second path: the sheet
 * goes to a temporary file beside the output, and the production step builds the final PDF from
 * it. On both paths a std::exception becomes a record with ok false and the error text, which is
 * written as the result and also returned.
 */
#include "quorvane_tool/mods/creating_sheet_nest_pdf/creating_sheet_nest_pdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_compose.hpp"
#include "quorvane_tool/mods/creating_sheet_nest_pdf/sheet_marks.hpp"
#include "quorvane_tool/production/sticker_production/production_document.hpp"

namespace quorvane::creating_sheet_nest_pdf {
namespace {

namespace fs = std::filesystem;

void answer(const Json& record, bool ensure_ascii) {
  ResultStyle style;
  style.ensure_ascii = ensure_ascii;
  write_result(record, style);
}

// The temporary sheet beside `out`: <stem>.src.tmp.pdf, created exclusively;
// when that name is taken (not ours to replace), <stem>.src.tmp-<n>.pdf.
fs::path claim_temporary(const fs::path& out) {
  if (out.filename().empty()) throw ValueError("output path has no file name: " + out.string());
  const fs::path dir = out.parent_path();
  if (!dir.empty()) fs::create_directories(dir);
  for (int n = 0; n < 1000; ++n) {
    const std::string suffix = n == 0 ? ".src.tmp.pdf" : ".src.tmp-" + std::to_string(n) + ".pdf";
    fs::path candidate = dir / (out.stem().string() + suffix);
    // O_EXCL makes the test for an existing file and its creation one step, so two runs cannot
    // claim the same name. For a/sheet.pdf the names tried are a/sheet.src.tmp.pdf, then
    // a/sheet.src.tmp-1.pdf, up to -999.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name moves on to the next number; any other failure would repeat for each name,
    // so it ends the search.
    if (errno != EEXIST) throw OSError(candidate.string(), errno);
  }
  throw OSError("no free temporary name beside " + out.string());
}

Json run_production(const Json& production, const SheetRequest& base, const Json& output_profile) {
  const fs::path out = fs::path(base.out_pdf_path);
  const fs::path src = claim_temporary(out);
  Json record;
  try {
    SheetRequest sheet = base;
    sheet.out_pdf_path = src.string();
    // The profile is held back from the intermediate sheet and handed to the production step
    // through its options below.
    sheet.apply_output_profile = false;
    sheet.output_profile = nullptr;
    record = create_sheet_nest_pdf(sheet);
    Json options = production;
    options["output_profile"] = output_profile;
    Json report = production::sticker_production::build_sticker_production_pdf(
        src.string(), out.string(), production::sticker_production::ProductionOptions::from_payload(options));
    // The record came from composing the temporary sheet, so its output is set to the final path.
    record["output"] = out.lexically_normal().string();
    Json summary = {{"layers", report.at("layers_bottom_to_top")},
                    {"counts", report.at("counts")},
                    {"output_profile", report.at("output_profile")},
                    {"pdfx4_issues", report.at("pdfx4_issues")},
                    {"warnings", report.at("warnings")}};
    Json intent = report.value("output_intent", Json());
    Json skipped = record.value("skipped", Json());
    record.erase("skipped");
    record.erase("output_intent");
    record["production"] = summary;
    // The report nests the value, as output_intent.output_intent; without an object there the
    // record gets null.
    record["output_intent"] = intent.is_object() ? intent.value("output_intent", Json()) : Json();
    if (!skipped.is_null()) record["skipped"] = skipped;
    answer(record, false);
  } catch (const std::exception& e) {
    sheet_log({std::string("생산용 PDF 에러: ") + e.what()});
    print_stack_trace(e);
    // Replaces whatever the record held so far, so a failure late in the run leaves no partial
    // success fields.
    record = {{"ok", false}, {"error", e.what()}};
    answer(record, false);
  } catch (...) {
    // Reached by exceptions not derived from std::exception: the temporary is removed, with errors
    // ignored, and the exception travels on without an answer.
    std::error_code ec;
    fs::remove(src, ec);
    throw;
  }
  std::error_code ec;
  fs::remove(src, ec);
  return record;
}

}  // namespace

Json compose(const SheetRequest& req) {
  // These two refusals are only returned; no result is written for them.
  if (!is_truthy(req.items)) return {{"ok", false}, {"error", "No items"}};
  if (req.out_pdf_path.empty()) return {{"ok", false}, {"error", "No output_path"}};
  if (req.production.is_object() && !req.production.empty()) {
    return run_production(req.production, req, req.output_profile);
  }
  Json record;
  try {
    record = create_sheet_nest_pdf(req);
  } catch (const std::exception& e) {
    sheet_log({std::string("에러: ") + e.what()});
    print_stack_trace(e);
    record = {{"ok", false}, {"error", e.what()}};
  }
  answer(record, true);
  return record;
}

}  // namespace quorvane::creating_sheet_nest_pdf
