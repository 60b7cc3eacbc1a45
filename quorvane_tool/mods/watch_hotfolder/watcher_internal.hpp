#pragma once
// Helpers shared by the watcher's source files (not part of its interface).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane_tool/core/json.hpp"

namespace quorvane::watch_hotfolder {

namespace fs = std::filesystem;

// What a path names, without following a final symbolic link.
enum class FileKind { kMissing, kRegular, kOther };
FileKind file_kind(const fs::path& p);
// Size of a regular file, without following links; nullopt when the path is
// missing or not a regular file. Other stat errors throw OSError.
std::optional<std::int64_t> regular_file_size(const fs::path& p);
bool path_exists(const fs::path& p);  // lexists

inline std::chrono::steady_clock::duration to_duration(double seconds) {
  if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}
void sleep_seconds(double seconds);
// Wall-clock time in seconds, fractional.
double wall_seconds();
// "True" / "False".
inline const char* py_bool(bool b) { return b ? "True" : "False"; }

// bins/<name>, or bins/<stem>_<8 hex digits><ext> when that name is taken.
fs::path quarantine_destination(const fs::path& bins, const std::string& name);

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
