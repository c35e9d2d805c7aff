// Process start and end: stops, exit status, the program's entry, command-line arguments.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// Exit statuses of a run.
enum exit_status : int {
  exit_normal = 0,     // normal end, or a stop that ends a successful request
  exit_stop = 1,       // a stop after an error
  exit_io = 2,         // an input/output failure (file missing, unreadable, short, bad number)
  exit_memory = 3,     // out of memory
  exit_hangup = 129,   // SIGHUP
  exit_interrupt = 130, // control-C
  exit_terminate = 143 // SIGTERM
};

// Thrown by the stop routines; caught by run_program, which maps it to the exit status. A stop
// with its text raised on a worker thread of a parallel loop carries the text in message, which the
// calling thread prints (rt::parallel_team); otherwise message is empty.
struct Stop {
  int status;
  std::string message = {};
};

// Stops the run after an error whose message was already printed (status 1).
[[noreturn]] void stop();
// Writes text (and a newline) to standard error, then stops the run (status 1). On a worker thread
// of a parallel loop the text goes with the stop to the calling thread, which writes it.
[[noreturn]] void stop(std::string_view text);
// Ends a successful request early, e.g. after help printed on request (status 0).
[[noreturn]] void finish();
// Input/output failure: writes the message (which names the file) to standard error and stops
// with status 2 (on a worker thread: as stop(text)).
[[noreturn]] void io_fail(std::string_view message);

// Runs a program: sets flush-to-zero and denormals-are-zero, installs the handlers of control-C
// (message on standard error, status 130), SIGTERM (143) and SIGHUP (129), which remove the
// temporary files of the outputs being written, and the handler of a mapped input that shrinks
// while it is read (message, status 2), ignores SIGXFSZ (a write past the file-size limit fails
// as on a full disk), keeps the arguments for args(), runs main_routine,
// flushes and closes every unit (after a failure: abandon_all) and returns the exit status for
// main() to return (an input/output failure when standard output could not be written).
int run_program(int argc, char** argv, const std::function<void()>& main_routine);

// The command-line arguments after the program name (empty outside run_program unless set).
const std::vector<std::string>& args();
// Replaces the argument list (tests of command-line readers).
void set_args(std::vector<std::string> a);

// Sets flush-to-zero and denormals-are-zero on the calling thread.
void set_ftz_daz();

namespace detail {
// Ends the run as the handler of signal sig does (message, temporary files removed, 128 + sig).
[[noreturn]] void end_by_signal(int sig) noexcept;
} // namespace detail

} // namespace rt
