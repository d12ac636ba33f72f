// The functions the web page calls in the core compiled to WebAssembly: the
// converter's whole run on Emscripten's in-memory file system, and the map
// of the flash. Plain C names, so the page reaches them through ccall/cwrap.
#ifndef VORLANE_WEB_PAGE_EXPORTS_H_
#define VORLANE_WEB_PAGE_EXPORTS_H_

#include <cstddef>
#include <cstdint>

/// The outcome of one converter run: exit status, console text, output path.
struct PageConversion;

extern "C" {

/// Runs the converter as `vorlane [-r] path` would run (`raw` non-zero adds
/// "-r"), reading and writing the in-memory file system. Never null; the
/// caller releases it with `vorlane_conversion_free`.
PageConversion* vorlane_convert(const char* path, int raw);

/// The exit status the command line gives for the run.
int vorlane_conversion_status(const PageConversion* conversion);

/// Everything the run printed, LF line ends, NUL-terminated.
const char* vorlane_conversion_console(const PageConversion* conversion);

/// The name of the file the run writes (whether or not it wrote it).
const char* vorlane_conversion_output_path(const PageConversion* conversion);

/// Releases a run's outcome.
void vorlane_conversion_free(PageConversion* conversion);

/// Writes the `BlockKind` of each of the flash's 1024 blocks to `kinds`, for
/// an image of `length` bytes from address 0. Returns 0 when `length` reaches
/// into the bootloader's area, 1 otherwise.
int vorlane_map_flash(const std::uint8_t* image, std::size_t length, std::uint8_t* kinds);
}

#endif  // VORLANE_WEB_PAGE_EXPORTS_H_
