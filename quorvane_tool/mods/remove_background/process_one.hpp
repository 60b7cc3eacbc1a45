#pragma once
// One background-removal job, and the model the batch selected.

#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::remove_background {

// One job: its background-removal result (never throws for a job's failure).
// What process_one checks of a job's image before the model: decodable,
// within the pixel limit, at least 3 x 3 pixels; with `need_opaque_art`
// (a sticker is to be cut from it) also some pixel above the cut line's
// alpha threshold.
struct ImageChecks {
  bool need_opaque_art = false;
};
Json process_one(const Json& job, const ImageChecks& checks = {});

// Selects the model of a batch: `model` when it names a valid model, else "u2net".
std::string select_model(const Json& model);
void set_selected_model(const std::string& model);
std::string selected_model();

}  // namespace quorvane::remove_background
