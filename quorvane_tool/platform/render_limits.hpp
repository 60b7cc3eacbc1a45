#pragma once
// The limits a render of an outside PDF runs under, in one place. Poppler
// cannot cancel a render, and a hostile page (a function shading over a huge
// page, a "bomb") runs for minutes while its memory grows; so renders run in
// a worker process that is killed at the wall-time limit and cannot allocate
// past the address-space limit.
//
// Defaults: 60 s, and 4 GiB or a quarter of the physical memory if that is
// less. QUORVANE_RENDER_TIMEOUT (seconds, > 0) and QUORVANE_RENDER_MEMORY_MB
// (> 0) replace them, for machines that need other bounds and for tests.

#include <cstdint>
#include <optional>

namespace quorvane::platform {

inline constexpr double kDefaultRenderSeconds = 60.0;
inline constexpr std::uint64_t kDefaultRenderAddressSpace = std::uint64_t{4} << 30;
// A PDF-to-SVG page task (extraction and at most one render) gets this many
// render time limits before its worker is killed.
inline constexpr double kPageTaskRenderLimits = 3.0;

struct RenderLimits {
  double wall_seconds = kDefaultRenderSeconds;
  std::uint64_t address_space_bytes = kDefaultRenderAddressSpace;
  // Time limit of one PDF-to-SVG page task.
  double page_task_seconds() const { return wall_seconds * kPageTaskRenderLimits; }
};

// The defaults for a machine with `physical_bytes` of memory (unknown: 4 GiB).
RenderLimits default_render_limits(std::optional<std::uint64_t> physical_bytes);

// The limits in force: the settings over the defaults for this machine.
RenderLimits render_limits();

// Physical memory in bytes (sysconf), nullopt when unknown.
std::optional<std::uint64_t> physical_memory_bytes();

}  // namespace quorvane::platform
