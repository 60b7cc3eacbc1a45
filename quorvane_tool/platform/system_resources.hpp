#pragma once
// What the machine has to spare: free physical memory and the processors
// online, for sizing worker pools; and handing freed memory back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

// Where the memory figure comes from; tests put their own texts and figures
// here. An empty function counts as a source that does not answer.
struct MemorySources {
  // The text of /proc/meminfo; nullopt when it cannot be read.
  std::function<std::optional<std::string>()> read_meminfo;
  // Free plus buffer memory in bytes as sysinfo(2) reports it; nullopt on failure.
  std::function<std::optional<std::uint64_t>()> sysinfo_free;
};

// The sources of this machine.
MemorySources system_memory_sources();

// The MemAvailable line of a /proc/meminfo text ("MemAvailable:  123 kB"),
// in bytes; nullopt when the line is missing or does not read as a number.
std::optional<std::uint64_t> meminfo_available_bytes(std::string_view meminfo);

// Physical memory available to new processes, in bytes: the kernel's own
// estimate (MemAvailable, which counts reclaimable cache), else sysinfo's
// free and buffer memory (kernels before 3.14); nullopt when neither answers.
std::optional<std::uint64_t> available_memory_bytes(const MemorySources& sources);
std::optional<std::uint64_t> available_memory_bytes();

// Logical processors online; 0 when the system cannot tell.
unsigned online_processor_count();

// Gives memory the allocator holds free back to the system, so that a
// long-lived process does not keep the peak of its largest job.
void return_free_memory();

}  // namespace quorvane::platform
