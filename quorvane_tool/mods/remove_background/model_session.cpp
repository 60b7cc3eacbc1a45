/*
 * Cuts image backgrounds out with a segmentation network and manages the one network kept in
 * memory. A request enters through acquire_session, which answers from the cached entry or, under
 * the session lock, has new_session download the model file if needed and load it. Loading binds
 * the network's mask output and checks its shape, and the resulting session then turns image bytes
 * into a PNG with alpha. While a download runs, a second thread reports its progress from the size
 * of the files on disk. Failed creations are cached as well, until forget_failed_session drops
 * them or another model takes the slot.
 */
#include "quorvane_tool/mods/remove_background/model_session.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/http.hpp"
#include "quorvane_tool/image/codec.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/image/model_runtime.hpp"
#include "quorvane_tool/mods/remove_background/onnx_graph.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::remove_background {

namespace fs = std::filesystem;

namespace {

// Mean and std apply to RGB values already scaled to 0..1, and the sigmoid flag picks how remove()
// turns raw output into alpha. A row whose input size or flag does not fit its model file gives a
// shape error or a wrong mask.
constexpr ModelInfo kModels[] = {
    {"u2net", 176, 320, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, false},
    {"u2netp", 4, 320, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, false},
    {"isnet-general-use", 178, 1024, {0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}, false},
    {"birefnet-general", 880, 1024, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, true},
    {"birefnet-general-lite", 220, 1024, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, true},
};

// Names the formats the decoder cannot read, so the job's error says why.
std::string format_hint(std::string_view bytes) {
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return " (GIF is not supported)";
  // These files start with a four-byte box size, then "ftyp", then a four-byte brand, so 12 bytes
  // must be present before the brand can be read.
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
    std::string_view brand = bytes.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "heif" || brand == "mif1" || brand == "msf1") {
      return " (HEIC/HEIF is not supported)";
    }
  }
  return "";
}

// A mask output is 1x1xHxW (or 1xHxW) with the model's input edge as H and W;
// anything else (a side feature map, several channels) is no mask.
bool is_mask_shape(const std::vector<int>& dims, int edge) {
  if (dims.size() == 4) return dims[0] == 1 && dims[1] == 1 && dims[2] == edge && dims[3] == edge;
  if (dims.size() == 3) return dims[0] == 1 && dims[1] == edge && dims[2] == edge;
  return false;
}

std::string shape_of(const std::vector<int>& dims) {
  return shape_text(std::vector<std::int64_t>(dims.begin(), dims.end()));
}

std::string mask_expectation(int edge) {
  const std::string e = std::to_string(edge);
  return "a 1x1x" + e + "x" + e + " mask";
}

// One loaded network may not run from two threads at once: the session
// serialises its forward passes; pre- and post-processing run in parallel.
// The mask is read from the output bound at load (the model's first declared
// output): forward() without a name gives whatever layer the runtime
// computes last, which in multi-output exports is a side feature map.
class DnnSession : public ModelSession {
 public:
  // The model info is held by reference and must outlive the session; the static table and the
  // static fallback in load_dnn_session both do.
  DnnSession(const ModelInfo& info, std::unique_ptr<image::ModelNet> net, std::string model, std::string mask_output)
      : info_(info), net_(std::move(net)), model_(std::move(model)), mask_output_(std::move(mask_output)) {}

