/*
 * Carries out one pre-nesting run: it parses the requested quantities, collects the queued
 * polygons, arranges them under the area cap and writes the sheet SVG, the quantity file and a
 * result record. A single JSON object, result, gathers the state on the way, and the finish step
 * inside svg_polygon_nesting writes it, prints the summary and sends the payload. Finish closes
 * successful runs, runs without polygons, caught failures and interrupts alike. A quantity list of
 * the wrong shape or a canvas area that is not finite throws before that stage and leaves no
 * result file.
 */
#include "quorvane_tool/mods/pre_nesting_svg/pre_nesting_svg.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/finite_numbers.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/number_text.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/nesting_input_svg.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_svg_reading.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/row_arrangement.hpp"

namespace quorvane::pre_nesting_svg {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// localtime_r fills the local tm instead of a buffer shared between threads. The formatted text
// has to fit 63 characters and the terminator, as the two formats used here do.
std::string local_time_text(Clock::time_point t, const char* format) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// YYYY-MM-DDTHH:MM:SS.ffffff, the fraction left out when it is zero.
std::string iso_local(Clock::time_point t) {
  std::string text = local_time_text(t, "%Y-%m-%dT%H:%M:%S");
  // The remainder is the part below one second: 1000042 microseconds leave 42, printed as
  // ".000042". For times before the epoch it is negative, and adding a million brings it back into
  // 0..999999.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1000000;
  if (micros < 0) micros += 1000000;
  if (micros != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    text += frac;
  }
  return text;
}

JsonStyle file_style() {
  JsonStyle style;
  style.indent = 2;
  style.ensure_ascii = false;
  return style;
}

// processing/nesting/failed_<time>_result.json, with a counter when a run of
// the same second already wrote that name; the name is taken exclusively.
fs::path failed_result_path(const fs::path& nesting_root, Clock::time_point t) {
  // The stamp is fixed once, so only the counter changes between tries:
  // failed_<stamp>_result.json, then failed_<stamp>_2_result.json, and so on.
  const std::string stamp = local_time_text(t, "%Y%m%d_%H%M%S");
  for (int n = 1;; ++n) {
    fs::path candidate =
        nesting_root / ("failed_" + stamp + (n == 1 ? "" : "_" + std::to_string(n)) + "_result.json");
    // O_EXCL tests and creates in one step, so two processes cannot both get the same name. The
    // empty file left behind holds the name until the record is written to that path.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name leads to another try; a missing folder or a refused permission throws at
    // once. The bound on n ends the loop should every name be taken.
    if (errno != EEXIST || n > 10000) throw OSError(candidate.string(), errno);
  }
}

// A copy of `value` whose numbers that are not finite are null, for the
// result file of a run that went wrong that way.
Json non_finite_as_null(const Json& value) {
  // JSON has no notation for NaN or infinity, so null takes their place.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return nullptr;
  if (!value.is_structured()) return value;
  Json out = value;
  // Works on the copy's own elements and recurses, so keys, order and finite values stay as they
  // were.
  for (auto it = out.begin(); it != out.end(); ++it) it.value() = non_finite_as_null(it.value());
  return out;
}

// Changes ASCII letters only, independent of the locale, and leaves the bytes of multi-byte
// characters alone.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The record is read through const references, which cannot add a missing key. Every key read
// without a contains test therefore has to be set by svg_polygon_nesting before its finish step,
// even for a run that failed early.
void print_summary(const Json& result, const RunParams& p) {
  const std::string rule(60, '=');
  const Json& stats = result["statistics"];
  const Json& area = result["area_statistics"];
  const double canvas_area = p.svg_width * p.svg_height;
  print_line("");
  print_line(rule);
  print_line("PROCESSING SUMMARY");
  print_line(rule);
  print_line("Status: " + upper(result["status"].get<std::string>()));
  print_line("UUID: " + (result["uuid"].is_string() ? result["uuid"].get<std::string>() : "None"));
  print_line("Canvas: " + format_float(p.svg_width) + " x " + format_float(p.svg_height) + " svg_units (" +
             format_fixed(canvas_area, 2) + " svg_units\u00b2)");
  // The ratio is shown as a percentage and then applied: 0.65 on a 1000 x 500 canvas is 65% and
  // 325000 square units.
  print_line("Area limit (" + format_fixed(p.area_limit_ratio * 100, 0) + "%): " +
             format_fixed(canvas_area * p.area_limit_ratio, 2) + " svg_units\u00b2)");
  print_line("Valid polygons found: " + stats["total_polygons_found"].dump());
  print_line("Successfully processed: " + stats["successful_polygons"].dump());
  print_line("Skipped (area limit): " + stats["skipped_due_to_area_limit"].dump());
  print_line("Skipped (no 'points' attr): " + stats["skipped_polygons_without_points"].dump());
  print_line("Collection errors: " + stats["collection_errors"].dump());
  print_line("Arrangement warnings: " + stats["arrangement_warnings"].dump());
  // area_statistics is still an empty object when the run ended before the layout, so these two
  // lines are left out then.
  if (area.contains("cumulative_area_svg_units2")) {
    print_line("Total area used: " + format_fixed(area["cumulative_area_svg_units2"].get<double>(), 2) +
               " svg_units\u00b2");
    print_line("Area utilization: " + format_fixed(area["area_utilization_percent"].get<double>(), 2) + "%");
  }
  print_line("Processing time: " + format_fixed(result["processing_time_seconds"].get<double>(), 2) +
             " seconds");
  print_line(rule);
}

}  // namespace

