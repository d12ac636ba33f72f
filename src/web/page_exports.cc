#include "web/page_exports.h"

#include <emscripten/emscripten.h>

#include <sstream>
#include <string>

#include "cli/output_file.h"
#include "cli/run_converter.h"
#include "web/flash_map.h"

struct PageConversion {
  int status = 0;
  std::string console;
  std::string outputPath;
};

namespace {

/// The invocation name the page runs the converter under.
constexpr const char* kProgramName = "vorlane";
constexpr const char* kRawOption = "-r";

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE PageConversion* vorlane_convert(const char* path, int raw) {
  const bool rawOutput = raw != 0;
  const char* const rawArgv[] = {kProgramName, kRawOption, path};
  const char* const syxArgv[] = {kProgramName, path};
  std::ostringstream console;
  auto* conversion = new PageConversion;
  conversion->status = rawOutput ? runConverter(3, rawArgv, console)  //
                                 : runConverter(2, syxArgv, console);
  conversion->console = console.str();
  conversion->outputPath = outputPathFor(path, rawOutput);
  return conversion;
}

EMSCRIPTEN_KEEPALIVE int vorlane_conversion_status(const PageConversion* conversion) {
  return conversion->status;
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_conversion_console(const PageConversion* conversion) {
  return conversion->console.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_conversion_output_path(const PageConversion* conversion) {
  return conversion->outputPath.c_str();
}

EMSCRIPTEN_KEEPALIVE void vorlane_conversion_free(PageConversion* conversion) { delete conversion; }

EMSCRIPTEN_KEEPALIVE int vorlane_map_flash(const std::uint8_t* image, std::size_t length,
                                           std::uint8_t* kinds) {
  FlashMap map;
  if (!mapFlash(image, length, map)) return 0;
  for (std::size_t block = 0; block < kFlashBlockCount; ++block) {
    kinds[block] = static_cast<std::uint8_t>(map[block]);
  }
  return 1;
}
}