  // Runs the network on a small square copy of the image and applies the resulting mask to the
  // full-size original, so the colours keep their resolution and only the mask is scaled up.
  std::string remove(std::string_view image_bytes) override {
    cv::Mat bgr;
    try {
      bgr = image::decode_upright(image_bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
      throw ValueError(std::string("cannot identify image file: ") + e.what());
    } catch (const ValueError& e) {  // refused before any decoder ran
      throw ValueError("cannot identify image file" + format_hint(image_bytes) + ": " + e.what());
    }
    if (bgr.empty()) throw ValueError("cannot identify image file" + format_hint(image_bytes));

    int edge = info_.input_size;
    cv::Mat rgb;
    // OpenCV decodes to BGR, while the model's mean and std are listed in RGB order.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The image is squeezed to a square without keeping its aspect ratio. Stretching the mask back
    // to the original size later undoes the distortion, so no padding has to be tracked.
    cv::resize(rgb, rgb, cv::Size(edge, edge), 0, 0, cv::INTER_LINEAR);
    rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
    // Normalises each channel as (value - mean) / std. For u2net, a red value of 255 becomes 1.0
    // and then (1.0 - 0.485) / 0.229, about 2.25.
    cv::subtract(rgb, cv::Scalar(info_.mean[0], info_.mean[1], info_.mean[2]), rgb);
    cv::divide(rgb, cv::Scalar(info_.std[0], info_.std[1], info_.std[2]), rgb);
    cv::Mat out;
    {
      std::lock_guard lock(mutex_);
      out = net_->forward(rgb, mask_output_);
    }
    const std::vector<int> dims(out.size.p, out.size.p + out.dims);
    // The buffer is read below as edge x edge floats, so both element type and shape must be
    // proven here. Loading may have accepted a model whose output shape was still unknown.
    if (out.type() != CV_32F || !is_mask_shape(dims, edge)) {
      throw RuntimeError("model " + model_ + " output '" + mask_output_ + "' has shape " + shape_of(dims) +
                         ", not " + mask_expectation(edge));
    }
    // Views the output as a plain two-dimensional matrix, without its leading axes of size 1; the
    // clone then gives the arithmetic below memory of its own.
    cv::Mat pred(edge, edge, CV_32F, out.ptr<float>());
    pred = pred.clone();
    // Logits map to 0..1 through 1 / (1 + exp(-x)): 0 gives 0.5 and 2 gives about 0.88. The first
    // step already stores exp(-x) in pred, so the second one only adds and divides.
    if (info_.sigmoid) {
      cv::exp(-pred, pred);
      pred = 1.0 / (1.0 + pred);
    } else {
      double lo = 0, hi = 0;
      cv::minMaxLoc(pred, &lo, &hi);
      // Stretches the scores over the full range: with a lowest score of 0.2 and a highest of 0.7,
      // a score of 0.45 becomes 0.5. A flat output would divide by zero, so it becomes an all-zero
      // mask and the picture turns fully transparent.
      pred = hi > lo ? (pred - lo) / (hi - lo) : cv::Mat::zeros(pred.size(), CV_32F);
    }
    cv::Mat mask;
    // Scaled while still floating point and converted to bytes afterwards, so interpolation works
    // on the fine values. From here on mask and bgr have the same size, which mixChannels
    // requires.
    cv::resize(pred, pred, bgr.size(), 0, 0, cv::INTER_LINEAR);
    pred.convertTo(mask, CV_8U, 255.0);

    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // Copies channel 0 of the mask into channel 3 of bgra, its alpha. The colours of transparent
    // pixels stay as they were.
    int from_to[] = {0, 3};
    cv::mixChannels(&mask, 1, &bgra, 1, from_to, 1);
    std::vector<uchar> png;
    image::encode_image(".png", bgra, png);
    return std::string(png.begin(), png.end());
  }

  std::string describe() const override { return "<DnnSession model=" + model_ + ">"; }

 private:
  const ModelInfo& info_;
  std::mutex mutex_;
  std::unique_ptr<image::ModelNet> net_;
  std::string model_;
  std::string mask_output_;
};

std::mutex g_factory_mutex;
SessionFactory g_factory;

std::mutex g_session_mutex;
// (model name, session or null); the shared_ptr pair is replaced whole.
struct CachedSession {
  std::string model;
  std::shared_ptr<ModelSession> session;
  std::string failure;  // why creation failed, when it did
};
// Holds a single entry, so asking for another model replaces it; jobs still using the old session
// keep it alive through their own shared_ptr. Writers hold g_session_mutex, while readers load the
// pointer atomically without it.
std::shared_ptr<const CachedSession> g_cached;
// Read again before each wait, so a new interval also reaches a watcher that is already running.
std::atomic<int> g_progress_ms{500};
// Read once when a download starts; a later change applies to the next one.
std::atomic<long> g_stall_seconds{60};

std::shared_ptr<const CachedSession> cached() { return std::atomic_load(&g_cached); }

// Progress polling on its own thread until `stop` is set.
void _watch_download_progress(const std::string& model_name, std::mutex& m,
                              std::condition_variable& cv, bool& stop) {
  // Used as the divisor of the percentage, so it must not be zero; model_size_mb gives 200 for a
  // name it does not know.
  double expected = model_size_mb(model_name);
  fs::path folder = model_dir();
  // Starting at -5 lets the first reading through even at 0 percent, since 0 - (-5) meets the
  // five-point step.
  int last = -5;
  std::unique_lock lock(m);
  while (!stop) {
    // The folder is scanned without the lock, so finish_progress can set stop without waiting for
    // the disk.
    lock.unlock();
    try {
      std::error_code ec;
      if (fs::is_directory(folder, ec)) {
        std::uintmax_t largest = 0;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
          std::string name = entry.path().filename().string();
          if (!(name.starts_with(model_name) || name.ends_with(".onnx") || name.ends_with(".part"))) {
            continue;
          }
          std::error_code size_ec;
          auto size = fs::file_size(entry.path(), size_ec);
          if (!size_ec && size > largest) largest = size;
        }
        double size_mb = static_cast<double>(largest) / 1048576.0;
        // With 88 MiB on disk and 176 expected this gives 50. The expected size is only
        // approximate, so the value is capped at 99 and completion is left to the
        // model_download_done event.
        int percent = std::min(99, static_cast<int>(size_mb / expected * 100.0));
        // Reports only steps of five points or more, which bounds the number of lines however
        // short the polling interval is.
        if (percent - last >= 5) {
          Json event = {{"event", "model_download_progress"},
                        {"model", model_name},
                        {"percent", percent},
                        {"size_mb", std::round(size_mb * 10.0) / 10.0},
                        {"total_mb", static_cast<int>(expected)}};
          emit(event);
          last = percent;
        }
      }
    } catch (...) {
      // A failed pass is retried at the next one.
    }
    lock.lock();
    // The predicate is tested before sleeping, so a stop set during the scan, whose notification
    // nobody was waiting for, still ends the loop at once.
    cv.wait_for(lock, std::chrono::milliseconds(g_progress_ms.load()), [&] { return stop; });
  }
}

