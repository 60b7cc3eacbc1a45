#pragma once
// The options of a production page and the checks of its cut names.

#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::production::sticker_production {

struct ProductionOptions {
  std::string die_name;
  std::string kiss_name;
  std::string cut_mode = "spot";  // "spot" or "cmyk"
  bool include_kiss = true;
  std::string image_layer = kImageLayer;
  std::string register_layer = "Register Mark";
  std::string output_profile_path;
  std::string output_profile_sha256;
  std::string output_profile_description;
  std::string srgb_profile_path;
  std::string title = "Quorvane sticker";
  // More names of cut layers and cut spot colours (besides the known ones
  // and the die and kiss names), from the request's `cut_names`.
  std::vector<std::string> cut_names;

  // From a request record; wrong types fall back. TypeError when `d` is no object.
  static ProductionOptions from_payload(const Json& d);
};

// ValueError with the first problem of the cut and layer names.
void validate_cut_names(const ProductionOptions& opts, bool kiss_needed);
// The checks that need no page: the die name set, and die and kiss names
// apart whenever kiss cuts are asked for.
void validate_names_before_page(const ProductionOptions& opts);

}  // namespace quorvane::production::sticker_production
