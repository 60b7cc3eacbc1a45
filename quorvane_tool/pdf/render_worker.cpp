#include "quorvane_tool/pdf/render_worker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/worker_pool.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/pdf/image_reduction.hpp"
#include "quorvane_tool/platform/render_limits.hpp"

namespace quorvane::pdf {

namespace fs = std::filesystem;

namespace {

// ---- The wire ------------------------------------------------------------
// Task: {"op": "width" | "count" | "rgb" | "unrotated", "path", "page",
// "width" | "scale", "max_pixels", "out"}. Answer: {"pages", "page_width",
// "page_height", "bitmap": {"width", "height", "channels", "format"},
// "crop_box": [l, b, r, t], "rotation"} as the op has them, or
// {"failure": "open", "status": n, "detail": text} / {"failure": "render",
// "message": text} for what the renderer throws. Pixels go to the file "out"
// (truncated and rewritten by each render).

constexpr const char* kOutOfMemory = "render ran out of memory";

Json bitmap_json(const Bitmap& b) {
  return Json{{"width", b.width}, {"height", b.height}, {"channels", b.channels}, {"format", static_cast<int>(b.format)}};
}

void write_pixels(const std::string& out, const Bitmap& b) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw OSError(out, errno);
  const std::uint8_t* p = b.pixels.data();
  std::size_t left = b.pixels.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      throw OSError(out, err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The reduced copy (or, without one, the choice of a banded render) needs
// QPDF and libjpeg only: it is made on a thread of its own while this one
// loads the renderer and opens the document with it. The thread has ended when get() returns (a page drawn in bands forks
// only a single-threaded process), and when the run is left by an error.
// Without a thread the copy is made when it is asked for.
class EarlyRun {
 public:
  explicit EarlyRun(std::function<EarlyCopy()> make) {
    try {
      thread_ = std::thread([this, make = std::move(make)] {
        try {
          copy_ = make();
        } catch (...) {
          // No copy: the page is drawn from the file.
        }
      });
    } catch (const std::system_error&) {
    }
  }
  ~EarlyRun() {
    if (thread_.joinable()) thread_.join();
  }
  EarlyRun(const EarlyRun&) = delete;
  EarlyRun& operator=(const EarlyRun&) = delete;

  EarlyCopy get() {
    if (!thread_.joinable()) return {};
    thread_.join();
    return std::move(copy_);
  }

 private:
  EarlyCopy copy_;
  std::thread thread_;
};

Json serve(const Json& task) {
  const std::string op = task.at("op").get<std::string>();
  const fs::path path = text_from_wire(task.at("path"));
  const std::string out = task.value("out", std::string());
  try {
    if (op == "unrotated") {
      UnrotatedRender r = render_page_unrotated(path, task.at("page").get<int>(), task.at("scale").get<double>(),
                                                task.at("max_pixels").get<std::int64_t>());
      write_pixels(out, r.pixels);
      return Json{{"bitmap", bitmap_json(r.pixels)},
                  {"crop_box", Json::array({r.crop_box.left, r.crop_box.bottom, r.crop_box.right, r.crop_box.top})},
                  {"rotation", r.rotation}};
    }
    if (op == "width") {
      const int index = task.at("page").get<int>();
      const std::int64_t width = task.at("width").get<std::int64_t>();
      EarlyRun early([&] { return reduced_page_pdf_to_width(path, index, width); });
      PdfRenderDocument doc(path);
      const int pages = doc.page_count();
      if (pages == 0) return Json{{"pages", 0}};
      PdfRenderPage page = doc.page(index);
      const double w = page.width();
      const double h = page.height();
      Json answer{{"pages", pages}, {"page_width", w}, {"page_height", h}};
      if (w == 0.0) return answer;
      Bitmap b = render_rgb_reduced(path, index, page, static_cast<double>(width) / w, early.get());
      write_pixels(out, b);
      answer["bitmap"] = bitmap_json(b);
      return answer;
    }
    if (op == "rgb") {
      const int index = task.at("page").get<int>();
      const double scale = task.at("scale").get<double>();
      EarlyRun early([&] { return reduced_page_pdf_at(path, index, scale); });
      PdfRenderDocument doc(path);
      Bitmap b = render_rgb_reduced(path, index, doc.page(index), scale, early.get());
      write_pixels(out, b);
      return Json{{"bitmap", bitmap_json(b)}};
    }
    PdfRenderDocument doc(path);
    const int pages = doc.page_count();
    if (op == "count") return Json{{"pages", pages}};
    throw ValueError("unknown render operation: " + op);
  } catch (const PdfOpenError& e) {
    return Json{{"failure", "open"}, {"status", static_cast<int>(e.status())}, {"detail", e.what()}};
  } catch (const PdfRenderError& e) {
    // cairo reports a failed allocation as a status ("… out of memory").
    const bool no_memory = std::string_view(e.what()).find("out of memory") != std::string_view::npos;
    return Json{{"failure", "render"}, {"message", no_memory ? kOutOfMemory : e.what()}};
  } catch (const std::bad_alloc&) {
    return Json{{"failure", "render"}, {"message", kOutOfMemory}};
  }
}

// ---- The client ----------------------------------------------------------

// A private file for the pixels, in memory (/dev/shm) where the system has
// it; made once per process and removed with it.
class PixelFile {
 public:
  PixelFile() {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    const fs::path folder = fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
    std::string name = (folder / "qv-render-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw OSError(name, errno);
    ::close(fd);
    path_ = name;
  }
  ~PixelFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  PixelFile(const PixelFile&) = delete;
  PixelFile& operator=(const PixelFile&) = delete;
  const fs::path& path() const { return path_; }

  Bitmap read(const Json& meta) const {
    Bitmap b;
    b.width = meta.at("width").get<int>();
    b.height = meta.at("height").get<int>();
    b.channels = meta.at("channels").get<int>();
    b.format = static_cast<PixelFormat>(meta.at("format").get<int>());
    const std::size_t size = static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height) *
                             static_cast<std::size_t>(b.channels);
    b.pixels.resize(size);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OSError(path_.string(), errno);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, b.pixels.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != size) throw PdfRenderError("render worker left an incomplete bitmap");
    return b;
  }

 private:
  fs::path path_;
};

struct Answer {
  Json json;
  Bitmap pixels;  // when the answer has a "bitmap"
};

struct WorkerProgram {
  fs::path path;
  std::vector<std::string> start_lines;
};

std::mutex g_program_mutex;
std::optional<WorkerProgram> g_program;

// The worker program: the one QUORVANE_RENDER_WORKER names; else the one
// given to use_render_worker_program while it is there to start; else this
// program.
void choose_worker_program(WorkerPoolOptions& o) {
  if (const char* exe = std::getenv("QUORVANE_RENDER_WORKER"); exe && *exe) {
    o.executable = exe;
    return;
  }
  std::lock_guard lock(g_program_mutex);
  if (!g_program) return;
  std::error_code ec;
  if (!fs::is_regular_file(g_program->path, ec) || ::access(g_program->path.c_str(), X_OK) != 0) return;
  o.executable = g_program->path;
  o.extra_args = g_program->start_lines;
}

// The one warm worker of this process, rebuilt when the limits change, and
// the one pixel file its renders go through.
class RenderService {
 public:
  Answer run(Json task) {
    std::lock_guard lock(mutex_);
    if (!pixels_) pixels_.emplace();
    task["out"] = pixels_->path().string();
    const platform::RenderLimits limits = platform::render_limits();
    if (!pool_ || limits.wall_seconds != limits_.wall_seconds ||
        limits.address_space_bytes != limits_.address_space_bytes) {
      pool_.reset();
      WorkerPoolOptions o;
      o.workers = 1;
      choose_worker_program(o);
      o.task_timeout_seconds = limits.wall_seconds;
      o.address_space_bytes = limits.address_space_bytes;
      pool_ = std::make_unique<WorkerPool>(std::move(o));
      limits_ = limits;
    }
    std::vector<WorkerResult> results = pool_->map(kRenderWorkerFn, {std::move(task)});
    WorkerResult& r = results.at(0);
    if (r.ok) {
      Answer a{std::move(r.value), {}};
      if (a.json.is_object() && a.json.contains("bitmap")) a.pixels = pixels_->read(a.json.at("bitmap"));
      return a;
    }
    if (r.error_type == "WorkerTimedOut") {
      throw PdfRenderError("render timed out after " + seconds_text(limits_.wall_seconds) + " s");
    }
    // Under the address-space limit a worker that dies has failed to allocate
    // (Poppler aborts on a failed allocation); a worker that never started
    // says why.
    if (r.error_type == "WorkerDied" && r.error.find("cannot start") == std::string::npos &&
        r.error.find("cannot limit") == std::string::npos) {
      throw PdfRenderError(kOutOfMemory);
    }
    if (r.error_type == "bad_alloc" || r.error_type == "std::bad_alloc") throw PdfRenderError(kOutOfMemory);
    throw PdfRenderError(r.error);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<WorkerPool> pool_;
  platform::RenderLimits limits_;
  std::optional<PixelFile> pixels_;
};

RenderService& service() {
  static RenderService s;
  return s;
}

Answer request(const std::string& op, const fs::path& path, Json extra = Json::object()) {
  extra["op"] = op;
  extra["path"] = wire_text(path.string());
  Answer answer = service().run(std::move(extra));
  const Json& a = answer.json;
  const std::string failure = a.value("failure", std::string());
  if (failure == "open") {
    throw PdfOpenError(static_cast<PdfOpenStatus>(a.at("status").get<int>()), a.value("detail", std::string()));
  }
  if (failure == "render") throw PdfRenderError(a.value("message", std::string()));
  return answer;
}

}  // namespace

void register_render_worker(WorkerRegistry& registry) { registry.add(kRenderWorkerFn, serve); }

void use_render_worker_program(const fs::path& program, std::vector<std::string> start_lines) {
  std::lock_guard lock(g_program_mutex);
  g_program = WorkerProgram{program, std::move(start_lines)};
}

std::string seconds_text(double seconds) {
  if (seconds == std::floor(seconds) && seconds < 1e15) return std::to_string(static_cast<std::int64_t>(seconds));
  return format_float(seconds);
}

WidthRender render_rgb_to_width(const fs::path& path, int index, std::int64_t width) {
  Answer answer = request("width", path, Json{{"page", index}, {"width", width}});
  const Json& a = answer.json;
  WidthRender r;
  r.pages = a.at("pages").get<int>();
  if (r.pages == 0) return r;
  r.page_width = a.at("page_width").get<double>();
  r.page_height = a.at("page_height").get<double>();
  r.bitmap = std::move(answer.pixels);
  return r;
}

int bounded_page_count(const fs::path& path) { return request("count", path).json.at("pages").get<int>(); }

Bitmap render_rgb_bounded(const fs::path& path, int index, double scale) {
  return request("rgb", path, Json{{"page", index}, {"scale", scale}}).pixels;
}

UnrotatedRender render_page_unrotated_bounded(const fs::path& path, int page_idx, double scale,
                                              std::int64_t max_pixels) {
  Answer answer = request("unrotated", path, Json{{"page", page_idx}, {"scale", scale}, {"max_pixels", max_pixels}});
  const Json& a = answer.json;
  UnrotatedRender r;
  r.pixels = std::move(answer.pixels);
  const Json& cb = a.at("crop_box");
  r.crop_box = PdfRect{cb.at(0).get<double>(), cb.at(1).get<double>(), cb.at(2).get<double>(), cb.at(3).get<double>()};
  r.rotation = a.at("rotation").get<int>();
  return r;
}

}  // namespace quorvane::pdf
