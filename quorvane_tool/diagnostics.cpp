/*
 * Answers an exact command word with a step-by-step check of the installation, and gives nullopt
 * when no such word is present. The library, runtime, pipeline, network and session steps turn a
 * failure into a FAIL line, so the steps after them still run. Both reports return 0 whatever they
 * found, so the log text and not the exit status tells what failed. Nothing is handed from one
 * step to the next except through the process itself: a library loaded by an early step stays
 * loaded for the later ones.
 */
#include "quorvane_tool/diagnostics.hpp"

#include <dlfcn.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <opencv2/core/version.hpp>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/http.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/image/model_runtime.hpp"
#include "quorvane_tool/mods/remove_background/model_session.hpp"
#include "quorvane_tool/platform/process_info.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The model runtime is OpenCV's dnn module: its binding is the shared
// library its plugin loaded.
fs::path runtime_library() {
  try {
    return image::model_runtime_library();
  } catch (const std::exception&) {
    // A name without a slash makes dlopen go through the library search path, so step 2 can still
    // be tried when the runtime cannot name its own file.
    return fs::path("libopencv_dnn.so");
  }
}
constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string yes_no(bool b) { return b ? "True" : "False"; }

bool is_file(const fs::path& p) {
  // The error_code overload makes a missing path or an unreadable directory answer false instead
  // of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void load_library(const fs::path& file) {
  // RTLD_NOW resolves the undefined symbols during the load, so a missing dependency shows up in
  // this step and not at some later first call.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW);
  if (handle) {
    log_line("  OK");
  } else {
    log_line(std::string("  FAIL: ") + ::dlerror());
  }
}

// Called from catch blocks that then fall through, which is what lets a report go on after a
// failed step.
void fail_with_trace(const std::exception& e) {
  log_line("  FAIL: " + error_type_name(e) + ": " + e.what());
  print_stack_trace(e);
}

int debug_rembg() {
  log_line("=== DEBUG REMBG IMPORT ===");
  // This is glibc's copy of argv[0], as the caller typed it, so it may be relative; the
  // directories below come from the executable's path instead.
  const char* invoked = program_invocation_name;
  log_line(std::string("executable: ") + invoked);
  log_line(std::string("main file: ") + invoked);
  fs::path exe_dir = platform::executable_path().parent_path();
  fs::path file_dir = exe_dir;
  log_line("exe dir: " + exe_dir.string());
  log_line("file dir: " + file_dir.string());
  fs::path ort_capi = file_dir / "onnxruntime" / "capi";
  std::error_code ec;
  bool capi_dir = fs::is_directory(ort_capi, ec);
  log_line("ort_capi: " + ort_capi.string() + " exists=" + yes_no(capi_dir));
  if (capi_dir) {
    // The names are gathered in one JSON array so that they print as a single list on one line.
    Json names = Json::array();
    for (const auto& e : fs::directory_iterator(ort_capi)) names.push_back(e.path().filename().string());
    log_line("  contents: " + literal_form(names));
  }
  fs::path binding = runtime_library();
  fs::path ort_dll = ort_capi / "onnxruntime.dll";
  log_line("  binding file exists: " + yes_no(is_file(binding)));
  log_line("  ort dll exists: " + yes_no(is_file(ort_dll)));

  log_line("");
  log_line("[1] Loading onnxruntime.dll with dlopen ...");
  load_library(ort_dll);
  log_line("[2] Loading " + binding.string() + " with dlopen ...");
  load_library(binding);
  log_line("[3] Initialising the model runtime (OpenCV dnn) ...");
  try {
    // The backend count is asked of the runtime now, while CV_VERSION is a macro fixed when the
    // program was compiled.
    const std::size_t backends = image::model_runtime_backends();
    log_line(std::string("  OK: OpenCV ") + CV_VERSION + " dnn, " + std::to_string(backends) +
             " backends");
  } catch (const std::exception& e) {
    fail_with_trace(e);
  }
  log_line("[4] Loading the background-removal pipeline (remove, new_session) ...");
  try {
    bool known = remove_background::is_valid_model("u2net");
    // Thrown into the catch below, so an unknown model is reported in the same form as an
    // exception from the pipeline.
    if (!known) throw RuntimeError("the pipeline knows no models");
    log_line("  OK: <function ModelSession.remove>, <function new_session>");
  } catch (const std::exception& e) {
    fail_with_trace(e);
  }
  log_line("=== END DEBUG ===");
  return 0;
}

