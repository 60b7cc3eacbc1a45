#pragma once
// The cut-line generators a job worker calls: the real one and a stand-in.

#include "quorvane_tool/core/json.hpp"

namespace quorvane::production::cutline {

// The generator that worker processes use.
Json call_create_cutline_single(const Json& kwargs);

// A stand-in generator for tests and benchmarks: writes small SVG, flattened
// SVG and PDF files and answers like the real one. The job id (the SVG's stem)
// steers it: "fail*" reports a failed generation, "nopdf*" a failed PDF step,
// "raise*" throws RuntimeError, "crash*" kills the process with SIGSEGV,
// "slow*" fails when another run of the same job overlaps it.
Json fake_cutline_generator(const Json& kwargs);

}  // namespace quorvane::production::cutline
