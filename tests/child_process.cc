/*
 * Starts a program with fork and execvpe, its output going to two files, so a child that writes a
 * lot never blocks on a full pipe. The process id carries the state: positive while the child is
 * still to be reaped, -1 once wait() has collected it. Signalling, waiting and destruction act
 * only on a positive id.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

constexpr std::chrono::milliseconds kPollInterval(5);

// The pointers lead into `texts`, which must outlive them unchanged; the null at the end is how
// exec finds the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& workDir,
                           const std::vector<std::string>& environment) {
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<std::string> arguments = command;
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string inherited = *variable;
    // The name keeps its '=', so an added "PATHS=x" does not replace an inherited "PATH=/bin".
    const std::string name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : environment) replaced |= added.rfind(name, 0) == 0;
    if (!replaced) variables.push_back(inherited);
  }
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(variables);
  const std::string out = files_.file("out");
  const std::string err = files_.file("err");

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || outFile < 0 || errFile < 0 || dup2(null, 0) < 0 || dup2(outFile, 1) < 0 ||
        dup2(errFile, 2) < 0 || chdir(workDir.c_str()) != 0) {
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be written twice.
      _exit(127);
    }
    // The default SIGINT action, whatever the test runner set.
    ::signal(SIGINT, SIG_DFL);
    // The program is looked up on this process's own PATH, not on one given in `environment`; a
    // relative path with a slash starts from `workDir`.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

std::string ChildProcess::outSoFar() const { return readFile(files_.file("out")); }

ProgramRun ChildProcess::wait(std::chrono::milliseconds timeout) {
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int waitStatus = 0;
  while (pid_ > 0) {
    const pid_t done = waitpid(pid_, &waitStatus, WNOHANG);
    if (done == pid_) {
      // Once reaped, the id may be given to another process, so it must not be signalled again.
      pid_ = -1;
      if (WIFEXITED(waitStatus)) run.status = WEXITSTATUS(waitStatus);
      break;
    }
    // Checked after waitpid, so a child that has already ended keeps its status even with a zero
    // timeout.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Read after a timeout too, so what the killed program wrote is still returned.
  run.out = readFile(files_.file("out"));
  run.err = readFile(files_.file("err"));
  return run;
}

ProgramRun runProgram(const std::vector<std::string>& command, const std::string& workDir,
                      const std::vector<std::string>& environment) {
  return ChildProcess(command, workDir, environment).wait();
}

}  // namespace test_support
