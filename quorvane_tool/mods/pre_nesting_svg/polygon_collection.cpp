/*
 * Turns the flattened SVGs of the queued jobs into one flat list of polygon records for nesting,
 * with failures kept as data beside them. Jobs are taken in turn: each polygon element passes a
 * chain of checks, and one that passes is copied as often as its job was ordered. All copies of
 * the run draw on one shared budget of points text. Where each job's records begin is remembered,
 * and a closing pass uses that to name the jobs that gave no polygon.
 */
#include "quorvane_tool/mods/pre_nesting_svg/polygon_collection.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/polygon_svg_reading.hpp"
#include "quorvane_tool/mods/pre_nesting_svg/row_arrangement.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/core/xml_document.hpp"
#include "quorvane_tool/geometry/outline_bounds.hpp"
#include "quorvane_tool/platform/random_id.hpp"

namespace quorvane::pre_nesting_svg {

namespace fs = std::filesystem;

using namespace polygon_svg;
using xml::DocPtr;

Collection collect_svg_polygons(const std::string& hotfolder_path, const QuantityMap& quantity_map) {
  Collection out;
  const fs::path queue = hot_folder::queue_dir(hotfolder_path);
  std::error_code ec;
  if (!fs::is_directory(queue, ec)) return out;

  // The listing is finished before any job is read, so changes to the folder during the long loop
  // below do not disturb the iterator.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(queue, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::size_t copied_bytes = 0;  // points text of all copies so far
  std::set<std::string, std::less<>> seen;
  struct JobSpan {
    std::string job;
    std::size_t errors, polygons;  // where the job's records start
  };
  std::vector<JobSpan> spans;
  auto leave_out = [&](const std::string& job, const std::string& reason) {
    out.left_out.push_back(Json{{"job", job}, {"reason", reason}});
  };
  for (const fs::directory_entry& entry : entries) {
    check_interrupt();
    const std::string job = entry.path().filename().string();
    if (job.starts_with(".")) continue;
    std::error_code dir_ec;
    // The overload with an error code turns an entry that cannot be examined into a skipped one
    // instead of an exception.
    if (!entry.is_directory(dir_ec)) continue;
    // Only the jobs the request selects are looked at, so a job that was not
    // ordered raises no error.
    const Quantity* ordered = nullptr;
    if (!quantity_map.empty()) {
      auto q = quantity_map.find(job);
      if (q == quantity_map.end()) continue;
      ordered = &q->second;
    }
    // Noted before the SVG is looked for: a job whose folder exists but whose file is missing is
    // reported through its span, not a second time as having no folder.
    seen.insert(job);
    // Each job's errors and polygons follow one another: where they start.
    spans.push_back({job, out.errors.size(), out.svg_polygons.size()});
    const std::string file = (hot_folder::svg_dir(entry.path()) / (job + kFlattenedSvgSuffix)).string();
    std::error_code exists_ec;
    if (!fs::exists(file, exists_ec)) {
      std::string message = "SVG file not found: " + file;
      print_line("Warning: " + message);
      Json r = location_record("file_not_found", job, file);
      r["message"] = message;
      out.errors.push_back(std::move(r));
      continue;
    }
    // Without a quantity map the default applies, which is one copy.
    const Quantity quantity = ordered ? *ordered : Quantity{};

    std::map<std::int64_t, double> areas = extract_polygon_areas(file);
    try {
      // The element pointers gathered below belong to this document, so it has to live until the
      // last polygon has been copied out.
      DocPtr doc = parse_svg_file(file);
      xmlNode* root = xmlDocGetRootElement(doc.get());
      Ns ns = Ns::Svg;
      std::vector<xmlNode*> polygons = elements_named(root, "polygon", Ns::Svg);
      // Files that do not declare the SVG namespace are served by a second search. The namespace
      // that matched is passed on, so the cut paths are looked up the same way as the polygons.
      if (polygons.empty()) {
        ns = Ns::None;
        polygons = elements_named(root, "polygon", Ns::None);
      }
      if (polygons.empty()) {
        Json r = location_record("no_polygons_found", job, file);
        r["message"] = "No polygons found in " + file;
        out.errors.push_back(std::move(r));
        continue;
      }
      // Runs parallel to polygons: paths[p] is the cut path index of polygons[p], negative when it
      // has none.
      const std::vector<std::int64_t> paths = path_indices(root, polygons, ns);
      // Polygons per cut path: the parts of a split path each count their
      // own area, not the whole path's.
      std::map<std::int64_t, std::size_t> polygons_of_path;
      for (std::int64_t index : paths) ++polygons_of_path[index];
      for (std::size_t p = 0; p < polygons.size(); ++p) {
        check_interrupt();
        xmlNode* element = polygons[p];
        std::optional<std::string> points = attribute(element, "points");
        // Used in error records only; an element without an id is named by its position, as in
        // job_polygon_0 for the first.
        std::string error_id = attribute(element, "id").value_or(job + "_polygon_" + std::to_string(p));
        if (!points || points->empty()) {
          ++out.skipped_polygons;
          continue;
        }
        // Three points need six numbers, an x and a y each.
        if (point_tokens(*points).size() < 6) {
          Json r = location_record("invalid_polygon", job, file);
          r["polygon_index"] = p;
          r["polygon_id"] = error_id;
          r["points"] = first_chars(*points, 100);
          r["message"] = "Polygon has less than 3 points";
          out.errors.push_back(std::move(r));
          continue;
        }
        // Tested per polygon, so a job with a refused quantity gets one record for each polygon
        // that has enough points, and its count is not used.
        if (!quantity.invalid.empty()) {
          Json r = location_record("polygon_processing_error", job, file);
          r["polygon_index"] = p;
          r["polygon_id"] = error_id;
          r["message"] = "Invalid quantity for job " + job + ": " + quantity.invalid +
                         " (a whole number from 1 to " + std::to_string(kMaxQuantity) + " is expected)";
          r["points"] = first_chars(*points, 100);
          r["exception_type"] = "ValueError";
          out.errors.push_back(std::move(r));
          continue;
        }
        const std::vector<std::pair<double, double>> pairs = read_point_pairs(*points);
        if (const std::optional<double> beyond = out_of_bounds(pairs)) {
          Json r = location_record("polygon_processing_error", job, file);
          r["polygon_index"] = p;
          r["polygon_id"] = error_id;
          r["message"] = geometry::outline_bound_message(*beyond);
          r["points"] = first_chars(*points, 100);
          r["exception_type"] = "ValueError";
          out.errors.push_back(std::move(r));
          continue;
        }
        const std::size_t copy_bytes = points->size() * static_cast<std::size_t>(quantity.count);
        // Subtracting from the limit cannot wrap, because copied_bytes grows only after this test
        // and so stays within the limit. With 1,000 bytes of points ordered 100,000 times, a
        // polygon takes 100,000,000 of the 268,435,456 bytes: two such polygons fit, and a third
        // is refused whole as only 68,435,456 remain. A smaller polygon after it may still fit.
        if (copy_bytes > kMaxCopiedPointsBytes - copied_bytes) {
          Json r = location_record("polygon_processing_error", job, file);
          r["polygon_index"] = p;
          r["polygon_id"] = error_id;
          r["message"] = "Too many copies for job " + job + ": the nesting input would hold more than " +
                         std::to_string(kMaxCopiedPointsBytes) + " bytes of points";
          r["points"] = first_chars(*points, 100);
          r["exception_type"] = "ValueError";
          out.errors.push_back(std::move(r));
          continue;
        }
        copied_bytes += copy_bytes;
        // The metadata's area of the polygon's cut path when the polygon is
        // that path's only outline; otherwise (a part of a split path, or no
        // area recorded, as on the raster road) the polygon's own.
        auto area_it = paths[p] >= 0 && polygons_of_path[paths[p]] == 1 ? areas.find(paths[p]) : areas.end();
        // If path 3 was split into two polygons, its count is 2 and each takes its own area; using
        // the recorded one would count the whole path twice.
        const double area = area_it == areas.end() ? own_area(pairs) : area_it->second;
        std::vector<std::pair<std::string, std::string>> namespaces;
        // Read once per element, along with the namespaces of its prefixed attributes; every copy
        // then starts from the same list.
        Attributes base = attributes_of(element, namespaces);
        for (std::int64_t copy = 0; copy < quantity.count; ++copy) {
          CollectedPolygon record;
          record.points = *points;
          // A single copy goes by the job's id and needs no mapping. With more, each copy gets its
          // own id, and quantity_info leads back from it to the job.
          if (quantity.count == 1) {
            record.new_polygon_id = job;
          } else {
            record.new_polygon_id = platform::random_uuid_hex();
            out.quantity_info.push_back(Json{{"origin_id", job}, {"new_id", record.new_polygon_id}});
          }
          record.origin_id = job;
          record.attributes = base;
          bool has_id = false;
          // The id is replaced in place to keep the document order of the attributes, and appended
          // only when the element had none.
          for (auto& [name, value] : record.attributes) {
            if (name == "id") {
              value = record.new_polygon_id;
              has_id = true;
            }
          }
          if (!has_id) record.attributes.emplace_back("id", record.new_polygon_id);
          record.source_file = file;
          record.area_svg_units2 = area;
          record.namespaces = namespaces;
          out.svg_polygons.push_back(std::move(record));
        }
      }
    } catch (const std::exception& e) {
      // One unreadable file ends only its own job. Polygons added before the exception stay in the
      // result, so such a job can have both records and an error.
      print_line("Error parsing " + file + ": " + e.what());
      Json r = location_record("file_parsing_error", job, file);
      r["message"] = e.what();
      out.errors.push_back(std::move(r));
    }
  }
  // A job that adds no polygon is named with its first error, so the host
  // knows which order is missing from the sheet.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // A job's records run up to where the next job's start, or to the end of the list for the last
    // job. If the first job starts at 0 errors and 0 polygons and the second at 1 and 0, the first
    // gave no polygon and errors[0] is its reason.
    const std::size_t polygons_end = i + 1 < spans.size() ? spans[i + 1].polygons : out.svg_polygons.size();
    const std::size_t errors_end = i + 1 < spans.size() ? spans[i + 1].errors : out.errors.size();
    if (polygons_end != spans[i].polygons) continue;
    if (errors_end > spans[i].errors) {
      leave_out(spans[i].job, out.errors[spans[i].errors].value("message", std::string("error")));
    } else {
      leave_out(spans[i].job, "its flattened SVG holds no polygon with points");
    }
  }
  // Ordered jobs that were never met as a folder come last, in the map's key order; with an empty
  // map there is nothing to report here.
  for (const auto& [job, quantity] : quantity_map) {
    if (!seen.count(job)) leave_out(job, "no job folder " + (queue / job).string());
  }
  return out;
}

}  // namespace quorvane::pre_nesting_svg
