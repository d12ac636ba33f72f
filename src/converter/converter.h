// The converter as a library: one conversion, from a request (the input's
// name, where its Intel HEX text comes from, the output's form) to an exit
// status, with the console text a run prints and the output written to a
// sink the caller gives. The command line and the web page both run it.
#ifndef VORLANE_CONVERTER_CONVERTER_H_
#define VORLANE_CONVERTER_CONVERTER_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "converter/output_sink.h"
#include "image/firmware_image.h"
#include "image/hex_loader.h"

/// What the converter writes: the bootloader's SysEx stream or the raw image.
enum class OutputForm { kSysex, kRaw };

/// The text of an Intel HEX file pushed by the caller in slices of any size,
/// for a caller that reads the file itself. Holds at most one record's text
/// besides the image.
class PushedInput {
 public:
  PushedInput();
  PushedInput(const PushedInput&) = delete;
  PushedInput& operator=(const PushedInput&) = delete;

  /// Takes the next `length` bytes of the file. True while the loader wants
  /// more; false once it has failed or has read the end-of-file record, where
  /// the converter stops reading a file too.
  bool push(const char* text, std::size_t length);

  /// Puts what the text loaded into `image`; true when the load succeeded,
  /// as `loadHexFile` answers for the same text.
  bool loadInto(FirmwareImage& image) const;

  /// Where the load stopped, when it did not succeed (see HexLoader::stop).
  HexStop stop() const { return loader_.stop(); }

 private:
  FirmwareImage image_;
  HexLoader loader_;
};

/// One conversion to run.
struct ConversionRequest {
  /// The input file's name, as the console text shows it; the output is
  /// named after it (`outputNameFor`).
  std::string inputName;
  /// The input's text pushed by the caller; null to read the file named
  /// `inputName`. Pushed under a name no file can have (empty, or ending in
  /// "/", "." or ".."), the input cannot be read, as such a file cannot.
  const PushedInput* pushedInput = nullptr;
  OutputForm form = OutputForm::kSysex;
};

/// The converter's first line, which every run prints before anything else.
void writeBanner(std::ostream& console);

/// Runs `request`: loads the input, checks it against what the bootloader
/// accepts, writes the output to `sink` under `outputNameFor`'s name, and
/// prints each step from "*** Processing" to the closing separator on
/// `console`. Returns the exit status the command line gives for the run.
int convert(const ConversionRequest& request, OutputSink& sink, std::ostream& console);

/// Name of the output: `inputName` with ".raw" or ".syx" appended.
std::string outputNameFor(const std::string& inputName, OutputForm form);

/// Writes the image bytes at addresses 0 to `byteTotal` - 1 to `out`.
/// The caller checks `out`'s state.
void writeRawImage(std::ostream& out, const FirmwareImage& image);

#endif  // VORLANE_CONVERTER_CONVERTER_H_