// Creates a session and brackets a needed download with start and done or error events. A
// std::exception becomes nullptr with its text in `failure`; anything else thrown passes through
// to the caller, after the progress thread has been joined.
std::shared_ptr<ModelSession> _get_session(const std::string& model_name, std::string& failure) {
  bool needs_download = !model_already_downloaded(model_name);
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::thread progress;
  if (needs_download) {
    emit(Json{{"event", "model_download_start"},
               {"model", model_name},
               {"total_mb", model_size_mb(model_name)}});
    log_diagnostic("[Image Rembg] downloading model: " + model_name + " (first-run)");
    // The thread works on m, cv and stop by reference, so it has to be joined before this function
    // returns.
    progress = std::thread([&] { _watch_download_progress(model_name, m, cv, stop); });
  }
  const std::function<void()> finish_progress = [&] {
    // Makes a second call harmless: the normal paths call this explicitly and JoinAtExit calls it
    // once more on the way out.
    if (!progress.joinable()) return;
    {
      std::lock_guard lock(m);
      stop = true;
    }
    cv.notify_all();
    progress.join();
  };
  // An interrupt leaves through here too: the progress thread must not
  // outlive its locals.
  struct JoinAtExit {
    const std::function<void()>& join;
    ~JoinAtExit() { join(); }
  } join_at_exit{finish_progress};
  try {
    std::shared_ptr<ModelSession> session = new_session(model_name);
    // Joined before the done event is written, so no progress line can follow it. The error path
    // below keeps the same order.
    finish_progress();
    if (needs_download) emit(Json{{"event", "model_download_done"}, {"model", model_name}});
    log_diagnostic("[Image Rembg] session loaded: " + model_name);
    return session;
  } catch (const std::exception& e) {
    finish_progress();
    if (needs_download) {
      emit(Json{{"event", "model_download_error"}, {"model", model_name}, {"error", e.what()}});
    }
    log_diagnostic("[Image Rembg] session load failed: " + model_name + " (" + e.what() + ")");
    failure = e.what();
    return nullptr;
  }
}

}  // namespace

