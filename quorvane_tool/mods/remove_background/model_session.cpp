#include "quorvane_tool/mods/remove_background/model_session.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/mods/remove_background/image_decode.hpp"
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

namespace quorvane::rembg {

namespace fs = std::filesystem;

namespace {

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
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
    std::string_view brand = bytes.substr(8, 4);
    if (brand == "heic" || brand == "heix" || brand == "heif" || brand == "mif1" || brand == "msf1") {
      return " (HEIC/HEIF is not supported)";
    }
  }
  return "";
}

// One cv::dnn::Net may not run from two threads at once: the session
// serialises its forward passes; pre- and post-processing run in parallel.
class DnnSession : public ModelSession {
 public:
  DnnSession(const ModelInfo& info, cv::dnn::Net net, std::string model)
      : info_(info), net_(std::move(net)), model_(std::move(model)) {}

  std::string remove(std::string_view image_bytes) override {
    cv::Mat bgr;
    try {
      bgr = decode_upright(image_bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
      throw ValueError(std::string("cannot identify image file: ") + e.what());
    }
    if (bgr.empty()) throw ValueError("cannot identify image file" + format_hint(image_bytes));

    int edge = info_.input_size;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::resize(rgb, rgb, cv::Size(edge, edge), 0, 0, cv::INTER_LINEAR);
    rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
    cv::subtract(rgb, cv::Scalar(info_.mean[0], info_.mean[1], info_.mean[2]), rgb);
    cv::divide(rgb, cv::Scalar(info_.std[0], info_.std[1], info_.std[2]), rgb);
    cv::Mat blob = cv::dnn::blobFromImage(rgb);

    cv::Mat out;
    {
      std::lock_guard lock(mutex_);
      net_.setInput(blob);
      out = net_.forward().clone();
    }
    if (out.dims != 4 || out.size[2] <= 0 || out.size[3] <= 0) {
      throw RuntimeError("model " + model_ + " gave an output of unexpected shape");
    }
    cv::Mat pred(out.size[2], out.size[3], CV_32F, out.ptr<float>());
    pred = pred.clone();
    if (info_.sigmoid) {
      cv::exp(-pred, pred);
      pred = 1.0 / (1.0 + pred);
    } else {
      double lo = 0, hi = 0;
      cv::minMaxLoc(pred, &lo, &hi);
      pred = hi > lo ? (pred - lo) / (hi - lo) : cv::Mat::zeros(pred.size(), CV_32F);
    }
    cv::Mat mask;
    cv::resize(pred, pred, bgr.size(), 0, 0, cv::INTER_LINEAR);
    pred.convertTo(mask, CV_8U, 255.0);

    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    int from_to[] = {0, 3};
    cv::mixChannels(&mask, 1, &bgra, 1, from_to, 1);
    std::vector<uchar> png;
    cv::imencode(".png", bgra, png);
    return std::string(png.begin(), png.end());
  }

  std::string describe() const override { return "<DnnSession model=" + model_ + ">"; }

 private:
  const ModelInfo& info_;
  std::mutex mutex_;
  cv::dnn::Net net_;
  std::string model_;
};

std::mutex g_factory_mutex;
SessionFactory g_factory;

std::mutex g_session_mutex;
// (model name, session or null); the shared_ptr pair is replaced whole.
struct CachedSession {
  std::string model;
  std::shared_ptr<ModelSession> session;
};
std::shared_ptr<const CachedSession> g_cached;
std::atomic<int> g_progress_ms{500};
std::atomic<long> g_stall_seconds{60};

std::shared_ptr<const CachedSession> cached() { return std::atomic_load(&g_cached); }

// Progress polling on its own thread until `stop` is set.
void _watch_download_progress(const std::string& model_name, std::mutex& m,
                              std::condition_variable& cv, bool& stop) {
  double expected = model_size_mb(model_name);
  fs::path folder = _model_dir();
  int last = -5;
  std::unique_lock lock(m);
  while (!stop) {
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
        int percent = std::min(99, static_cast<int>(size_mb / expected * 100.0));
        if (percent - last >= 5) {
          Json event = {{"event", "model_download_progress"},
                        {"model", model_name},
                        {"percent", percent},
                        {"size_mb", std::round(size_mb * 10.0) / 10.0},
                        {"total_mb", static_cast<int>(expected)}};
          _emit(event);
          last = percent;
        }
      }
    } catch (...) {
      // A failed pass is retried at the next one.
    }
    lock.lock();
    cv.wait_for(lock, std::chrono::milliseconds(g_progress_ms.load()), [&] { return stop; });
  }
}

