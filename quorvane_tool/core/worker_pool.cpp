/*
 * Sends JSON tasks to a platform process pool and turns what comes back into WorkerResult values.
 * The constructor fixes how workers are launched and limited; map() then writes one request per
 * task, and each outcome passes through result_of before the caller sees it. Text that JSON cannot
 * carry unchanged is packed by wire_text before sending and unpacked by text_from_wire.
 */
#include "quorvane_tool/core/worker_pool.hpp"

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/atomic_file.hpp"
#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/core/text.hpp"
#include "quorvane_tool/core/json_writer.hpp"
#include "quorvane_tool/core/worker_registry.hpp"
#include "quorvane_tool/platform/process_pool.hpp"

namespace quorvane {

namespace {

WorkerResult result_of(platform::TaskOutcome outcome) {
  WorkerResult r;
  r.index = outcome.index;
  // Without an answer there is nothing to parse, so the pool's failure text becomes the error and
  // the type only separates a timeout from any other death.
  if (!outcome.answered) {
    r.error = std::move(outcome.failure);
    r.error_type = outcome.timed_out ? "WorkerTimedOut" : "WorkerDied";
    return r;
  }
  // Parsing and the typed lookups can both throw, for instance when the answer is no object or
  // "ok" is no boolean. Either way the task gets a failed result and the exception does not leave
  // the pool's callback.
  try {
    Json answer = Json::parse(outcome.answer);
    r.ok = answer.value("ok", false);
    if (r.ok) {
      r.value = answer.contains("result") ? answer["result"] : Json();
    } else {
      r.error = answer.value("error", std::string());
      r.error_type = answer.value("error_type", std::string("Error"));
    }
  } catch (const std::exception& e) {
    r.ok = false;
    r.error = std::string("unreadable answer from worker process: ") + e.what();
    r.error_type = "WorkerDied";
  }
  return r;
}

}  // namespace

Json wire_text(std::string_view text) {
  std::string decoded;
  // Decoding and re-encoding reproduces only valid UTF-8. A lone byte FF comes back as U+FFFD,
  // three bytes, so the comparison fails and the hex form is used.
  for (std::size_t pos = 0; pos < text.size();) append_utf8(decoded, next_code_point(text, pos));
  if (decoded == text) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  // The unsigned type keeps bytes from 80 up from becoming negative indexes: E9 gives 'e' and '9'.
  for (unsigned char c : text) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0F];
  }
  return Json{{"bytes", hex}};
}

std::string text_from_wire(const Json& value) {
  if (!value.is_object() || !value.contains("bytes") || !value["bytes"].is_string()) return text_form(value);
  const std::string& hex = value["bytes"].get_ref<const std::string&>();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw ValueError("bad byte text in a task: " + printable_line(std::string_view(&c, 1)));
  };
  // Checked before the loop, which reads hex[i + 1] at each step.
  if (hex.size() % 2) throw ValueError("bad byte text in a task: odd length");
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return out;
}

WorkerPool::WorkerPool(WorkerPoolOptions options) {
  platform::ProcessPoolOptions o;
  o.workers = options.workers;
  o.launch.executable = std::move(options.executable);
  o.launch.args = worker_arguments();
  // Extra words must follow the marker and channel number that worker_arguments() puts first.
  o.launch.args.insert(o.launch.args.end(), options.extra_args.begin(), options.extra_args.end());
  o.launch.extra_env = std::move(options.extra_env);
  o.task_timeout_seconds = options.task_timeout_seconds;
  o.address_space_bytes = options.address_space_bytes;
  o.on_wake = [] { check_interrupt(); };
  // A worker killed in the middle of a file cannot remove its temporary.
  o.on_killed = [](const std::vector<std::filesystem::path>& held) { remove_abandoned_temporaries(held); };
  pool_ = std::make_unique<platform::ProcessPool>(std::move(o));
}

WorkerPool::~WorkerPool() = default;

std::vector<WorkerResult> WorkerPool::map(std::string_view fn, const std::vector<Json>& tasks,
                                          const std::function<void(const WorkerResult&)>& on_result) {
  std::vector<std::string> lines;
  lines.reserve(tasks.size());
  for (const Json& task : tasks) {
    Json request = Json::object();
    request["fn"] = fn;
    request["task"] = task;
    lines.push_back(to_json(request, JsonStyle{.ensure_ascii = true}));
  }
  std::vector<WorkerResult> results;
  results.reserve(tasks.size());
  pool_->run(lines, [&](platform::TaskOutcome outcome) {
    // Results are stored in order of completion, so index is what ties one to its task. The
    // callback's reference points into this vector.
    results.push_back(result_of(std::move(outcome)));
    if (on_result) on_result(results.back());
  });
  return results;
}

std::size_t WorkerPool::started_workers() const { return pool_->started_workers(); }

}  // namespace quorvane
