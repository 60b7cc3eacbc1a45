/*
 * Checks background removal from the request down to the model file: a request is split into
 * runnable jobs and ready-made errors, one job is run through the transparency check and the
 * session, and a batch prints its result lines. Scripted sessions are installed through a factory
 * where the model's answer does not matter, while other tests load small generated ONNX files with
 * U2NET_HOME pointed at a temporary directory. The factory, the remembered sessions and failures,
 * the progress interval and the stall limit are shared by the whole process, so a test that
 * changes one has to put it back before the next test runs. Images and their Exif containers are
 * built in memory, which lets the tests state expected pixels and tags.
 */
#include "quorvane_tool/mods/remove_background/remove_background.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/result_sink.hpp"
#include "quorvane_tool/image/image_decode.hpp"
#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiny_model.hpp"
#include "tests/support/scoped_env.hpp"

namespace quorvane::remove_background {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::TempDir;

// PNG is lossless, so colours and alpha written here can be compared exactly after decoding.
std::string png_of(const cv::Mat& img) {
  std::vector<uchar> buf;
  cv::imencode(".png", img, buf);
  return std::string(buf.begin(), buf.end());
}

cv::Mat decode(const std::string& bytes) {
  std::vector<uchar> buf(bytes.begin(), bytes.end());
  // IMREAD_UNCHANGED keeps the fourth channel; the default mode would drop the alpha that the
  // tests look at.
  return cv::imdecode(buf, cv::IMREAD_UNCHANGED);
}

// Keeps just the lines that start with the five characters PYMSG and parses what follows them. The
// closing remove_background_done event has no such prefix, so it is not counted and has to be
// looked for in the raw text.
std::vector<Json> result_lines(const std::string& out) {
  std::vector<Json> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    std::string line = out.substr(pos, nl - pos);
    if (line.starts_with("PYMSG")) lines.push_back(Json::parse(line.substr(5)));
    pos = nl + 1;
  }
  return lines;
}

// A session of the test's own: scripted cut-outs, counted creations.
class FakeSession : public ModelSession {
 public:
  explicit FakeSession(std::function<std::string(std::string_view)> fn) : fn_(std::move(fn)) {}
  std::string remove(std::string_view bytes) override { return fn_(bytes); }
  std::string describe() const override { return "<fake>"; }

 private:
  std::function<std::string(std::string_view)> fn_;
};

// Installs a factory for one scope; the empty function passed at the end brings back the built-in
// loader. Factories here capture locals by reference, so declare the guard after those locals: it
// is then destroyed first and no factory outlives what it refers to.
struct FactoryGuard {
  explicit FactoryGuard(SessionFactory f) { set_session_factory(std::move(f)); }
  ~FactoryGuard() { set_session_factory({}); }
};

TEST(BuildJobs, ShapesOfTheRequest) {
  TempDir hot;
  // Folder J holds two candidates. The upper-case ORIGINAL.PNG is the one expected, so names are
  // matched without regard to case.
  hot.write("queued/J/original.jpg", "x");
  hot.write("queued/J/ORIGINAL.PNG", "x");
  hot.write("queued/K/original.jfif", "x");
  fs::create_directories(hot.path() / "queued/E");

  // Six entries split into two jobs and four errors. The second entry brings its own folder and is
  // accepted although that folder does not exist, while the empty entry, the falsy id 0, the
  // folder E without an image and the id with a path in it each give an error in request order.
  auto [jobs, pre] = build_jobs(hot.path(), Json::parse(R"({"jobs": [
      {"job_id": "J"}, {"folder_path": "/x/queued/Q", "file_name": "a.png", "color_gate_thresh": 35},
      {}, {"job_id": 0}, {"job_id": "E"}, {"job_id": "../J"}]})"));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["file_name"], "ORIGINAL.PNG");
  EXPECT_EQ(jobs[0]["folder_path"], (hot.path() / "queued/J").string());
  EXPECT_EQ(jobs[1]["color_gate_thresh"], 35);
  ASSERT_EQ(pre.size(), 4u);
  EXPECT_EQ(pre[0]["error"], "missing hotfolder or job_id");
  EXPECT_EQ(pre[1]["job_id"], "");
  EXPECT_EQ(pre[2]["error"], "original image not found in " + (hot.path() / "queued/E").string());
  EXPECT_EQ(pre[2]["input"], (hot.path() / "queued/E/original.*").string());
  EXPECT_EQ(pre[3]["status"], "error");  // a job id that is no plain name builds no path

  // Repeated ids are not merged and keep their order: K, J, K gives three jobs.
  auto ids = build_jobs(hot.path(), Json::parse(R"({"job_ids": ["K", "J", "K"]})"));
  ASSERT_EQ(ids.first.size(), 3u);
  EXPECT_EQ(ids.first[0]["file_name"], "original.jfif");
  // An id alone cannot be turned into a folder without a hotfolder, so no job comes out.
  EXPECT_TRUE(build_jobs(std::nullopt, Json::parse(R"({"job_id": "J"})")).first.empty());
  // An empty request gives no error entry at this level; the "no jobs provided" result is seen
  // from process_bulk.
  EXPECT_TRUE(build_jobs(hot.path(), Json::object()).second.empty());
  // An entry that is no object throws for the whole request instead of becoming one job's error.
  EXPECT_THROW(build_jobs(hot.path(), Json::parse(R"({"jobs": ["J"]})")), TypeError);
}

