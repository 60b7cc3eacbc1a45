#pragma once
// An inbox file's order sidecar and the job ticket made at intake.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

// The order sidecar of one inbox file, as read at intake.
struct Sidecar {
  fs::path path;
  std::string origin = "local";
  // The sidecar's object when it was usable.
  std::optional<Json> order;
  // Its bytes, kept so that the order data can be written back if needed.
  std::string raw;
};
// Reads the sidecar of `src` (its full name + SIDECAR_SUFFIX). `error` gets
// the read or parse error's text when there was one (the caller logs it).
Sidecar read_sidecar(const fs::path& src, std::string& error);
// The ordered quantity from a sidecar object: a positive whole decimal
// number (digits only) that fits in 64 bits, else 1.
std::int64_t derive_qty(const std::optional<Json>& order);

struct TicketInput {
  std::string job_id;
  fs::path job_dir;
  std::string original_name;    // inbox name, case kept
  std::string original_file;    // "original.pdf" or "original.<ext>"
  bool is_image = false;
  std::string checksum;
  Json pdf_layers = Json::array();
  std::string reason;
  const Sidecar* sidecar = nullptr;
};
// The ticket object, 18 keys in their fixed order.
Json build_ticket(const TicketInput& in);

}  // namespace quorvane::watch_hotfolder
