#include "converter/converter.h"

#include <string>

#include "image/firmware_image.h"
#include "image/hex_loader.h"
#include "platform/exit_status.h"
#include "sysex/sysex_stream.h"

namespace {

constexpr const char* kSeparator = "----\n";

/// False for a name no file can have: empty, or naming a folder ("/" at the
/// end, "." or ".." as its last part). Opening such a name fails natively.
bool canNameFile(const std::string& name) {
  const std::size_t lastPart = name.find_last_of('/') + 1;  // 0 when there is no '/'
  const std::string last = name.substr(lastPart);
  return !last.empty() && last != "." && last != "..";
}

/// Loads the request's input into the fresh `image`; true when it loaded.
bool loadInput(const ConversionRequest& request, FirmwareImage& image) {
  if (request.pushedInput == nullptr) return loadHexFile(image, request.inputName);
  return canNameFile(request.inputName) && request.pushedInput->loadInto(image);
}

/// Loads and checks the image; prints every line up to the start report.
bool loadAndCheck(FirmwareImage& image, const ConversionRequest& request, std::ostream& console) {
  console << "*** Processing \"" << request.inputName << "\" ... ";
  if (!loadInput(request, image)) {
    console << "Error: couldn't read the hex file.\n";
    return false;
  }
  const BootloaderFit fit = bootloaderFit(image);
  if (fit == BootloaderFit::kEmpty) {
    console << "Error: the hex file is empty.\n";
    return false;
  }
  console << "okay.\n*** " << image.byteTotal << " bytes of data.\n";
  if (fit == BootloaderFit::kTooBig) {
    console << "Error: data size is too big. Expected <= " << kMaxDataSize << " bytes.\n";
    return false;
  }
  console << "*** Start: " << image.lowestAddress << "\n";
  if (fit == BootloaderFit::kNotFromZero) {
    console << "Error: expected start from zero. Is this a bootloader hex?\n";
    return false;
  }
  return true;
}

/// Writes the output for an accepted `image` to `sink` and reports on `console`.
bool writeOutput(const FirmwareImage& image, const ConversionRequest& request, OutputSink& sink,
                 std::ostream& console) {
  const std::string outputName = outputNameFor(request.inputName, request.form);
  console << "\n*** Output file: \"" << outputName << "\". The file will be overwritten.\n";
  std::ostream* out = sink.open(outputName);
  if (out == nullptr) {
    console << "Error: could not open the output file.\n";
    return false;
  }
  console << "Writing... ";
  if (request.form == OutputForm::kRaw) {
    writeRawImage(*out, image);
  } else {
    writeSysexStream(*out, image);
  }
  // Judged after the close: bytes still buffered can fail only then.
  if (!sink.close()) {
    console << "\nError: some error occured while writing the output file.\n";
    return false;
  }
  console << "Done.\n";
  return true;
}

}  // namespace

PushedInput::PushedInput() : image_(kImageCapacity), loader_(image_) {}

bool PushedInput::push(const char* text, std::size_t length) {
  return loader_.feed(text, length) && !loader_.finished();
}

bool PushedInput::loadInto(FirmwareImage& image) const {
  if (!loader_.finished()) return false;
  image = image_;
  return true;
}

void writeBanner(std::ostream& console) { console << "\n..:: vorlane v1.00 ::..\n"; }

int convert(const ConversionRequest& request, OutputSink& sink, std::ostream& console) {
  FirmwareImage image(kImageCapacity);
  const bool converted =
      loadAndCheck(image, request, console) && writeOutput(image, request, sink, console);
  console << kSeparator;
  return converted ? kExitSuccess : kExitFailure;
}

std::string outputNameFor(const std::string& inputName, OutputForm form) {
  return inputName + (form == OutputForm::kRaw ? ".raw" : ".syx");
}

void writeRawImage(std::ostream& out, const FirmwareImage& image) {
  if (image.byteTotal > image.data.size()) {
    out.setstate(std::ios::failbit);
    return;
  }
  out.write(reinterpret_cast<const char*>(image.data.data()), image.byteTotal);
}