TEST(AlphaGate, CleansAgainstTheOriginal) {
  TempDir dir;
  // Original: white sheet, a red disc with a white patch in its middle.
  cv::Mat orig(60, 60, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::circle(orig, {30, 30}, 20, cv::Scalar(0, 0, 200), cv::FILLED);
  cv::circle(orig, {30, 30}, 5, cv::Scalar(250, 250, 250), cv::FILLED);
  fs::path orig_path = dir.path() / "original.png";
  cv::imwrite(orig_path.string(), orig);

  // Cut-out: the disc hazy (alpha 230), a notch in the patch (alpha 40),
  // stray alpha 60 on the background, the disc's rim at 199.
  cv::Mat cut(60, 60, CV_8UC4, cv::Scalar(80, 80, 80, 60));
  // The patch and the background are both faint in the cut-out and near white in the original.
  // What sets them apart is that the disc encloses the patch, so one is filled and the other
  // cleared. The cut-out's colours differ from the original's on purpose, so each result pixel
  // shows which image its colour came from.
  cv::circle(cut, {30, 30}, 20, cv::Scalar(0, 0, 150, 230), cv::FILLED);
  cv::circle(cut, {30, 30}, 5, cv::Scalar(72, 72, 72, 40), cv::FILLED);
  // `at` takes row before column, so this pixel lies at x = 12, 18 to the left of the centre and
  // still inside the radius of 20.
  cut.at<cv::Vec4b>(30, 12) = cv::Vec4b(0, 0, 150, 199);

  cv::Mat out = decode(gate_rembg_alpha(png_of(cut), orig_path, 20.0, 128));
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.at<cv::Vec4b>(30, 30), cv::Vec4b(250, 250, 250, 255));  // hole filled, white
  EXPECT_EQ(out.at<cv::Vec4b>(30, 20), cv::Vec4b(0, 0, 200, 255));      // dehazed, original red
  EXPECT_EQ(out.at<cv::Vec4b>(2, 2)[3], 0);                               // background cleared
  EXPECT_EQ(out.at<cv::Vec4b>(30, 12), cv::Vec4b(0, 0, 150, 199));       // below 200 stays

  std::string same = png_of(cut);
  // With a threshold of 0, or with no original to compare against, the very same bytes come back,
  // not a re-encoded image.
  EXPECT_EQ(gate_rembg_alpha(same, orig_path, 0.0), same);
  EXPECT_EQ(gate_rembg_alpha(same, dir.path() / "missing.png", 20.0), same);
}

// Writes the image where a lookup by id will find it, under queued/<id>, and also returns the
// finished job. A test can therefore pass the result straight to process_one or ignore it and name
// the id to process_bulk.
Json job_in(const TempDir& hot, const std::string& id, const cv::Mat& img, const char* ext = "png") {
  fs::path folder = hot.path() / "queued" / id;
  fs::create_directories(folder);
  cv::imwrite((folder / (std::string("original.") + ext)).string(), img);
  return Json{{"job_id", id}, {"folder_path", folder.string()},
              {"file_name", std::string("original.") + ext}};
}