QuantityMap parse_item_quantity(const std::string& item_quantity) {
  QuantityMap map;
  // No text means no quantities were sent, which is normal and gets no warning, unlike text that
  // fails to parse.
  if (item_quantity.empty()) return map;
  Json list;
  try {
    list = parse_json(item_quantity);
  } catch (const std::exception& e) {
    log_line(std::string("[pre_nesting_svg] Warning: Failed to parse item_quantity JSON: ") + e.what());
    return map;
  }
  // {} and "" are accepted as an empty list. Any other value that is not an array, null and
  // numbers included, throws.
  const bool empty_other = (list.is_object() && list.empty()) || (list.is_string() && list.get<std::string>().empty());
  if (!list.is_array() && !empty_other) {
    throw TypeError("item_quantity must be a JSON array, not " + std::string(list.type_name()));
  }
  if (list.is_array()) {
    for (const Json& element : list) {
      if (!element.is_object()) {
        throw TypeError("item_quantity elements must be objects, not " + std::string(element.type_name()));
      }
      // A missing uuid reads as empty text and a null one is turned into it below; both skip the
      // element, whereas a number or an object as uuid throws.
      const Json uuid = element.value("uuid", Json(""));
      if (!uuid.is_string() && !uuid.is_null()) {
        throw TypeError("item_quantity uuid must be text, not " + std::string(uuid.type_name()));
      }
      const std::string id = uuid.is_string() ? uuid.get<std::string>() : "";
      if (id.empty()) continue;
      // An element without a quantity orders one piece.
      Quantity q = quantity_from_json(element.value("quantity", Json(1)));
      // 0 (and false) order nothing; a refused count is kept so that its
      // job reports it instead of vanishing.
      if (q.invalid.empty() && q.count <= 0) continue;
      // A repeated uuid replaces the earlier entry instead of adding to it: 2 then 3 gives 3. A
      // later 0 was skipped above, so 2 then 0 stays 2.
      map[id] = q;
    }
  }
  log_line("[pre_nesting_svg] Parsed quantity_map: " + std::to_string(map.size()) + " items");
  return map;
}

