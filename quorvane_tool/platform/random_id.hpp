#pragma once
// Random ids from the kernel's random source.

#include <string>

namespace quorvane::platform {

// A new random (version 4) UUID as 32 lower-case hexadecimal digits, without
// hyphens: 16 bytes from getrandom with the version and variant bits set.
// Throws std::system_error when the random source fails.
std::string random_uuid_hex();

}  // namespace quorvane::platform
