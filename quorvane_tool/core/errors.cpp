/*
 * Builds the messages and call frames of the error types, keeps the process-wide interrupt flag
 * and turns exceptions into traceback text. The signal handler only sets the flag; check_interrupt
 * later throws Interrupt on the thread that calls it, and the flag stays set until
 * clear_interrupt. format_stack_trace combines the frames stored when an Error was made with its
 * type name and message, and the print functions pass such text to log_line.
 */
#include "quorvane_tool/core/errors.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "quorvane_tool/core/args.hpp"
#include "quorvane_tool/core/log.hpp"
#include "quorvane_tool/core/text.hpp"

namespace quorvane {

namespace {

std::atomic<bool> g_interrupted{false};

// Allocating, logging or throwing in a signal handler could corrupt whatever it interrupted, so
// the rest is left to the polling code.
extern "C" void on_interrupt(int) { g_interrupted.store(true); }

std::vector<void*> capture_frames() {
  void* buf[48];
  // Calls deeper than 48 frames lose their outermost callers.
  int n = ::backtrace(buf, 48);
  // Skip capture_frames and the Error constructor.
  int skip = n > 2 ? 2 : 0;
  // Of 10 captured frames, indexes 2 to 9 are kept; with two or fewer nothing is skipped.
  return std::vector<void*>(buf + skip, buf + n);
}

std::string demangle(const char* name) {
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

Error::Error(std::string type_name, const std::string& message)
    : std::runtime_error(message), type_name_(std::move(type_name)), frames_(capture_frames()) {}

KeyError::KeyError(std::string_view key) : Error("KeyError", "'" + std::string(key) + "'") {}

ModuleNotFoundError::ModuleNotFoundError(std::string_view module)
    : Error("ModuleNotFoundError", "No module named '" + std::string(module) + "'") {}

OSError::OSError(const std::string& what, int errnum)
    : Error("OSError", "[Errno " + std::to_string(errnum) + "] " + std::strerror(errnum) + ": " +
                           quote_text(what)) {}

void install_interrupt_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupt_requested() { return g_interrupted.load(); }
void clear_interrupt() { g_interrupted.store(false); }

void check_interrupt() {
  if (g_interrupted.load()) throw Interrupt{};
}

std::string error_type_name(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->type_name();
  return demangle(typeid(e).name());
}

std::string format_stack_trace(const std::exception& e) {
  std::string text = "Traceback (most recent call last):\n";
  if (auto* err = dynamic_cast<const Error*>(&e)) {
    const auto& frames = err->frames();
    std::unique_ptr<char*, void (*)(void*)> names(
        ::backtrace_symbols(frames.data(), static_cast<int>(frames.size())), std::free);
    // Runs backwards so that the innermost call is printed last, next to the message. A null
    // symbol list drops the frames but keeps the rest of the trace.
    for (std::size_t i = frames.size(); names && i-- > 0;) {
      text += "  ";
      text += names.get()[i];
      text += '\n';
    }
  }
  text += error_type_name(e);
  text += ": ";
  text += e.what();
  return text;
}

void print_stack_trace(const std::exception& e) { log_line(format_stack_trace(e)); }

void print_stack_trace(const Interrupt&) {
  log_line("Traceback (most recent call last):\nKeyboardInterrupt");
}

void print_current_stack_trace() {
  try {
    // Rethrowing recovers the type of the current exception; with none being handled, this would
    // end the process through std::terminate.
    throw;
  } catch (const std::exception& e) {
    print_stack_trace(e);
  } catch (const Interrupt& i) {
    print_stack_trace(i);
  } catch (...) {
    log_line("Traceback (most recent call last):\nunknown error");
  }
}

}  // namespace quorvane