TEST(ProcessOne, TransparencySkipComparesGreaterOrEqual) {
  TempDir hot;
  int removals = 0;
  FactoryGuard guard([&](const std::string&) {
    return std::make_shared<FakeSession>([&](std::string_view b) {
      ++removals;
      return std::string(b);
    });
  });
  // 1000 pixels, 300 of them with alpha below 128.
  cv::Mat img(10, 100, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  // 30 x 10 of the 1000 pixels are faint, which is exactly 30 percent. A limit of 30 skips the
  // model because 30 >= 30, and a limit of 31 runs it.
  img(cv::Rect(0, 0, 30, 10)).setTo(cv::Scalar(0, 0, 255, 10));
  Json job = job_in(hot, "A", img);
  job["skip_rembg_alpha_percent"] = 30;
  Json r = process_one(job);
  EXPECT_EQ(r["model"], "skipped_alpha");
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(removals, 0);

  job["skip_rembg_alpha_percent"] = 31;
  EXPECT_EQ(process_one(job)["model"], "u2net");
  EXPECT_EQ(removals, 1);

  // A limit given as text is not converted, even when it reads as a number. The job fails without
  // an error_type.
  job["skip_rembg_alpha_percent"] = "30";
  Json bad = process_one(job);
  EXPECT_EQ(bad["status"], "error");
  EXPECT_FALSE(bad.contains("error_type"));
}

TEST(ProcessOne, SkippedWebpIsWrittenAsRealPng) {
  TempDir hot;
  // With no session to be had, the job can succeed just by being skipped. The image is wholly
  // transparent, so its 100 percent is above the limit of 50.
  FactoryGuard guard([](const std::string&) { return nullptr; });
  cv::Mat img(20, 20, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  Json job = job_in(hot, "W", img, "webp");
  job["skip_rembg_alpha_percent"] = 50;
  Json r = process_one(job);
  ASSERT_EQ(r["status"], "ok") << r.dump();
  // The source is a WebP, so copying its bytes to the output would fail this signature check; the
  // skipped image has to be encoded again.
  std::string written = testing::read_file(r["output"].get<std::string>());
  EXPECT_TRUE(written.starts_with("\x89PNG"));
}

TEST(ProcessOne, FailuresAreClassified) {
  TempDir hot;
  cv::Mat img(20, 20, CV_8UC3, cv::Scalar(255, 255, 255));
  Json job = job_in(hot, "F", img);
  {
    // These blocks all ask for the same model name, so they depend on a newly installed factory
    // dropping the session or failure remembered from the block before.
    FactoryGuard guard([](const std::string&) -> std::shared_ptr<ModelSession> { return nullptr; });
    Json r = process_one(job);
    EXPECT_EQ(r["error"], "모델 'u2net' 로드 실패");
    EXPECT_EQ(r["error_type"], "model_failed");
  }
  {
    // Both throwing sessions raise the same exception type, so it is the message that decides
    // between image_error here and model_failed below.
    FactoryGuard guard([](const std::string&) {
      return std::make_shared<FakeSession>(
          [](std::string_view) -> std::string { throw RuntimeError("Broken data stream"); });
    });
    EXPECT_EQ(process_one(job)["error_type"], "image_error");
  }
  {
    FactoryGuard guard([](const std::string&) {
      return std::make_shared<FakeSession>(
          [](std::string_view) -> std::string { throw RuntimeError("out of memory"); });
    });
    EXPECT_EQ(process_one(job)["error_type"], "model_failed");
  }
  Json none = process_one(Json{{"job_id", "x"}});
  EXPECT_EQ(none["error"], "folder_path not provided");
}

TEST(Session, CreatedOnceForConcurrentJobsAndFailureRetriedNextRequest) {
  std::atomic<int> created{0};
  bool fail = true;
  FactoryGuard guard([&](const std::string&) -> std::shared_ptr<ModelSession> {
    ++created;
    // The pause keeps the first creation running while the second thread arrives; without shared
    // waiting the count would reach 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fail) throw RuntimeError("no model");
    return std::make_shared<FakeSession>([](std::string_view b) { return std::string(b); });
  });
  TempDir models;
  // The directory is empty, so the model counts as not yet downloaded. That is why a start event
  // is expected although this factory downloads nothing.
  testing::ScopedEnv u2net_home("U2NET_HOME", models.path().c_str());
  CaptureStream out;
  {
    StdoutRedirect redirect(out);
    std::thread t1([] { acquire_session("u2netp"); });
    std::thread t2([] { acquire_session("u2netp"); });
    t1.join();
    t2.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(acquire_session("u2netp"), nullptr);  // remembered within the request
    EXPECT_EQ(created.load(), 1);
    // A plain bool is enough here because it is changed after both threads have been joined. The
    // failure is still remembered at this point, and just forgetting it lets the next call create
    // a session, which takes the count from 1 to 2.
    fail = false;
    forget_failed_session();
    EXPECT_NE(acquire_session("u2netp"), nullptr);
    EXPECT_EQ(created.load(), 2);
  }
  auto lines = result_lines(out.text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()["event"], "model_download_start");
  EXPECT_EQ(lines.front()["total_mb"], 4);
}

// The layout goes into the file name so that one directory can hold several models. Failure is
// thrown because the ASSERT macros cannot be used in a function that returns a value.
fs::path tiny_model(const TempDir& dir, const std::string& layout = "single") {
  fs::path out = dir.path() / ("tiny_" + layout + ".onnx");
  if (testing::make_tiny_model(out, 320, layout) != 0) throw std::runtime_error("model generator failed");
  return out;
}

cv::Mat alpha_of(const std::string& png) {
  // The Mat is a header over the string's own bytes, without a copy. The const_cast is needed for
  // that constructor, and imdecode just reads the data.
  cv::Mat cut = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, const_cast<char*>(png.data())),
                             cv::IMREAD_UNCHANGED);
  EXPECT_EQ(cut.type(), CV_8UC4);
  cv::Mat alpha;
  cv::extractChannel(cut, alpha, 3);
  return alpha;
}

