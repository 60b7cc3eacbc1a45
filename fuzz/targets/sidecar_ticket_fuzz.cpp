// An order sidecar beside an inbox file, read as the watcher reads it and
// carried into the job ticket.
#include <exception>
#include <filesystem>

#include "fuzz/fuzz_target.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watch_hotfolder.hpp"
#include "quorvane_tool/mods/watch_hotfolder/watcher_internal.hpp"

QV_FUZZ_TARGET(sidecar_ticket) {
  namespace fs = std::filesystem;
  using namespace quorvane::watch_hotfolder;
  // Static, so the folder is made once per process and later runs reuse the same path.
  static const fs::path dir = quorvane::fuzz::scratch_folder("sidecar");
  const fs::path src = dir / "order.pdf";
  // read_sidecar is given the path of the PDF, not of the sidecar, so the name written here has to
  // be the one it derives: the whole file name, extension kept, plus the suffix.
  const fs::path sidecar = dir / ("order.pdf" + std::string(SIDECAR_SUFFIX));
  if (!quorvane::fuzz::write_input(sidecar, data, size)) return 0;
  std::string error;
  Sidecar s = read_sidecar(src, error);
  derive_qty(s.order);
  TicketInput in;
  in.job_id = "0123456789abcdef0123456789abcdef";
  in.job_dir = dir / "queued" / in.job_id;
  in.original_name = "order.pdf";
  in.original_file = "original.pdf";
  in.checksum = "0";
  // A pointer, not a copy: s has to stay alive until build_ticket has returned.
  in.sidecar = &s;
  quorvane::to_json(build_ticket(in));
  return 0;
}