std::shared_ptr<ModelSession> _get_session(const std::string& model_name) {
  bool needs_download = !_model_already_downloaded(model_name);
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::thread progress;
  if (needs_download) {
    _emit(Json{{"event", "model_download_start"},
               {"model", model_name},
               {"total_mb", model_size_mb(model_name)}});
    _log("[Image Rembg] downloading model: " + model_name + " (first-run)");
    progress = std::thread([&] { _watch_download_progress(model_name, m, cv, stop); });
  }
  const std::function<void()> finish_progress = [&] {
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
    finish_progress();
    if (needs_download) _emit(Json{{"event", "model_download_done"}, {"model", model_name}});
    _log("[Image Rembg] session loaded: " + model_name);
    return session;
  } catch (const std::exception& e) {
    finish_progress();
    if (needs_download) {
      _emit(Json{{"event", "model_download_error"}, {"model", model_name}, {"error", e.what()}});
    }
    _log("[Image Rembg] session load failed: " + model_name + " (" + e.what() + ")");
    return nullptr;
  }
}

size_t write_to_file(char* data, size_t size, size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

// Called about once a second even while no data comes: a non-zero answer
// aborts the transfer, so a console interrupt ends a stalled download.
int abort_on_interrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupt_requested() ? 1 : 0;
}

}  // namespace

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

fs::path _model_dir() {
  const char* env = std::getenv("U2NET_HOME");
  if (env && *env) return fs::path(env);
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".u2net";
}

fs::path _model_path(const std::string& model_name) { return _model_dir() / (model_name + ".onnx"); }

bool _model_already_downloaded(const std::string& model_name) {
  std::error_code ec;
  fs::path p = _model_path(model_name);
  if (!fs::is_regular_file(p, ec) || ec) return false;
  auto size = fs::file_size(p, ec);
  return !ec && size > 1000000;
}

std::shared_ptr<ModelSession> load_dnn_session(const std::string& model_name, const fs::path& file) {
  const ModelInfo* info = find_model(model_name);
  static const ModelInfo kUnknown{"", 200, 320, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f},
                                  false};
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(file.string());
    if (net.empty()) throw RuntimeError("no layers in " + file.string());
    return std::make_shared<DnnSession>(info ? *info : kUnknown, std::move(net), model_name);
  } catch (const cv::Exception& e) {
    throw RuntimeError("cannot load model " + file.string() + ": " + e.err);
  }
}

std::string model_base_url() {
  const char* env = std::getenv("QUORVANE_MODEL_BASE_URL");
  if (env && *env) return env;
  return "https://github.com/danielgatis/rembg/releases/download/v0.0.0";
}

void download_model(const std::string& model_name) {
  fs::path target = _model_path(model_name);
  fs::create_directories(target.parent_path());
  fs::path part = target;
  part += ".part";
  std::string url = model_base_url() + "/" + model_name + ".onnx";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) throw OSError(part.string(), errno);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    std::fclose(out);
    throw RuntimeError("cannot start a download");
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, g_stall_seconds.load());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, out);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, abort_on_interrupt);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(curl.get());
  curl_off_t expected = -1;
  curl_off_t got = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  curl_easy_getinfo(curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &got);
  bool closed = std::fclose(out) == 0;
  std::error_code ec;
  if (rc != CURLE_OK || !closed || (expected >= 0 && got != expected)) {
    fs::remove(part, ec);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw Interrupt{};
    if (rc != CURLE_OK) {
      throw RuntimeError("download of " + url + " failed: " + curl_easy_strerror(rc));
    }
    throw RuntimeError("download of " + url + " is incomplete");
  }
  fs::rename(part, target);
}

std::shared_ptr<ModelSession> new_session(const std::string& model_name) {
  {
    std::lock_guard lock(g_factory_mutex);
    if (g_factory) return g_factory(model_name);
  }
  if (!_model_already_downloaded(model_name)) download_model(model_name);
  return load_dnn_session(model_name, _model_path(model_name));
}

void set_session_factory(SessionFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
  std::lock_guard session_lock(g_session_mutex);
  std::atomic_store(&g_cached, std::shared_ptr<const CachedSession>());
}

std::shared_ptr<ModelSession> _acquire_session(const std::string& model_name) {
  if (auto c = cached(); c && c->model == model_name) return c->session;
  std::lock_guard lock(g_session_mutex);
  if (auto c = cached(); c && c->model == model_name) return c->session;
  // Jobs that waited here while an interrupted download gave up must not
  // start it again.
  check_interrupt();
  auto session = _get_session(model_name);
  std::atomic_store(&g_cached,
                    std::shared_ptr<const CachedSession>(new CachedSession{model_name, session}));
  return session;
}

void forget_failed_session() {
  std::lock_guard lock(g_session_mutex);
  if (auto c = cached(); c && !c->session) {
    std::atomic_store(&g_cached, std::shared_ptr<const CachedSession>());
  }
}

void set_progress_interval_ms(int ms) { g_progress_ms.store(ms); }

void set_download_stall_seconds(long seconds) { g_stall_seconds.store(seconds); }

}  // namespace quorvane::rembg