TEST(Session, MaskIsTheFirstDeclaredOutputNotTheLastComputed) {
  TempDir models;
  const fs::path side = tiny_model(models, "side");
  // The layout of public exports: plain forward() gives the feature map
  // computed last, whose channel 0 has nothing to do with the foreground.
  cv::dnn::Net raw = cv::dnn::readNetFromONNX(side.string());
  // A zero blob of one image, three channels and 320 x 320 is enough, since just the shape of the
  // result is looked at: 16 channels cannot be a single mask.
  raw.setInput(cv::Mat(std::vector<int>{1, 3, 320, 320}, CV_32F, cv::Scalar(0)));
  cv::Mat last = raw.forward();
  ASSERT_EQ(last.dims, 4);
  EXPECT_EQ(last.size[1], 16);

  cv::Mat img(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(img, {16, 16}, {47, 47}, cv::Scalar(20, 20, 20), cv::FILLED);
  std::vector<uchar> png;
  cv::imencode(".png", img, png);
  const std::string bytes(png.begin(), png.end());
  // The plain model serves as the reference. NORM_INF is the largest difference at any pixel, so
  // 0.0 means that both models give the same alpha everywhere.
  cv::Mat single = alpha_of(load_dnn_session("u2net", tiny_model(models))->remove(bytes));
  cv::Mat bound = alpha_of(load_dnn_session("u2net", side)->remove(bytes));
  EXPECT_EQ(cv::norm(single, bound, cv::NORM_INF), 0.0);
  EXPECT_EQ(bound.at<uchar>(2, 2), 0);      // white background cut away
  EXPECT_EQ(bound.at<uchar>(32, 32), 255);  // dark object kept
}

TEST(Session, ModelsThatGiveNoMaskOrCannotBeReadFailLoadingWithTheReason) {
  TempDir models;
  // Sixty-four bytes of 0xFF stand for a file that exists but cannot be parsed as a model, as
  // opposed to the missing file in the last case.
  const fs::path garbage = models.write("garbage.onnx", std::string(64, '\xff'));
  const struct {
    fs::path file;
    const char* reason;
  } cases[] = {
      {tiny_model(models, "features"), ": output 'features' has shape 1x16x80x80, not a 1x1x320x320 mask"},
      {tiny_model(models, "float16"), ": Unsupported data type: FLOAT16"},
      {garbage, ": not an ONNX model: "},
      {models.path() / "missing.onnx", ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // EXPECT_THROW would hide the message, which has to start with the path and contain the
    // reason. ADD_FAILURE covers a load that wrongly succeeds.
    try {
      load_dnn_session("u2net", c.file);
      ADD_FAILURE() << "loaded";
    } catch (const RuntimeError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("cannot load model " + c.file.string() + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
  }
}

TEST(ProcessOne, AModelThatCannotLoadGivesTheRuntimesReason) {
  TempDir hot;
  TempDir models;
  // Placed under the name the loader looks for, the file counts as already downloaded, so the job
  // gets as far as reading it.
  fs::copy_file(tiny_model(models, "float16"), models.path() / "u2net.onnx");
  testing::ScopedEnv u2net_home("U2NET_HOME", models.path().c_str());
  set_session_factory({});
  Json job = job_in(hot, "H", cv::Mat(20, 20, CV_8UC3, cv::Scalar(255, 255, 255)));
  Json r = process_one(job);
  // The loader's own message follows the general sentence after a colon. A factory that returns
  // null has no reason to give, and its error ends at the general sentence.
  EXPECT_EQ(r["error"], "모델 'u2net' 로드 실패: cannot load model " + (models.path() / "u2net.onnx").string() +
                            ": Unsupported data type: FLOAT16");
  EXPECT_EQ(r["error_type"], "model_failed");
  // Drops the failure now remembered for u2net, which would otherwise be handed to a later test.
  set_session_factory({});
}

TEST(Session, DownloadReportsProgressInOrder) {
  TempDir work;
  std::string model_bytes = testing::read_file(tiny_model(work));
  TempDir models;
  // The subdirectory does not exist yet, so the download also has to create it.
  testing::ScopedEnv u2net_home("U2NET_HOME", (models.path() / "sub").c_str());
  // A short interval gives progress lines a chance to appear on a fast local transfer. None is
  // required, though: two lines, start and end, are enough below.
  set_progress_interval_ms(20);
  struct Case {
    bool fail;
    const char* last_event;
  };
  for (Case c : {Case{false, "model_download_done"}, Case{true, "model_download_error"}}) {
    SCOPED_TRACE(c.last_event);
    LoopbackServer server(model_bytes, c.fail);
    testing::ScopedEnv model_url("QUORVANE_MODEL_BASE_URL", server.url().c_str());
    // The second pass needs both resets: without this one it would get the session loaded in the
    // first pass, and without the removal below it would find the finished file and not download
    // at all.
    set_session_factory({});
    fs::remove_all(models.path() / "sub");
    CaptureStream out;
    std::shared_ptr<ModelSession> session;
    {
      StdoutRedirect redirect(out);
      session = acquire_session("u2net");
    }
    auto lines = result_lines(out.text);
    ASSERT_GE(lines.size(), 2u) << out.text;
    EXPECT_EQ(lines.front()["event"], "model_download_start");
    EXPECT_EQ(lines.back()["event"], c.last_event);
    // Looks at the lines between the first and the last. Writing the bound as i + 1 < size avoids
    // subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i]["event"], "model_download_progress");
    }
    EXPECT_EQ(session != nullptr, !c.fail);
    // The partial file is gone after either ending, and the final name exists after success alone,
    // so a file under that name is a whole download.
    EXPECT_FALSE(fs::exists(models.path() / "sub" / "u2net.onnx.part"));
    EXPECT_EQ(fs::exists(models.path() / "sub" / "u2net.onnx"), !c.fail);
  }
  set_progress_interval_ms(500);
}

TEST(ProcessBulk, RealModelBatch) {
  TempDir hot;
  TempDir models;
  fs::copy_file(tiny_model(models), models.path() / "u2net.onnx");
  testing::ScopedEnv u2net_home("U2NET_HOME", models.path().c_str());
  set_session_factory({});

  // An opaque image: dark square on white.
  cv::Mat opaque(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(opaque, {16, 16}, {47, 47}, cv::Scalar(20, 20, 20), cv::FILLED);
  job_in(hot, "opaque", opaque);
  // Fully transparent, so it passes the limit of 90 percent and is skipped, while the
  // three-channel image has no alpha and goes to the model.
  cv::Mat clear(32, 32, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  job_in(hot, "clear", clear);
  hot.write("queued/broken/original.png", "not an image");

  CaptureStream out;
  int code = 0;
  {
    StdoutRedirect redirect(out);
    code = process_bulk(hot.path(), Json::parse(R"({"job_ids": ["opaque", "clear", "missing",
        "broken"], "skip_rembg_alpha_percent": 90})"));
  }
  // Two of the four jobs fail, the missing one and the unreadable one, and that makes the exit
  // code 1 although the other two write their images.
  EXPECT_EQ(code, 1);
  auto lines = result_lines(out.text);
  ASSERT_EQ(lines.size(), 4u) << out.text;
  EXPECT_EQ(lines[0]["job_id"], "missing");  // pre-built results first
  EXPECT_FALSE(lines[0]["ok"].get<bool>());
  EXPECT_NE(out.text.find("{\"event\": \"remove_background_done\", \"results\": ["),
            std::string::npos);

  cv::Mat cut = cv::imread((hot.path() / "queued/opaque/derived/rembg/original_rembg.png").string(),
                           cv::IMREAD_UNCHANGED);
  ASSERT_EQ(cut.type(), CV_8UC4);
  EXPECT_EQ(cut.at<cv::Vec4b>(2, 2)[3], 0);     // white background cut away
  EXPECT_EQ(cut.at<cv::Vec4b>(32, 32)[3], 255); // dark object kept
  EXPECT_TRUE(fs::exists(hot.path() / "queued/clear/derived/rembg/original_rembg.png"));
}

TEST(Session, UnreadableFormatsAreImageErrorsNamingTheFormat) {
  TempDir models;
  auto session = load_dnn_session("u2net", tiny_model(models));
  struct Case {
    std::string bytes;
    const char* hint;
  };
  // The HEIC sample is given with its length of 16 because it holds NUL bytes, and its literal is
  // split because the f of ftyp would otherwise be read as part of the hex escape. The GIF sample
  // ends at its first NUL, which still leaves the signature.
  const Case cases[] = {
      {"GIF89a\x01\x00\x01\x00", "GIF is not supported"},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "HEIC/HEIF is not supported"},
      {"plain text", "cannot identify image file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    try {
      session->remove(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.hint), std::string::npos) << e.what();
    }
  }
}

TEST(ProcessBulk, EmptyBatchAndLineShapes) {
  TempDir hot;
  CaptureStream out;
  int code = 0;
  {
    StdoutRedirect redirect(out);
    // An empty request is reported as one failed result with an empty job id, both as a result
    // line and in the closing event. The text is compared whole, so key order and spacing count
    // too.
    code = process_bulk(hot.path(), Json::object());
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out.text,
            "PYMSG{\"ok\": false, \"job_id\": \"\", \"error_type\": \"unknown\", \"model\": \"\", "
            "\"error\": \"no jobs provided\"}\n"
            "{\"event\": \"remove_background_done\", \"results\": [{\"job_id\": \"\", \"status\": "
            "\"error\", \"error\": \"no jobs provided\", \"input\": \"\", \"output\": \"\"}]}\n");
  // A model that is not text throws out of the call instead of being reported as a failed job.
  EXPECT_THROW(process_bulk(hot.path(), Json::parse(R"({"model": ["u2net"]})")), TypeError);
  EXPECT_EQ(select_model(Json("u2netp")), "u2netp");
  EXPECT_EQ(select_model(Json("U2NET")), "u2net");
}

// A big-endian TIFF structure holding only the orientation tag.
std::string exif_tiff(int orientation) {
  // Explicit lengths keep the NUL bytes that a plain literal would end at. The value is
  // big-endian, so the orientation goes in its low byte: 19 + 1 + 6 gives 26 bytes in all.
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
         static_cast<char>(orientation) + std::string("\0\0\0\0\0\0", 6);
}

// Lowest byte first, as RIFF sizes are stored: 10 becomes 0A 00 00 00.
std::string le32(std::size_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Highest byte first, as PNG lengths are stored: 26 becomes 00 00 00 1A.
std::string be32(std::size_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
  return s;
}

// A JPEG of `img` with an Exif APP1 segment right after its start marker.
std::string jpeg_with_orientation(const cv::Mat& img, int orientation) {
  std::vector<uchar> buf;
  cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 100});
  std::string jpg(buf.begin(), buf.end());
  std::string body = std::string("Exif\0\0", 6) + exif_tiff(orientation);
  // A JPEG segment length counts its own two bytes but not the marker: 6 + 26 bytes of body give
  // 34, written as 00 22.
  std::size_t len = body.size() + 2;
  std::string app1 = std::string("\xFF\xE1") + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF);
  return jpg.substr(0, 2) + app1 + body + jpg.substr(2);
}