std::optional<int> svg_polygon_nesting(const RunParams& p) {
  log_line("[pre_nesting_svg] start");
  const Clock::time_point start = Clock::now();
  // Parsed outside the try block below, so a list of the wrong shape reaches the caller as an
  // exception and not as a failed run.
  const QuantityMap quantity_map = parse_item_quantity(p.item_quantity);

  const double canvas_area = p.svg_width * p.svg_height;
  // Sizes beyond the double range would write Infinity into the result file.
  if (!std::isfinite(canvas_area) || !std::isfinite(canvas_area * p.area_limit_ratio)) {
    throw ValueError("canvas " + format_float(p.svg_width) + " x " + format_float(p.svg_height) +
                     " with area limit ratio " + format_float(p.area_limit_ratio) +
                     " gives an area that is not a finite number");
  }
  Json result = Json::object();
  // Replaced by "success" or "failed" later; an interrupt during the work leaves "unknown" in the
  // file.
  result["status"] = "unknown";
  result["timestamp"] = iso_local(start);
  // Stays null until polygons were found. The finish step reads it to choose where the record
  // goes.
  result["uuid"] = nullptr;
  result["canvas"] = Json{{"width", p.svg_width}, {"height", p.svg_height}, {"area_svg_units2", canvas_area}};
  result["area_limit"] = Json{{"ratio", p.area_limit_ratio}, {"max_area_svg_units2", canvas_area * p.area_limit_ratio}};
  // The result is an ordered map: references into it do not survive new keys.
  result["statistics"] = Json::object();
  // All counters start at 0 so that the summary and the payload find them even if collecting
  // throws.
  for (const char* key : {"total_polygons_found", "total_polygons_processed", "successful_polygons",
                          "failed_polygons", "skipped_polygons_without_points", "skipped_due_to_area_limit",
                          "collection_errors", "arrangement_warnings"}) {
    result["statistics"][key] = 0;
  }
  result["area_statistics"] = Json::object();
  result["collection_errors"] = Json::array();
  result["arrangement_warnings"] = Json::array();
  result["successful_polygons"] = Json::array();
  result["processing_time_seconds"] = 0;

  // These three live outside the try block because the finish step and the return value need them
  // after a failure too.
  std::optional<fs::path> run_folder;
  bool found_nothing = false;
  Json left_out = Json::array();

  // Captures by reference and so sees the state at the moment it is called. It runs outside the
  // try block: an error while writing the record goes to the caller.
  auto finish = [&] {
    const Clock::time_point end = Clock::now();
    result["processing_time_seconds"] =
        static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count()) / 1e6;
    fs::path result_path;
    // Both are needed, since the uuid is set before the folder: if working out the folder throws,
    // there is an id but no run_folder, and the record goes under a failed_ name.
    if (result["uuid"].is_string() && !result["uuid"].get<std::string>().empty() && run_folder) {
      result_path = *run_folder / (result["uuid"].get<std::string>() + "_result.json");
    } else {
      fs::path root = hot_folder::nesting_root(p.hotfolder_path);
      fs::create_directories(root);
      result_path = failed_result_path(root, end);
    }
    // Searched after the duration is stored and just before writing, so the check covers the whole
    // record.
    if (const std::optional<std::string> at = first_non_finite(result)) {
      // Never a non-JSON number in the file: the run is failed instead.
      result = non_finite_as_null(result);
      // Overrides a "success" from the run and any earlier error text; the file is still written.
      result["status"] = "failed";
      result["error"] = "the run produced a value that is not a finite number (" + *at + ")";
      result["error_type"] = "ValueError";
    }
    write_file_atomic(result_path, to_json(result, file_style()));
    print_line("");
    print_line("Saved result JSON: " + result_path.string());
    print_summary(result, p);
    // The payload is sent last, so the result file is already in place when the host reads the
    // line. A run without an id reports the text "None".
    Json payload = Json::object();
    payload["process_id"] = result["uuid"].is_string() ? result["uuid"] : Json("None");
    payload["processed"] = result["statistics"]["successful_polygons"];
    payload["errors"] = result["statistics"]["collection_errors"];
    payload["skipped_area_limit"] = result["statistics"]["skipped_due_to_area_limit"];
    // The jobs that reach no sheet, each with why (the line is as before
    // when every job gave its polygons).
    if (!left_out.empty()) payload["left_out"] = left_out;
    write_result(payload, kUnicodeResult);
  };

  try {
    print_line("Collecting polygons from " + p.hotfolder_path + "/queued/...");
    Collection collected = collect_svg_polygons(p.hotfolder_path, quantity_map);
    const auto found = static_cast<std::int64_t>(collected.svg_polygons.size());
    result["statistics"]["total_polygons_found"] = found;
    result["statistics"]["skipped_polygons_without_points"] = collected.skipped_polygons;
    result["statistics"]["collection_errors"] = collected.errors.size();
    result["collection_errors"] = collected.errors;
    print_line("");
    print_line("Found " + std::to_string(found) + " valid polygons (including duplicates for quantity)");
    if (collected.skipped_polygons > 0) {
      print_line("Skipped " + std::to_string(collected.skipped_polygons) + " polygons without 'points' attribute");
    }
    print_line("Collection errors: " + std::to_string(collected.errors.size()));
    // Copied out of collected so that the payload still names these jobs when a later step throws.
    left_out = collected.left_out;
    for (const Json& l : left_out) {
      print_line("Left out: " + l["job"].get<std::string>() + ": " + l["reason"].get<std::string>());
    }

    // Finding nothing is no exception: the record says "failed", goes under a failed_ name because
    // the uuid is still null, and the function returns nullopt.
    if (collected.svg_polygons.empty()) {
      print_line("No polygons found. Exiting.");
      result["status"] = "failed";
      result["message"] = "No valid polygons found to process";
      found_nothing = true;
    } else {
      std::string nesting_id;
      // "12ab-34cd" becomes "12ab34cd", which then names the folder, the SVG and the result file.
      for (char c : p.get_uuid) {
        if (c != '-') nesting_id += c;
      }
      result["uuid"] = nesting_id;
      print_line("Generated new UUID: " + nesting_id);
      run_folder = hot_folder::nesting_dir(p.hotfolder_path, nesting_id, "uuid");
      fs::create_directories(*run_folder);
      print_line("Created directory: " + run_folder->string());

      const fs::path quantity_file = *run_folder / kQuantityInfoJson;
      if (!collected.quantity_info.empty()) {
        write_file_atomic(quantity_file, to_json(collected.quantity_info, file_style()));
        print_line("Saved quantity_info.json: " + quantity_file.string());
      } else {
        // An earlier run's copies would map ids this run never made.
        std::error_code ec;
        // The error_code form does not throw, and the file being absent is the usual case.
        fs::remove(quantity_file, ec);
      }

      print_line("");
      print_line("Arranging polygons with area limit...");
      Arrangement layout = arrange_polygons_with_area_limit(collected.svg_polygons, p.svg_width, p.svg_height,
                                                            p.area_limit_ratio);
      const auto arranged = static_cast<std::int64_t>(layout.arranged_polygons.size());
      const std::int64_t skipped_area = layout.area_stats["total_skipped_due_to_area"].get<std::int64_t>();
      result["statistics"]["total_polygons_processed"] = found;
      result["statistics"]["successful_polygons"] = arranged;
      // What was neither placed nor skipped for area counts as failed: 10 found, 7 arranged and 2
      // skipped leave 1.
      result["statistics"]["failed_polygons"] = found - arranged - skipped_area;
      result["statistics"]["skipped_due_to_area_limit"] = skipped_area;
      result["statistics"]["arrangement_warnings"] = layout.warnings.size();
      result["arrangement_warnings"] = layout.warnings;
      result["successful_polygons"] = layout.placement_info;
      result["area_statistics"] = layout.area_stats;
      print_line("");
      print_line("Successfully arranged " + std::to_string(arranged) + " polygons");
      print_line("Arrangement warnings: " + std::to_string(layout.warnings.size()));

      const fs::path svg_path = *run_folder / (nesting_id + ".svg");
      write_file_atomic(svg_path, prenesting_svg(layout, p.svg_width, p.svg_height));
      print_line("");
      print_line("Saved prenesting SVG: " + svg_path.string());
      // Set only after the SVG was written, so an exception in any earlier step cannot leave a
      // "success" behind.
      result["status"] = "success";
      result["output_file"] = svg_path.string();
    }
  } catch (const std::exception& e) {
    print_line(std::string("Error during processing: ") + e.what());
    // Counters and lists stored before the exception stay in the record beside the error.
    result["status"] = "failed";
    result["error"] = e.what();
    result["error_type"] = error_type_name(e);
    result["traceback"] = format_stack_trace(e);
  } catch (const Interrupt&) {
    // The host still gets the run's files and line; then the interrupt goes on.
    finish();
    throw;
  }
  finish();
  // A caught failure returns 0 as well; only the status in the record tells it from a success.
  if (found_nothing) return std::nullopt;
  return 0;
}

}  // namespace quorvane::pre_nesting_svg