// The pointer refers to the static table, so it stays valid for the whole run and may be kept by a
// session.
const ModelInfo* find_model(std::string_view name) {
  for (const auto& m : kModels) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

bool is_valid_model(std::string_view name) { return find_model(name) != nullptr; }

int model_size_mb(std::string_view name) {
  const ModelInfo* m = find_model(name);
  return m ? m->size_mb : 200;
}

// With neither variable set, the folder is .u2net under the current working directory.
fs::path model_dir() {
  const char* env = std::getenv("U2NET_HOME");
  if (env && *env) return fs::path(env);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".u2net";
}

fs::path model_path(const std::string& model_name) { return model_dir() / (model_name + ".onnx"); }

// File system errors count as "not there" instead of throwing, so an unreadable entry leads to a
// download attempt.
bool model_already_downloaded(const std::string& model_name) {
  std::error_code ec;
  fs::path p = model_path(model_name);
  if (!fs::is_regular_file(p, ec) || ec) return false;
  auto size = fs::file_size(p, ec);
  return !ec && size > 1000000;
}

// Reads the whole file once and uses the bytes twice: first for the declared outputs, then for the
// network itself. Every failure is rethrown as a RuntimeError that starts with the file's path,
// which is the text a failed job later shows.
std::shared_ptr<ModelSession> load_dnn_session(const std::string& model_name, const fs::path& file) {
  const ModelInfo* info = find_model(model_name);
  // Lets a model outside the table load with a 320-pixel input and min-max scaling. It is static
  // because the session keeps a reference to it.
  static const ModelInfo kUnknown{"", 200, 320, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f},
                                  false};
  const ModelInfo& model = info ? *info : kUnknown;
  const std::string where = "cannot load model " + file.string() + ": ";
  std::ifstream in(file, std::ios::binary);
  // A stream may fail to open without setting errno; ENOENT then stands in, so the message still
  // gives a reason.
  if (!in) throw RuntimeError(where + std::strerror(errno ? errno : ENOENT));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GraphSignature graph;
  try {
    graph = read_graph_signature(bytes);
  } catch (const ValueError& e) {
    throw RuntimeError(where + e.what());
  }
  // The first declared output is taken as the mask, and its name is what each forward pass asks
  // for, so it may not be empty.
  if (graph.outputs.empty() || graph.outputs.front().name.empty()) {
    throw RuntimeError(where + "the graph declares no output");
  }
  const GraphValue& mask = graph.outputs.front();
  std::unique_ptr<image::ModelNet> net;
  try {
    // The runtime's own words: an export it cannot read (float16, quantised
    // operators) says so here.
    net = image::read_onnx_model(bytes);
  } catch (const cv::Exception& e) {
    throw RuntimeError(where + (e.err.empty() ? std::string(e.what()) : e.err));
  }
  if (!net) throw RuntimeError(where + "no layers");
  const int layer = net->layer_id(mask.name);
  if (layer < 0) {
    throw RuntimeError(where + "its first output '" + mask.name + "' is produced by no layer the runtime runs");
  }
  // The shape the runtime infers for a model input; the declared one when it
  // cannot infer it. Unknown either way: every forward pass is checked too.
  std::vector<int> shape = net->output_shape({1, 3, model.input_size, model.input_size}, layer);
  // Falls back to the declared shape only when each dimension is a concrete positive number that
  // fits an int. A shape such as 1x?x320x320 holds -1 and is passed over, which leaves the check
  // to remove().
  if (shape.empty() && !mask.dims.empty() &&
      std::all_of(mask.dims.begin(), mask.dims.end(), [](std::int64_t d) { return d > 0 && d < (1 << 30); })) {
    shape.assign(mask.dims.begin(), mask.dims.end());
  }
  if (!shape.empty() && !is_mask_shape(shape, model.input_size)) {
    throw RuntimeError(where + "output '" + mask.name + "' has shape " + shape_of(shape) + ", not " +
                       mask_expectation(model.input_size));
  }
  return std::make_shared<DnnSession>(model, std::move(net), model_name, mask.name);
}

std::string model_base_url() {
  const char* env = std::getenv("QUORVANE_MODEL_BASE_URL");
  if (env && *env) return env;
  return "https://github.com/danielgatis/rembg/releases/download/v0.0.0";
}

