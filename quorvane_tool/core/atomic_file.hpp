#pragma once
// Finished output files are replaced atomically: the content goes to a
// temporary file in the target's folder, is flushed to disk, and is renamed
// over the target. Readers see the old file or the new one, never a part.

#include <filesystem>
#include <functional>
#include <string_view>

namespace quorvane {

// Writes `content` to `target` atomically. Throws OSError on failure; the
// target is then unchanged and no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);

// For writers that produce a file themselves (a PDF saver, an image encoder):
// `produce` writes to the temporary path it is given; on return the file is
// renamed over `target`. When `produce` throws, the temporary is removed and
// the error passes on.
void replace_file_atomic(const std::filesystem::path& target,
                         const std::function<void(const std::filesystem::path& tmp)>& produce);

}  // namespace quorvane
