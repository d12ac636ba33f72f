// Where the converter's output goes: a file for the command line, memory for
// the web page. The converter opens the sink once, writes the output and
// closes it; the sink decides what a failure leaves behind.
#ifndef VORLANE_CONVERTER_OUTPUT_SINK_H_
#define VORLANE_CONVERTER_OUTPUT_SINK_H_

#include <ostream>
#include <sstream>
#include <string>

class OutputSink {
 public:
  virtual ~OutputSink() = default;

  /// Starts the output named `outputName`. The stream the output is written
  /// to, valid until `close`; null when the output cannot be opened.
  virtual std::ostream* open(const std::string& outputName) = 0;

  /// Ends the output. True when every byte written was kept; after a
  /// failure nothing partial is left where the output was to be.
  virtual bool close() = 0;
};

/// An output held in memory: it always opens, and holds the bytes written.
class MemorySink : public OutputSink {
 public:
  std::ostream* open(const std::string& outputName) override;
  bool close() override;

  /// The bytes of a closed output; empty when it failed.
  const std::string& bytes() const { return bytes_; }

 private:
  std::ostringstream out_;
  std::string bytes_;
};

#endif  // VORLANE_CONVERTER_OUTPUT_SINK_H_