// Streams the file to disk instead of holding it in memory, since the models run to hundreds of
// megabytes. Each exit other than success after the file is opened removes the partial file or
// ends in a failed rename.
void download_model(const std::string& model_name) {
  fs::path target = model_path(model_name);
  fs::create_directories(target.parent_path());
  // The partial file lies in the same folder as the target, so the final rename need not cross
  // file systems, and its name does not pass for a finished model.
  fs::path part = target;
  part += ".part";
  std::string url = model_base_url() + "/" + model_name + ".onnx";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) throw OSError(part.string(), errno);
  HttpRequest request;
  request.url = url;
  request.fail_on_http_error = true;
  request.connect_timeout_s = 30;
  request.stall_seconds = g_stall_seconds.load();
  // Returns false on a short write, such as on a full disk.
  request.on_data = [out](const char* data, std::size_t size) { return std::fwrite(data, 1, size, out) == size; };
  // Asked about once a second even while no data comes, so a console
  // interrupt ends a stalled download.
  request.should_abort = [] { return interrupt_requested(); };
  HttpResult got;
  try {
    got = http_fetch(request);
  } catch (...) {
    std::fclose(out);
    std::error_code ec;
    fs::remove(part, ec);
    throw;
  }
  // Closing flushes buffered data, so a write error may surface only here; it has to be known
  // before the rename.
  bool closed = std::fclose(out) == 0;
  std::error_code ec;
  // A negative expected size means the length is unknown and is not compared. With 1000 bytes
  // expected and 900 received, the download counts as incomplete.
  if (!got.ok || !closed || (got.expected >= 0 && got.received != got.expected)) {
    fs::remove(part, ec);
    // Tested before the general failure, so that a user's interrupt is not reported, and then
    // cached, as a download error.
    if (got.aborted && interrupt_requested()) throw Interrupt{};
    if (!got.ok) throw RuntimeError("download of " + url + " failed: " + got.error);
    throw RuntimeError("download of " + url + " is incomplete");
  }
  fs::rename(part, target);
}

std::shared_ptr<ModelSession> new_session(const std::string& model_name) {
  {
    std::lock_guard lock(g_factory_mutex);
    if (g_factory) return g_factory(model_name);
  }
  if (!model_already_downloaded(model_name)) download_model(model_name);
  return load_dnn_session(model_name, model_path(model_name));
}

void set_session_factory(SessionFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
  std::lock_guard session_lock(g_session_mutex);
  // Drops the cached entry, so the next acquire_session builds its session with the new factory.
  std::atomic_store(&g_cached, std::shared_ptr<const CachedSession>());
}

// Looks in the cache without the lock first, so jobs using a loaded model do not queue here. Only
// a miss takes the lock, which is then held through the whole download and load.
std::shared_ptr<ModelSession> acquire_session(const std::string& model_name, std::string* failure) {
  auto answer = [&](const CachedSession& c) {
    // Also written on success, where it becomes empty, so a caller's old text does not survive.
    if (failure) *failure = c.failure;
    return c.session;
  };
  if (auto c = cached(); c && c->model == model_name) return answer(*c);
  std::lock_guard lock(g_session_mutex);
  // Another job may have filled the entry during the wait. If eight jobs start together, one
  // creates the session and the other seven find it here, or find its failure and do not repeat
  // the download.
  if (auto c = cached(); c && c->model == model_name) return answer(*c);
  // Jobs that waited here while an interrupted download gave up must not
  // start it again.
  check_interrupt();
  std::string why;
  auto session = _get_session(model_name, why);
  // Stored even when session is null, together with the reason. An exception out of _get_session
  // skips this and leaves the cache as it was.
  auto entry = std::make_shared<const CachedSession>(CachedSession{model_name, session, why});
  std::atomic_store(&g_cached, entry);
  return answer(*entry);
}

void forget_failed_session() {
  std::lock_guard lock(g_session_mutex);
  // Only an entry without a session is dropped; a working one stays loaded.
  if (auto c = cached(); c && !c->session) {
    std::atomic_store(&g_cached, std::shared_ptr<const CachedSession>());
  }
}

void set_progress_interval_ms(int ms) { g_progress_ms.store(ms); }

void set_download_stall_seconds(long seconds) { g_stall_seconds.store(seconds); }

}  // namespace quorvane::remove_background
