#pragma once
// The model pipeline: named segmentation models run with OpenCV's dnn module,
// one process-wide session, the model folder and the first-run download with
// its progress events.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::remove_background {

// One loaded model. remove() is safe from several threads at once.
class ModelSession {
 public:
  virtual ~ModelSession() = default;
  // Encoded image in, PNG of the cut-out (RGBA, background transparent) out.
  // Throws ValueError for an image that cannot be decoded.
  virtual std::string remove(std::string_view image_bytes) = 0;
  virtual std::string describe() const = 0;
};

struct ModelInfo {
  const char* name;
  int size_mb;     // expected download size
  int input_size;  // square input edge in pixels
  float mean[3];
  float std[3];
  bool sigmoid;  // output is a logit (otherwise min-max normalised)
};

// The known models; nullptr for another name.
const ModelInfo* find_model(std::string_view name);
bool is_valid_model(std::string_view name);
int model_size_mb(std::string_view name);  // 200 for an unknown name

// U2NET_HOME when set and not empty, else ~/.u2net.
std::filesystem::path model_dir();
std::filesystem::path model_path(const std::string& model_name);
// Present: the file exists and holds more than 1,000,000 bytes.
bool model_already_downloaded(const std::string& model_name);

// Loads `file` as the session of `model_name`. Throws on failure.
std::shared_ptr<ModelSession> load_dnn_session(const std::string& model_name,
                                               const std::filesystem::path& file);

// The base address the model files are downloaded from
// (QUORVANE_MODEL_BASE_URL, else the public release folder of the models).
std::string model_base_url();
// Downloads `model_name`.onnx into the model folder through a ".part" file,
// renamed only when complete. Throws on failure.
void download_model(const std::string& model_name);
// A download that moves less than one byte a second for this long fails,
// so a stalled server cannot hold the session lock forever (default 60).
void set_download_stall_seconds(long seconds);

// Session creation as the pipeline does it: download when missing, then load.
using SessionFactory = std::function<std::shared_ptr<ModelSession>(const std::string& model)>;
std::shared_ptr<ModelSession> new_session(const std::string& model_name);
// Tests replace the factory; an empty function restores the default.
void set_session_factory(SessionFactory factory);

// The process-wide session of `model_name`, created once (with download
// events) under a lock; nullptr when creation failed, and then `failure` (when
// given) gets the reason: the runtime's or the download's own words.
std::shared_ptr<ModelSession> acquire_session(const std::string& model_name, std::string* failure = nullptr);
// Forgets a cached failed creation, so the next request tries again.
void forget_failed_session();
// Polling interval of the download-progress thread (tests shorten it).
void set_progress_interval_ms(int ms);

}  // namespace quorvane::remove_background
