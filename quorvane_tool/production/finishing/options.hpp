#pragma once
// Finishing options of a keyring sheet, read from the host's nesting settings.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane_tool/core/json.hpp"
#include "quorvane_tool/core/settings_table.hpp"
#include "quorvane_tool/core/vocabulary.hpp"

namespace quorvane::production::finishing {

inline constexpr double HAIRLINE_MM = 0.01;
inline constexpr const char* REGISTER_MARK_LAYER = "RegisterMark";
inline constexpr const char* SRC_LAYER_KEY = "/QV_SrcLayer";
inline constexpr const char* CUT_OC_TAG = "/QVOCcut";
inline constexpr const char* LOG_TAG = "[finalize_nest_pdf]";
// The widest custom cut line and the largest white-under size, in mm.
inline constexpr double kMaxCutWidthMm = 10.0;
inline constexpr double kMaxWhiteUnderMm = 50.0;

struct FinalizeOptions {
  std::vector<std::string> layers;
  std::string cut_layer;
  std::vector<std::string> cutline_names;
  std::string cut_width_mode = "hairline";
  double cut_width_mm = HAIRLINE_MM;
  std::array<int, 3> cut_rgb{255, 0, 0};
  bool cut_pdf_marks = true;
  bool white_under_enabled = false;
  double white_under_size_mm = 7.0;
  std::string white_under_spot_name = "Spot1";  // also for a blank name
  bool white_under_overprint = true;
  std::string output_profile_path;
  std::string output_profile_sha256;
  std::string output_profile_description;
  std::string srgb_profile_path;

  // Reads the nesting settings (the request's `finalize` object). A layer
  // name listed twice is kept once. TypeError for settings that are no
  // object or `layers` that is no list of objects; ValueError, naming the
  // key, for two layers marked fixed, a `cutWidthMm` above 0 that is not
  // finite or above kMaxCutWidthMm, a `whiteUnderSize` that is no number or
  // outside (0, kMaxWhiteUnderMm] or a reserved `whiteUnderSpotName` (these two
  // only with the white underlay on).
  static FinalizeOptions from_settings(const Json& ns);

  // Cut-line width in points; none in mode "original".
  std::optional<double> cut_width_pt() const;

  // The fifteen fields as a JSON object (snake_case keys, in field order).
  Json to_json() const;

  // The fields by name, in that order (settings_table.hpp).
  static std::span<const settings::Member<FinalizeOptions>> fields();
};

// One log line on standard error: the tag and the parts, separated by blanks.
void log_parts(const std::vector<std::string>& parts);

}  // namespace quorvane::production::finishing
