/*
 * Runs one background-removal job from its Json description to a result Json with a status. It
 * settles the folder and source file, rejects an unusable image before any model is touched, may
 * copy an already transparent image straight to the output, and otherwise runs the shared session
 * and gates the alpha of the cut-out. The model choice is process-wide state behind a mutex.
 * Expected failures come back as error results, so one bad job need not end a batch.
 */
#include "quorvane_tool/mods/remove_background/process_one.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <opencv2/imgcodecs.hpp>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/file_read.hpp"
#include "quorvane_tool/core/hot_folder.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::remove_background {

namespace fs = std::filesystem;

namespace {

std::mutex g_model_mutex;
std::string g_selected_model = "u2net";

bool is_png(const std::string& bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

// The transparent share in percent, or nullopt for an image without alpha.
std::optional<double> transparent_percent(const fs::path& source) {
  // Read unchanged, because a colour read would drop the alpha channel that is measured here.
  cv::Mat img = image::read_image_file(source, cv::IMREAD_UNCHANGED);
  if (img.empty()) throw ValueError("cannot identify image file " + quote_text(source.string()));
  // Four channels are colour with alpha and two are grey with alpha; in both the alpha comes last.
  if (img.channels() != 4 && img.channels() != 2) return std::nullopt;
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  cv::Mat alpha = ch.back();
  // Brings 16-bit alpha to the 8-bit range, as 65535 / 257 is 255, so the limit of 128 fits both
  // depths.
  if (alpha.depth() != CV_8U) alpha.convertTo(alpha, CV_8U, 1.0 / 257.0);
  // A pixel counts as transparent below half opacity. With 250 such pixels out of 1000 the result
  // is 25.0.
  double below = static_cast<double>(cv::countNonZero(alpha < 128));
  return below / static_cast<double>(alpha.total()) * 100.0;
}

// The source, as the PNG its output name promises; its file times are kept.
void copy_as_png(const fs::path& source, const fs::path& output) {
  // A source that is already PNG keeps its exact bytes; other formats are decoded and encoded
  // again.
  std::string bytes = read_file(source);
  if (!is_png(bytes)) {
    // Kept alpha means no turn by the codec: the PNG is written upright.
    cv::Mat img = image::decode_upright(bytes, cv::IMREAD_UNCHANGED);
    std::vector<uchar> png;
    if (img.empty() || !image::encode_image(".png", img, png)) {
      throw ValueError("cannot write " + source.string() + " as PNG");
    }
    bytes.assign(png.begin(), png.end());
  }
  write_file_atomic(output, bytes);
  std::error_code ec;
  fs::last_write_time(output, fs::last_write_time(source, ec), ec);
}

// Decides between image_error and model_failed. The exception type settles it where it can;
// otherwise the message is searched, and since it is lowered first, the fragments must be lower
// case.
bool is_image_error(const std::exception& e) {
  if (dynamic_cast<const OSError*>(&e) || dynamic_cast<const ValueError*>(&e) ||
      dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
    return true;
  }
  std::string msg = ascii_lower(e.what());
  for (const char* frag : {"truncat", "cannot identify", "unidentified", "broken data stream",
                           "not a png", "decompress", "image file", "decompression bomb",
                           "exceeds limit"}) {
    if (msg.find(frag) != std::string::npos) return true;
  }
  return false;
}

// Booleans take part as numbers. Anything else, such as the string "50", throws instead of being
// converted.
bool compare_threshold(double percent, const Json& threshold) {
  if (threshold.is_number() || threshold.is_boolean()) return percent >= to_number(threshold);
  throw TypeError("'>' not supported between instances of '" + type_name_of(threshold) +
                  "' and 'int'");
}

}  // namespace

// An unknown name, or a scalar that is no string, falls back to u2net; only arrays and objects are
// refused.
std::string select_model(const Json& model) {
  if (model.is_array() || model.is_object()) {
    throw TypeError("unhashable type: '" + type_name_of(model) + "'");
  }
  if (model.is_string() && is_valid_model(model.get<std::string>())) return model.get<std::string>();
  return "u2net";
}

void set_selected_model(const std::string& model) {
  std::lock_guard lock(g_model_mutex);
  g_selected_model = model;
}

std::string selected_model() {
  std::lock_guard lock(g_model_mutex);
  return g_selected_model;
}

// The order of steps matters: cheap checks come first, so a job that cannot succeed does not start
// a model download. Exceptions of the main part become error results, whereas one from
// create_directories, which runs before it, reaches the caller.
Json process_one(const Json& job, const ImageChecks& checks) {
  check_interrupt();  // jobs still queued when an interrupt came end at once
  Json job_id = get_arg(job, "job_id");
  if (!is_truthy(job_id)) job_id = "unknown";
  std::string id_text = text_form(job_id);

  std::optional<fs::path> folder;
  // An explicit folder_path wins when both are given; the hot folder is then not consulted.
  if (is_truthy(get_arg(job, "folder_path"))) {
    folder = to_path(get_arg(job, "folder_path"));
  } else if (is_truthy(get_arg(job, "hotfolder"))) {
    // The id names a folder under the hot folder: one that is no plain name
    // fails the job rather than reaching outside the queue.
    try {
      folder = hot_folder::job_dir(to_path(get_arg(job, "hotfolder")), id_text);
    } catch (const ValueError& e) {
      return Json{{"job_id", job_id}, {"status", "error"}, {"error", e.what()},
                  {"input", ""},      {"output", ""}};
    }
  }
  if (!folder) {
    return Json{{"job_id", job_id}, {"status", "error"}, {"error", "folder_path not provided"},
                {"input", ""},      {"output", ""}};
  }
  std::string file_name;
  if (is_truthy(get_arg(job, "file_name"))) {
    file_name = text_form(get_arg(job, "file_name"));
  } else if (auto found = find_original_image(*folder)) {
    file_name = found->filename().string();
  } else {
    return Json{{"job_id", job_id},
                {"status", "error"},
                {"error", "original image not found in " + folder->string()},
                {"input", (*folder / "original.*").string()},
                {"output", ""}};
  }
  fs::path source = *folder / file_name;
  fs::path out_dir = hot_folder::rembg_dir(*folder);
  // Always a .png name whatever the source format: original.jpg becomes original_rembg.png.
  fs::path output = out_dir / (fs::path(file_name).filename().stem().string() + "_rembg.png");
  fs::create_directories(out_dir);

  // The image is checked before the model is fetched or loaded: a file that
  // can give no sticker fails at once, naming what is wrong with it.
  {
    // The inner scope frees these bytes before a possibly long wait for the model; they are read
    // again for inference.
    std::string bytes;
    try {
      bytes = read_file(source);
    } catch (const OSError& e) {
      return Json{{"job_id", job_id}, {"status", "error"}, {"error", "Cannot load image: " + source.string() + " (" + e.what() + ")"},
                  {"error_type", "image_error"}, {"input", source.string()}, {"output", output.string()}};
    }
    if (std::string why = image::unusable_image_reason(bytes, checks.need_opaque_art ? 10 : -1); !why.empty()) {
      log_diagnostic("[Image Rembg] " + id_text + ": " + source.string() + ": " + why);
      return Json{{"job_id", job_id}, {"status", "error"}, {"error", "Cannot load image: " + source.string() + " (" + why + ")"},
                  {"error_type", "image_error"}, {"input", source.string()}, {"output", output.string()}};
    }
  }

  Json thresh_v = get_arg(job, "color_gate_thresh", 20.0);
  // A falsy value, such as an explicit 0, gives a threshold of 0 rather than the default of 20.
  double thresh = is_truthy(thresh_v) ? to_number(thresh_v) : 0.0;
  std::int64_t high = to_int(get_arg(job, "color_gate_high", 128));

  std::string model;
  try {
    Json skip = get_arg(job, "skip_rembg_alpha_percent", 0);
    // A threshold that is no number fails the job here, before any work.
    if (is_truthy(skip) && !compare_threshold(0.0, skip)) {
      try {
        // With a threshold of 30, an image that is 42.5 percent transparent is copied and the job
        // ends without a model. An image without alpha gives no percentage and goes on to the
        // model.
        if (auto percent = transparent_percent(source); percent && compare_threshold(*percent, skip)) {
          copy_as_png(source, output);
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.1f", *percent);
          log_diagnostic("[Image Rembg] " + id_text + ": skipped (alpha " + buf + "% >= " + text_form(skip) +
               "%)");
          return Json{{"job_id", job_id}, {"status", "ok"}, {"input", source.string()},
                      {"output", output.string()}, {"model", "skipped_alpha"}};
        }
      } catch (const std::exception& e) {
        // A failure while measuring or copying costs only the shortcut; the job carries on with
        // normal removal.
        log_diagnostic("[Image Rembg] " + id_text + ": alpha check failed (" + e.what() +
             "), proceeding with rembg");
      }
    }
    std::string bytes = read_file(source);
    // Taken once, so the session, the log lines and the result name the same model even if the
    // selection changes meanwhile.
    model = selected_model();
    std::string failure;
    std::shared_ptr<ModelSession> session = acquire_session(model, &failure);
    if (!session) {
      // The reason goes with the job: "load failed" alone hides an export the
      // runtime cannot read.
      return Json{{"job_id", job_id},       {"status", "error"},
                  {"error", "모델 '" + model + "' 로드 실패" + (failure.empty() ? "" : ": " + failure)},
                  {"error_type", "model_failed"}, {"model", model},
                  {"input", source.string()},     {"output", output.string()}};
    }
    // Acquiring the session may have waited through a long download, so an interrupt is looked for
    // again before inference.
    check_interrupt();
    try {
      std::string cut = session->remove(bytes);
      // Writing comes last, after removal and gating have both returned, so a failure in either
      // leaves an existing output file untouched.
      write_file_atomic(output, gate_rembg_alpha(cut, source, thresh, high));
      return Json{{"job_id", job_id}, {"status", "ok"}, {"input", source.string()},
                  {"output", output.string()}, {"model", model}};
    } catch (const std::exception& e) {
      bool image = is_image_error(e);
      log_diagnostic("[Image Rembg] " + id_text + ": " + model + " " +
           (image ? "image decode/invalid" : "inference") + " failed (" + e.what() + ")");
      return Json{{"job_id", job_id},
                  {"status", "error"},
                  {"error", e.what()},
                  {"error_type", image ? "image_error" : "model_failed"},
                  {"model", model},
                  {"input", source.string()},
                  {"output", output.string()}};
    }
  } catch (const std::exception& e) {
    // Reached by errors outside inference, such as a threshold of the wrong type. The result
    // carries no error_type, so emit_job_result reports it as "unknown".
    return Json{{"job_id", job_id}, {"status", "error"}, {"error", e.what()},
                {"input", source.string()}, {"output", output.string()}};
  }
}

}  // namespace quorvane::remove_background