// The installed version of Debian's certificate bundle.
std::optional<std::string> ca_bundle_version() {
  std::ifstream status("/var/lib/dpkg/status");
  std::string line;
  bool in_package = false;
  while (std::getline(status, line)) {
    // Each "Package: " line sets or clears the flag, so a Version line counts only inside the
    // wanted package's entry.
    if (line.starts_with("Package: ")) in_package = line == "Package: ca-certificates";
    // The prefix is nine characters long: "Version: 1.2" gives "1.2".
    if (in_package && line.starts_with("Version: ")) return line.substr(9);
  }
  // Also reached when the status file cannot be opened, since the first getline then fails.
  return std::nullopt;
}

void https_probe(const std::string& url) {
  log_line("");
  log_line("[HTTPS] HEAD " + url + " ...");
  try {
    HttpRequest request;
    request.url = url;
    request.head_only = true;
    request.connect_timeout_s = 10;
    request.total_timeout_s = 10;
    const HttpResult got = http_fetch(request);
    // A failed transfer is reported through the result's ok flag, so it is turned into an
    // exception to share the catch below.
    if (!got.ok) throw RuntimeError(got.error);
    const long status = got.status;
    // Only the 2xx range passes: 204 is OK, while a final status of 304 or 404 is a failure.
    if (status < 200 || status > 299) throw RuntimeError("HTTP status " + std::to_string(status));
    log_line("  OK: status=" + std::to_string(status));
  } catch (const std::exception& e) {
    fail_with_trace(e);
  }
}

int debug_download() {
  log_line("=== DEBUG MODEL DOWNLOAD ===");
  const std::string label = "[ca-certificates] ";
  try {
    auto version = ca_bundle_version();
    log_line(label + (version ? *version : "no version"));
    log_line(label + "cacert path: " + kCaBundle);
    log_line(label + "cacert exists: " + yes_no(is_file(kCaBundle)));
  } catch (const std::exception& e) {
    log_line(label + "FAIL: " + error_type_name(e) + ": " + e.what());
  }
  try {
    const char* env = std::getenv(X509_get_default_cert_file_env());
    // A non-empty environment variable wins over OpenSSL's built-in path. If it names a missing
    // file, the report says None and does not fall back to the built-in one.
    std::string file = env && *env ? env : X509_get_default_cert_file();
    log_line("[ssl] default ca file: " + (is_file(file) ? file : std::string("None")));
  } catch (const std::exception& e) {
    log_line(std::string("[ssl] FAIL: ") + e.what());
  }
  https_probe(model_probe_url());
  log_line("");
  log_line("[rembg] Creating a model session for u2net ...");
  try {
    auto session = remove_background::new_session("u2net");
    log_line("  OK: " + session->describe());
  } catch (const std::exception& e) {
    fail_with_trace(e);
  }
  log_line("=== END DEBUG ===");
  return 0;
}

}  // namespace

std::string model_probe_url() {
  const char* env = std::getenv("QUORVANE_MODEL_PROBE_URL");
  // An empty variable counts as unset; the null test has to come before the dereference.
  return env && *env ? env : "https://github.com";
}

std::optional<int> run_diagnostic_switches(const std::vector<std::string>& words) {
  // Compares text, word by word and in full, so "--debug-rembg=1" does not match.
  auto has = [&](const char* w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  if (has("--debug-rembg")) return debug_rembg();
  if (has("--debug-download")) return debug_download();
  return std::nullopt;
}

}  // namespace quorvane
