// The single-image generator as the job worker calls it, and a stand-in
// generator for the runner's tests and benchmarks.

#include "quorvane_tool/production/cutline/cutline_runner_generator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/vocabulary.hpp"
#include "quorvane_tool/production/cutline/cutline_runner.hpp"
#include "quorvane_tool/production/cutline/cutline_single.hpp"

namespace quorvane::production::cutline {

namespace fs = std::filesystem;

namespace {

Json failed_record(const Json& kwargs, const std::string& error) {
  Json r = Json::object();
  r["success"] = false;
  r["input"] = kwargs.at("image_path");
  r["output"] = kwargs.at("output_svg_path");
  r["error"] = error;
  return r;
}

}  // namespace

Json call_create_cutline_single(const Json& kwargs) { return create_cutline_single(kwargs); }

Json fake_cutline_generator(const Json& kwargs) {
  const fs::path svg = kwargs.at("output_svg_path").get<std::string>();
  const std::string stem = svg.stem().string();
  if (stem.starts_with("crash")) std::raise(SIGSEGV);
  if (stem.starts_with("raise")) throw RuntimeError("fake generator raised for " + stem);
  if (stem.starts_with("fail")) return failed_record(kwargs, "No contours found");
  if (stem.starts_with("slow")) {
    // Holds a marker in the job folder for a while: a second run of the same
    // job meanwhile finds it and reports the overlap.
    fs::path marker = svg.parent_path().parent_path().parent_path() / ".fake_running";
    // O_EXCL makes the check and the creation one atomic step, so two overlapping runs cannot both
    // succeed. Any other open error, such as a missing job folder, gives the same failure record.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failed_record(kwargs, "another run of this job is in progress");
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Removed before the outputs are written, so a later run can start; a process killed during
    // the sleep leaves the marker behind.
    fs::remove(marker);
  }

  fs::create_directories(svg.parent_path());
  write_file_atomic(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" />\n");
  fs::path flattened = svg.parent_path() / (stem + kFlattenedSvgSuffix);
  write_file_atomic(flattened, "<svg xmlns=\"http://www.w3.org/2000/svg\" />\n");
  Json r = Json::object();
  r["success"] = true;
  r["input"] = kwargs.at("image_path");
  r["output"] = kwargs.at("output_svg_path");
  r["error"] = nullptr;
  r["img_width"] = 10;
  r["img_height"] = 10;
  r["flattened_svg"] = flattened.string();
  Json pdf = kwargs.at("pdf_output_path");
  // A null path skips the PDF even when one was requested, and the record then has no PDF keys.
  if (is_truthy(kwargs.at("create_pdf")) && pdf.is_string()) {
    if (stem.starts_with("nopdf")) {
      // The record keeps success true because the SVG files exist; a caller learns of the PDF
      // failure from these two keys and the absent pdf_output.
      r["pdf_error"] = "fake PDF writer failed";
      r["error"] = "PDF generation failed: fake PDF writer failed";
    } else {
      write_file_atomic(pdf.get<std::string>(), "%PDF-1.6\n%%EOF\n");
      r["pdf_output"] = pdf;
      // 10 mm is 10 / 25.4 * 72 = 28.346 points, so the two sizes agree.
      r["pdf_size_pt"] = Json::array({28.346, 28.346});
      r["pdf_size_mm"] = Json::array({10.0, 10.0});
    }
  }
  return r;
}

}  // namespace quorvane::production::cutline
