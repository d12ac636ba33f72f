// Runs a program as a child process for the tests, its standard output and
// error caught in files, in the foreground or in the background (to be
// signalled like a user pressing Ctrl-C).
#ifndef VORLANE_TESTS_CHILD_PROCESS_H_
#define VORLANE_TESTS_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

/// What a finished program left.
struct ProgramRun {
  /// Exit status, or -1 when a signal ended the program or the wait timed out.
  int status = -1;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  /// Starts `command` (the program, found on the PATH, then its arguments)
  /// in the folder `workDir`, with `environment` ("NAME=value") added.
  ChildProcess(const std::vector<std::string>& command, const std::string& workDir,
               const std::vector<std::string>& environment = {});
  /// Kills the program if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Sends `signal` (SIGTERM, SIGHUP, ...).
  void signal(int signal);
  /// The program's process id while it runs.
  pid_t pid() const { return pid_; }
  /// What the program has written to standard output so far.
  std::string outSoFar() const;
  /// Waits for the program to end, at most `timeout`; then kills it.
  ProgramRun wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  TempDir files_;
  pid_t pid_ = -1;
};

/// Runs `command` in `workDir` to its end (at most a minute).
ProgramRun runProgram(const std::vector<std::string>& command, const std::string& workDir,
                      const std::vector<std::string>& environment = {});

}  // namespace test_support

#endif  // VORLANE_TESTS_CHILD_PROCESS_H_