// A lossless WebP of the BGRA `img` in the extended container with an EXIF chunk.
std::string webp_with_orientation(const cv::Mat& img, int orientation) {
  std::vector<uchar> buf;
  // OpenCV takes a WebP quality above 100 as a request for lossless coding, which the exact pixel
  // comparison of the upright test needs.
  cv::imencode(".webp", img, buf, {cv::IMWRITE_WEBP_QUALITY, 101});
  std::string simple(buf.begin(), buf.end());
  // The first 12 bytes are RIFF, the size and WEBP; they are written anew at the end because the
  // size changes.
  std::string vp8l = simple.substr(12);  // the image chunk
  std::string exif = exif_tiff(orientation);
  auto u24 = [](int v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF)};
  };
  // The payload is 10 bytes: four of flags, then width and height in three bytes each, stored less
  // one. A width of 20 is written as 19.
  std::string vp8x = std::string("VP8X") + le32(10) + std::string("\x18\0\0\0", 4) +
                     u24(img.cols - 1) + u24(img.rows - 1);
  // RIFF chunks start at even offsets, so an odd payload gets a padding byte that its size field
  // does not count. The 26 bytes used here need none.
  std::string exif_chunk = std::string("EXIF") + le32(exif.size()) + exif + (exif.size() % 2 ? std::string(1, '\0') : "");
  std::string chunks = vp8x + vp8l + exif_chunk;
  // The outer size leaves out the first eight bytes but counts the four of WEBP.
  return std::string("RIFF") + le32(4 + chunks.size()) + "WEBP" + chunks;
}

