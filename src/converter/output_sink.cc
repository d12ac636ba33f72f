/*
 * Buffers the output in a string stream and publishes its bytes only on successful close.
 */
#include "converter/output_sink.h"

std::ostream* MemorySink::open(const std::string& /*outputName*/) {
  out_.str(std::string());
  out_.clear();
  bytes_.clear();
  return &out_;
}

bool MemorySink::close() {
  if (out_.fail()) return false;
  bytes_ = out_.str();
  out_.str(std::string());
  return true;
}
