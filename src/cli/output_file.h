// The command line's output: the converter's output written to a file named
// after the input, a partly written file removed.
#ifndef VORLANE_CLI_OUTPUT_FILE_H_
#define VORLANE_CLI_OUTPUT_FILE_H_

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "converter/output_sink.h"

/// The output written to the file named as the output, created or truncated.
class OutputFile : public OutputSink {
 public:
  OutputFile();

  /// Opens the file `outputName` names; null when it cannot be opened.
  std::ostream* open(const std::string& outputName) override;

  /// Closes the file. True when the whole file was written and closed; a
  /// partly written regular file is removed.
  bool close() override;

 private:
  std::unique_ptr<char[]> buffer_;
  std::ofstream out_;
  std::string path_;
};

#endif  // VORLANE_CLI_OUTPUT_FILE_H_
