#pragma once

namespace quorvane {

// The program's version. Nothing prints it; it names the release.
inline constexpr const char* VERSION = "1.0.0";

}  // namespace quorvane
