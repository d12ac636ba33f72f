// What every vorlane executable does on entry before its own work: guard the
// standard streams, take the arguments as UTF-8 text on every system, and
// have a Windows console show that text as UTF-8.
#ifndef VORLANE_PLATFORM_PROCESS_ENTRY_H_
#define VORLANE_PLATFORM_PROCESS_ENTRY_H_

#include <string>
#include <vector>

/// Opens each of the descriptors 0, 1 and 2 that is closed on the null
/// device, so that no file the program opens later can take its place (and
/// receive console text). False if one could not be opened.
bool guardStandardStreams();

#ifdef _WIN32
/// The arguments of `wmain` as UTF-8 text: no character is lost or replaced
/// by a look-alike of the ANSI code page.
std::vector<std::string> programArguments(int argc, wchar_t** argv);
#else
/// The arguments of `main`, unchanged: Linux hands the program bytes.
std::vector<std::string> programArguments(int argc, char** argv);
#endif

/// While it lives, a Windows console shows the program's UTF-8 output as
/// UTF-8; the console's own code page comes back afterwards. Does nothing
/// elsewhere, or when the output is not a console: redirected output carries
/// the UTF-8 bytes unchanged on every system.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

#ifdef _WIN32
 private:
  unsigned previousCodePage_ = 0;
#endif
};

/// A program's own work: takes the arguments as UTF-8 text, the invocation
/// name first, and returns the exit status.
using ProgramBody = int (*)(const std::vector<std::string>& arguments);

#ifdef _WIN32
/// Everything a vorlane executable's `wmain` does: guards the standard
/// streams, runs `body` on the UTF-8 arguments with a UTF-8 console, and
/// returns its status; but `failureStatus` when the streams cannot be guarded
/// or when `body` succeeded (`successStatus`) and its report could not be
/// written to standard output: a report nobody could read is a failure too.
int enterProgram(int argc, wchar_t** argv, ProgramBody body, int successStatus, int failureStatus);
#else
/// Everything a vorlane executable's `main` does: see the Windows form.
int enterProgram(int argc, char** argv, ProgramBody body, int successStatus, int failureStatus);
#endif

#endif  // VORLANE_PLATFORM_PROCESS_ENTRY_H_
