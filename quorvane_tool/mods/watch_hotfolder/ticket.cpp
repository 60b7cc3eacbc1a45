// Job ticket and order sidecar.

#include "quorvane_tool/mods/watch_hotfolder/ticket.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/json_read.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"

namespace quorvane::watch_hotfolder {

// Reads the order sidecar beside an inbox file and builds the ticket object for its job.
// read_sidecar sets `order` only when the text parses to a JSON object; build_ticket takes the
// result by pointer, copies origin and order from it and gets the quantity from derive_qty. Absent
// or unusable order data leads to defaults and does not stop the intake, and the ticket is
// returned, not written to disk.
Sidecar read_sidecar(const fs::path& src, std::string& error) {
  Sidecar sc;
  // The suffix follows the full name, extension included, so `a.pdf` and `a.png` have separate
  // sidecars.
  sc.path = src.parent_path() / (src.filename().string() + std::string(SIDECAR_SUFFIX));
  error.clear();
  // No sidecar, or something else under its name such as a link, gives the local defaults and
  // leaves `error` empty.
  if (file_kind(sc.path) != FileKind::kRegular) return sc;
  try {
    std::string text = read_regular_file(sc.path);
    // The JSON reader would skip a byte-order mark; the format has none.
    if (text.starts_with("\xEF\xBB\xBF"))
      throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    Json doc = parse_json(text);
    // Valid JSON that is not an object is passed over in the same way, without an error.
    if (!doc.is_object()) return sc;
    // An order that names no usable origin counts as `web`; `local` is kept for files without an
    // order.
    sc.origin = doc.contains("origin") && is_truthy(doc["origin"]) ? text_form(doc["origin"]) : "web";
    sc.order = std::move(doc);
    sc.raw = std::move(text);
  } catch (const std::exception& e) {
    error = e.what();
    sc.origin = "local";
    sc.order.reset();
  }
  return sc;
}

// Works on the text of the value: `007` gives 7, while `-3`, `2.5` and `4 pcs` fail the digit
// check and give 1. Zero also gives 1.
std::int64_t derive_qty(const std::optional<Json>& order) {
  if (!order || order->empty()) return 1;
  std::string text;
  if (order->contains("qty") && is_truthy((*order)["qty"])) text = text_form((*order)["qty"]);
  if (text.empty()) return 1;
  for (char c : text)
    if (c < '0' || c > '9') return 1;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A quantity too large for 64 bits is no quantity.
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return 1;
  return value;
}

// Keys are inserted in the order the ticket keeps, so a new key's place here matters. `in.sidecar`
// may be null, which gives quantity 1, origin `local` and a null order.
Json build_ticket(const TicketInput& in) {
  const char* tenant = std::getenv("QUORVANE_TENANT");
  Json t = Json::object();
  t["job_id"] = in.job_id;
  // Read from the environment at each call; a variable that is set but empty is kept as an empty
  // tenant.
  t["tenant"] = tenant ? std::string(tenant) : std::string("default");
  t["original_name"] = in.original_name;
  t["checksum"] = in.checksum;
  t["state"] = "queued";
  t["priority"] = 5;
  t["qty"] = derive_qty(in.sidecar ? in.sidecar->order : std::nullopt);
  t["device_preset"] = nullptr;
  t["sheet"] = nullptr;
  Json options = Json::object();
  options["layer"] = nullptr;
  options["ratio"] = nullptr;
  options["white"] = nullptr;
  options["varnish"] = nullptr;
  options["nest_engine"] = "default";
  options["rotation_step"] = 90;
  t["options"] = std::move(options);
  Json paths = Json::object();
  // Only `root` holds the job folder's path; the other entries are names inside it.
  paths["root"] = in.job_dir.string();
  paths["original"] = in.original_file;
  paths["source_image"] = in.is_image ? Json(in.original_file) : Json(nullptr);
  paths["derived"] = "derived/";
  t["paths"] = std::move(paths);
  t["source_type"] = in.is_image ? "image" : "pdf";
  t["origin"] = in.sidecar ? in.sidecar->origin : std::string("local");
  t["order"] = in.sidecar && in.sidecar->order ? *in.sidecar->order : Json(nullptr);
  t["pdf_layers"] = in.is_image ? Json::array() : in.pdf_layers;
  Json verify = Json::object();
  verify["status"] = nullptr;
  verify["issues"] = Json::array();
  t["verify"] = std::move(verify);
  Json entry = Json::object();
  entry["ts"] = HotFolderWatcher::utc_iso();
  entry["event"] = "enqueued";
  // A reason of `reconcile` gives the note `moved_to_queued_from_reconcile`.
  entry["note"] = "moved_to_queued_from_" + in.reason;
  t["history"] = Json::array({std::move(entry)});
  Json urls = Json::object();
  urls["original_pdf"] = nullptr;
  urls["ticket_json"] = nullptr;
  urls["callback"] = nullptr;
  t["qw_urls"] = std::move(urls);
  return t;
}

}  // namespace quorvane::watch_hotfolder
