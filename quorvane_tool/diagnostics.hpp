#pragma once
// The two start-up switches that check an installation: --debug-rembg (the
// model runtime and the background-removal pipeline) and --debug-download
// (certificates, the model host, a first model session). Both report on
// standard error only.

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The report a switch in `words` asks for (exact words; --debug-rembg
// first), run to its end; returns the exit status, or nullopt when no switch
// is given.
std::optional<int> run_diagnostic_switches(const std::vector<std::string>& words);

// The address the download report probes (QUORVANE_MODEL_PROBE_URL, else the
// model host's home page).
std::string model_probe_url();

}  // namespace quorvane
