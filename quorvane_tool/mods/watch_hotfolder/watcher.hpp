#pragma once
// The watcher's diagnostic line and its reading of file names.

#include <string>
#include <string_view>

namespace quorvane::watch_hotfolder {

// The diagnostic log of the watcher: one line on standard error. Control
// characters (from file names) are escaped, so a name cannot forge a line.
void log_diagnostic(std::string_view text);

// The last extension of a file name, from its last dot on, in its own case;
// empty when the name has no dot or its last dot is its first or last
// character (".pdf", "a.").
std::string name_suffix(std::string_view name);

}  // namespace quorvane::watch_hotfolder