TEST(ImageDecode, OrientationOfEachContainer) {
  cv::Mat bgr(10, 20, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<uchar> png;
  cv::imencode(".png", bgr, png);
  std::string plain_png(png.begin(), png.end());
  std::string exif = exif_tiff(8);
  // The new chunk goes after byte 33, the end of the 8-byte signature and the 25-byte IHDR chunk.
  // Its checksum is left at zero, so the tag has to be found without a checksum match.
  std::string exif_png = plain_png.substr(0, 33) + be32(exif.size()) + "eXIf" + exif +
                         std::string(4, '\0') + plain_png.substr(33);
  struct Case {
    const char* name;
    std::string bytes;
    int want;
  };
  // The tagged cases use different values, so a fixed answer cannot pass. The cut-off JPEG keeps
  // 12 bytes, which end right after the Exif identifier and before any tag, and like the untagged
  // input it gives 1, upright.
  const Case cases[] = {
      {"jpeg", jpeg_with_orientation(bgr, 6), 6},
      {"png eXIf", exif_png, 8},
      {"webp", webp_with_orientation(cv::Mat(10, 20, CV_8UC4, cv::Scalar(1, 2, 3, 4)), 3), 3},
      {"tiff", exif_tiff(5), 5},
      {"png without tag", plain_png, 1},
      {"cut-off jpeg", jpeg_with_orientation(bgr, 6).substr(0, 12), 1},
      {"text", "plain text", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image::exif_orientation(c.bytes), c.want);
  }
}

TEST(ProcessOne, SkippedWebpWithOrientationIsWrittenUpright) {
  TempDir hot;
  FactoryGuard guard([](const std::string&) { return nullptr; });
  // Stored 20 wide and 10 high, to be turned 90 degrees clockwise; the left
  // half is transparent, so the job is skipped as already cut out.
  cv::Mat stored(10, 20, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  stored(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(0, 0, 0, 0));
  // One blue pixel marks the bottom right corner. A clockwise quarter turn takes row 9, column 19
  // to row 19, column 0, which tells the right turn from a mirrored or opposite one.
  stored.at<cv::Vec4b>(9, 19) = cv::Vec4b(255, 0, 0, 255);
  fs::path folder = hot.path() / "queued" / "R";
  fs::create_directories(folder);
  std::string webp = webp_with_orientation(stored, 6);
  {
    // The stream is a temporary, so the file is flushed and closed at the semicolon, before the
    // job reads it.
    std::ofstream(folder / "original.webp", std::ios::binary) << webp;
  }
  Json job{{"job_id", "R"}, {"folder_path", folder.string()}, {"file_name", "original.webp"},
           {"skip_rembg_alpha_percent", 40}};
  Json r = process_one(job);
  ASSERT_EQ(r["model"], "skipped_alpha") << r.dump();
  cv::Mat out = cv::imread(r["output"].get<std::string>(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(out.size(), cv::Size(10, 20));
  cv::Mat want;
  cv::rotate(stored, want, cv::ROTATE_90_CLOCKWISE);
  EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0);
  EXPECT_EQ(out.at<cv::Vec4b>(19, 0), cv::Vec4b(255, 0, 0, 255));
}

TEST(AlphaGate, OriginalIsComparedUprightByItsTag) {
  TempDir dir;
  // Stored 40 x 20, upright 20 x 40: the upright top half is red, the bottom white.
  cv::Mat upright(40, 20, CV_8UC3, cv::Scalar(255, 255, 255));
  upright(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(0, 0, 220));
  cv::Mat stored;
  // Turning the upright picture counter-clockwise gives the stored form that orientation 6 turns
  // back. Compared as stored, its red and white halves would lie side by side, not one above the
  // other.
  cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
  fs::path orig = dir.path() / "original.jpg";
  {
    std::ofstream(orig, std::ios::binary) << jpeg_with_orientation(stored, 6);
  }
  cv::Mat cut(40, 20, CV_8UC4, cv::Scalar(90, 90, 90, 230));
  cv::Mat out = decode(gate_rembg_alpha(png_of(cut), orig, 20.0, 128));
  ASSERT_EQ(out.size(), cv::Size(20, 40));
  // JPEG is lossy, so the red is checked by bounds and not by an exact value.
  cv::Vec4b top = out.at<cv::Vec4b>(5, 10);
  EXPECT_EQ(top[3], 255);
  EXPECT_GT(top[2], 180);  // the original's red, raised from the haze
  EXPECT_LT(top[0], 60);
  EXPECT_EQ(out.at<cv::Vec4b>(35, 10), cv::Vec4b(255, 255, 255, 255));  // white inside the object
}

TEST(ProcessOne, TruncatedImagesEndCleanly) {
  TempDir hot;
  TempDir models;
  std::shared_ptr<ModelSession> real = load_dnn_session("u2net", tiny_model(models));
  // The real session is loaded once and handed out for every case, so a failure below comes from
  // the image and not from loading.
  FactoryGuard guard([&](const std::string&) { return real; });
  cv::Mat img(200, 200, CV_8UC3);
  // Noise compresses poorly, so the file is large and cutting it in half lands within the pixel
  // data, with the header intact.
  cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::rectangle(img, {50, 50}, {150, 150}, cv::Scalar(20, 20, 20), cv::FILLED);
  struct Case {
    const char* ext;
    bool skip_check;
  };
  for (const Case& c : {Case{"jpg", false}, Case{"png", false}, Case{"png", true}}) {
    SCOPED_TRACE(std::string(c.ext) + (c.skip_check ? " with the alpha check" : ""));
    Json job = job_in(hot, std::string("T") + c.ext + (c.skip_check ? "s" : ""), img, c.ext);
    fs::path source = fs::path(job["folder_path"].get<std::string>()) / job["file_name"].get<std::string>();
    fs::resize_file(source, fs::file_size(source) / 2);
    if (c.skip_check) job["skip_rembg_alpha_percent"] = 10;
    Json r = process_one(job);
    // Either ending is accepted, since how much can be decoded depends on the format. What must
    // not happen is a wrong size, another error type, or an output file left behind by a failed
    // job.
    if (r["status"] == "ok") {
      cv::Mat out = cv::imread(r["output"].get<std::string>(), cv::IMREAD_UNCHANGED);
      EXPECT_EQ(out.size(), img.size());  // decoded as far as the data goes
    } else {
      EXPECT_EQ(r["error_type"], "image_error") << r.dump();
      EXPECT_FALSE(fs::exists(r["output"].get<std::string>()));
    }
  }
}

// Standard output that fails at its first write, as a closed pipe does.
class BrokenStdout : public OutputStream {
 public:
  void write(std::string_view) override { throw OSError("Broken pipe", EPIPE); }
  void flush() override {}
};

TEST(ProcessBulk, FailedLineWaitsForTheJobsStillRunning) {
  TempDir hot;
  std::atomic<int> finished{0};
  FactoryGuard guard([&](const std::string&) {
    return std::make_shared<FakeSession>([&](std::string_view b) {
      // The first removal returns at once and the others take 80 ms, so the first result line
      // fails while other jobs are still at work. The counter goes up as a removal starts; it is
      // the output files checked at the end that show the jobs were completed.
      std::this_thread::sleep_for(std::chrono::milliseconds(finished.fetch_add(1) == 0 ? 0 : 80));
      return std::string(b);
    });
  });
  TempDir models;
  testing::ScopedEnv u2net_home("U2NET_HOME", models.path().c_str());
  // Creating a session for a model that is not on disk prints download events, which would hit the
  // broken output before any job had started.
  acquire_session("u2net");  // created before the output breaks
  cv::Mat img(8, 8, CV_8UC3, cv::Scalar(255, 255, 255));
  Json jobs = Json::array();
  for (const char* id : {"p", "q", "r", "s"}) jobs.push_back(job_in(hot, id, img));
  BrokenStdout broken;
  {
    StdoutRedirect redirect(broken);
    // Four workers for four jobs let all of them run at the same time.
    EXPECT_THROW(process_bulk(hot.path(), Json{{"jobs", jobs}, {"max_workers", 4}}), OSError);
  }
  // Every submitted job ran to its end before the error left the call.
  EXPECT_EQ(finished.load(), 4);
  for (const char* id : {"p", "q", "r", "s"}) {
    EXPECT_TRUE(fs::exists(hot.path() / "queued" / id / "derived/rembg/original_rembg.png")) << id;
  }
}

TEST(Session, StalledDownloadFailsInsteadOfHanging) {
  TempDir models;
  testing::ScopedEnv u2net_home("U2NET_HOME", models.path().c_str());
  LoopbackServer server(std::string(2'000'000, 'x'), false, true);
  testing::ScopedEnv model_url("QUORVANE_MODEL_BASE_URL", server.url().c_str());
  set_session_factory({});
  // One second keeps the test short; the limit goes back to 60 at the end.
  set_download_stall_seconds(1);
  CaptureStream out;
  std::shared_ptr<ModelSession> session;
  {
    StdoutRedirect redirect(out);
    session = acquire_session("u2netp");
  }
  // A stalled download gives a null session, not an exception, and leaves neither the partial nor
  // the final file behind.
  EXPECT_EQ(session, nullptr);
  auto lines = result_lines(out.text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "model_download_error") << out.text;
  EXPECT_FALSE(fs::exists(models.path() / "u2netp.onnx.part"));
  EXPECT_FALSE(fs::exists(models.path() / "u2netp.onnx"));
  set_download_stall_seconds(60);
  // Without this, a later request for u2netp would get the remembered failure.
  forget_failed_session();
}

}  // namespace
}  // namespace quorvane::remove_background
