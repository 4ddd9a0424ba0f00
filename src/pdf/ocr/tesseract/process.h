#pragma once
// Starting a child process from an argument vector (never through a shell),
// the program found on the search path, and waiting for it to end while its
// output is collected.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace qv::ocr {

enum class ProcessOutput : uint8_t { Null, Capture };

struct ProcessCommand {
  // Looked up on the search path when it holds no '/'.
  std::string program;
  std::vector<std::string> args;
  // Standard input is always the null device.
  ProcessOutput stdout_mode = ProcessOutput::Null;
  ProcessOutput stderr_mode = ProcessOutput::Null;
  // "NAME=value" settings the child gets unless our own environment names
  // them already (the person's choice stands).
  std::vector<std::string> environment_defaults;
  // When set while the process runs, it is killed (the run then has no
  // exit code).
  const std::atomic<bool>* cancel = nullptr;
};

struct ProcessRun {
  // The exit code; none when the process ended through a signal.
  std::optional<int> exit_code;
  std::string out;  // captured standard output
  std::string err;  // captured standard error
};

// Starts the process and waits until it has ended and both captured streams
// are closed. The error is the system's text when the process cannot be
// started (no such program on the search path, not executable, ...).
std::optional<ProcessRun> run_process_command(const ProcessCommand& command, std::string* start_error = nullptr);

// The Tesseract command: "tesseract" from the search path, standard input
// and standard error on the null device, no arguments yet, one thread (see
// process.cpp).
ProcessCommand tesseract_command();

}  // namespace qv::ocr
