#pragma once
// The program's errors.
//
// `Error` and its kinds carry the type name and message that error lines and
// stack traces show ("KeyError: 'job_id'"). Handlers catch std::exception.
//
// `ExitRequest` (core/exit_request.hpp) and `Interrupt` are not
// std::exceptions on purpose: a request to end the process and a console
// interrupt pass through every catch of std::exception and reach the entry,
// which ends the process. The older error table is core/error_table.hpp.

#include <csignal>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class Error : public std::runtime_error {
 public:
  Error(std::string type_name, const std::string& message);
  const std::string& type_name() const { return type_name_; }
  // Return addresses captured where the error was made, innermost first.
  const std::vector<void*>& frames() const { return frames_; }

 private:
  std::string type_name_;
  std::vector<void*> frames_;
};

// A required key is absent; the message is the key in single quotes.
class KeyError : public Error {
 public:
  explicit KeyError(std::string_view key);
};
// A value of the right type that cannot be used (a text that holds no number).
class ValueError : public Error {
 public:
  explicit ValueError(const std::string& message) : Error("ValueError", message) {}
};
// A value of the wrong type.
class TypeError : public Error {
 public:
  explicit TypeError(const std::string& message) : Error("TypeError", message) {}
};
// A module of the program that is not built in.
class ModuleNotFoundError : public Error {
 public:
  explicit ModuleNotFoundError(std::string_view module);
};
// A file or folder that cannot be read or written; the message names it.
class OSError : public Error {
 public:
  explicit OSError(const std::string& message) : Error("OSError", message) {}
  OSError(const std::string& what, int errnum);
};
class RuntimeError : public Error {
 public:
  explicit RuntimeError(const std::string& message) : Error("RuntimeError", message) {}
};

// The console interrupt (SIGINT or SIGTERM), raised where the program polls
// for it (`check_interrupt`) or where a blocking read is interrupted.
struct Interrupt {};

// Installs the SIGINT/SIGTERM handler that records an interrupt. Blocking
// reads return EINTR instead of restarting, so the daemon notices at once.
void install_interrupt_handler();
bool interrupt_requested();
void clear_interrupt();
// Throws Interrupt when an interrupt has been recorded.
void check_interrupt();

// The stack trace of an error as text: the calls where it was made (when
// known), then "Type: message". Job results carry it as their traceback.
std::string format_stack_trace(const std::exception& e);
// Writes format_stack_trace(e) to standard error.
void print_stack_trace(const std::exception& e);
void print_stack_trace(const Interrupt&);
// Writes the trace of the exception being handled (inside a catch block).
void print_current_stack_trace();

// The type name shown for any exception ("KeyError", or the C++ type).
std::string error_type_name(const std::exception& e);

}  // namespace quorvane
