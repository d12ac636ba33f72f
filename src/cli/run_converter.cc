/*
 * Runs one conversion straight from argc and argv: banner, argument reading, load and checks,
 * output, separator. The overload without a loader passes one that calls image.loadHexFile, so
 * both follow the same sequence. A load or check that fails prints its own error and returns
 * false, which skips the output and makes the exit status a failure.
 */
#include "cli/run_converter.h"

#include <string>

#include "cli/output_file.h"
#include "image/firmware_image.h"

namespace {

constexpr const char* kDefaultProgramName = "vorlane";
constexpr const char* kRawOption = "-r";
constexpr const char* kSeparator = "----\n";

struct RunOptions {
  bool rawOutput = false;
  std::string inputPath;
};

void printUsage(const char* programName, std::ostream& console) {
  console << "Usage: " << programName << " [-r] <firmware.hex>\n"
          << "  A file with appended .syx extension will be generated.\n"
          << "  If the -r parameter is specified, a raw binary file (with .raw appended to the "
             "name) will be generated instead.\n"
          << "  If the file exist, it will be overwritten without confirmation.\n"
          << "This tool is specifically made to work with the morvik2.1 bootloader. "
          << "It is NOT an universal hex to sysex converter.\n";
}

/// The last argument is the input path; each earlier one is "-r" or warned about.
RunOptions readArguments(int argc, const char* const* argv, std::ostream& console) {
  RunOptions options;
  for (int index = 1; index < argc - 1; ++index) {
    const std::string argument = argv[index];
    if (argument == kRawOption) {
      options.rawOutput = true;
    } else {
      console << "\n* Unknown argument: \"" << argument << "\"";
    }
  }
  // Needs argc of at least 2, which runConverter ensures by returning after the usage text
  // otherwise.
  options.inputPath = argv[argc - 1];
  return options;
}

/// Loads and checks the image; prints every line up to the start report.
bool loadAndCheck(FirmwareImage& image, const std::string& inputPath, const InputLoader& load,
                  std::ostream& console) {
  // The line is left open so that either "okay." or the error text completes it.
  console << "*** Processing \"" << inputPath << "\" ... ";
  if (!load(inputPath, image)) {
    console << "Error: couldn't read the hex file.\n";
    return false;
  }
  const BootloaderFit fit = bootloaderFit(image);
  if (fit == BootloaderFit::kEmpty) {
    console << "Error: the hex file is empty.\n";
    return false;
  }
  // byteTotal is one past the highest address written, not a count of stored bytes: a single byte
  // at address 256 prints 257 here, then start 256, and is refused for not starting from zero.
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

}  // namespace

int runConverter(int argc, const char* const* argv, std::ostream& console) {
  return runConverter(argc, argv, console, [](const std::string& path, FirmwareImage& image) {
    return image.loadHexFile(path);
  });
}

int runConverter(int argc, const char* const* argv, std::ostream& console,
                 const InputLoader& load) {
  console << "\n..:: vorlane v1.00 ::..\n";
  if (argc < 2) {
    // argc can be 0 and argv[0] null or empty; this order reads each only once the one before it
    // is known to exist.
    const bool hasName = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
    printUsage(hasName ? argv[0] : kDefaultProgramName, console);
    return kExitSuccess;
  }
  const RunOptions options = readArguments(argc, argv, console);
  FirmwareImage image(kImageCapacity);
  const bool converted = loadAndCheck(image, options.inputPath, load, console) &&
                         writeOutputFile(image, options.inputPath, options.rawOutput, console);
  // Printed after success and failure alike, but not after the usage text.
  console << kSeparator;
  return converted ? kExitSuccess : kExitFailure;
}

std::string outputPathFor(const std::string& inputPath, bool rawOutput) {
  // The extension is added, not swapped, so "blink.hex" gives "blink.hex.syx" and the output never
  // takes the input's own name.
  return inputPath + (rawOutput ? ".raw" : ".syx");
}
