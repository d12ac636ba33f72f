// The functions the web page calls in the core compiled to WebAssembly: the
// converter's run on a file pushed in slices (its console text, status and
// output held in memory), and the sender's transfer plan for a file or for
// the image the converter made, with its figures, pacing, flash map and the
// sentence for how its transfer ended.
// Plain C names, which the page calls through the module's exports.
#ifndef VORLANE_WEB_PAGE_EXPORTS_H_
#define VORLANE_WEB_PAGE_EXPORTS_H_

#include <cstddef>
#include <cstdint>

/// A file being read: the loader and the image it fills, and a slice buffer.
struct PageStream;

/// The outcome of one converter run: exit status, console text, output.
struct PageConversion;

/// The sender's plan for one file or image, or why it has none.
struct PagePlan;

extern "C" {

/// Starts reading a file through the HEX loader, slices of at most
/// `sliceBytes` at a time. Never null; released with `vorlane_stream_free`.
PageStream* vorlane_stream_begin(std::size_t sliceBytes);

/// Where the page puts the next slice of the file: `sliceBytes` long.
std::uint8_t* vorlane_stream_slice(PageStream* stream);

/// Feeds the first `length` bytes of the slice buffer (at most the whole
/// buffer) to the loader. 1 while the loader wants more of the file; 0 once
/// it has failed or has read the end-of-file record, as the command line
/// then stops reading.
int vorlane_stream_feed(PageStream* stream, std::size_t length);

/// Runs the converter as `vorlane [-r] name` runs (`raw` non-zero for "-r")
/// on the file named `name` read through `stream`: the console text from the
/// banner on, the status, and the output in memory. Never null; the caller
/// releases it with `vorlane_conversion_free`.
PageConversion* vorlane_stream_convert(const PageStream* stream, const char* name, int raw);

/// 0 when the loader accepted the file read through `stream`; else how many
/// of the file's first bytes the core needs to see again, put through the
/// slice buffer and `vorlane_stream_rescan`, to tell where the load stopped
/// (the loader keeps no line count while it reads).
double vorlane_stream_rescan_bytes(PageStream* stream);

/// Feeds the first `length` bytes of the slice buffer (at most the whole
/// buffer), the file read again from its start. 1 while the core wants more
/// of it.
int vorlane_stream_rescan(PageStream* stream, std::size_t length);

/// vorlane-send's error line, with its line end, for the HEX file named
/// `name` read through `stream`: where and why it is refused (its line and
/// cause, or the bootloader's check it fails); empty when it passes.
/// Valid until the next call on the stream.
const char* vorlane_stream_refusal(PageStream* stream, const char* name);

/// Releases a stream.
void vorlane_stream_free(PageStream* stream);

/// How many of a file's first bytes `vorlane_file_is_sysex_stream` looks at,
/// and all the sender judges a SysEx stream on: the page reads no more of
/// such a file.
std::size_t vorlane_file_head_size();

/// 1 when the sender reads a file whose first `size` bytes (at most
/// `vorlane_file_head_size`) are at `bytes` as a SysEx stream, which is sent
/// as it is; 0 when as Intel HEX, which the converter converts.
int vorlane_file_is_sysex_stream(const std::uint8_t* bytes, std::size_t size);

/// The exit status the command line gives for the run.
int vorlane_conversion_status(const PageConversion* conversion);

/// Everything the run printed, LF line ends, NUL-terminated.
const char* vorlane_conversion_console(const PageConversion* conversion);

/// The name of the file the run writes (whether or not it wrote it).
const char* vorlane_conversion_output_name(const PageConversion* conversion);

/// The output the run wrote, `vorlane_conversion_output_size` bytes; empty
/// when the run failed.
const std::uint8_t* vorlane_conversion_output(const PageConversion* conversion);

/// Length of the output the run wrote, in bytes.
std::size_t vorlane_conversion_output_size(const PageConversion* conversion);

/// Releases a run's outcome.
void vorlane_conversion_free(PageConversion* conversion);

/// The gap the sender waits after each message unless told otherwise, in ms.
std::uint32_t vorlane_default_gap_ms();

/// The longest gap the sender accepts, in ms.
std::uint32_t vorlane_max_gap_ms();

/// Makes the sender's plan for a file holding the `size` bytes at `bytes`,
/// read as `vorlane_file_is_sysex_stream` says. Never null; the caller
/// releases it with `vorlane_plan_free`. Strings the plan's functions return
/// stay valid until the next call on the same plan.
PagePlan* vorlane_plan(const std::uint8_t* bytes, std::size_t size);

/// Makes the sender's plan for the image a successful run of the converter
/// loaded from an Intel HEX file, given as the `size` bytes the run wrote
/// with "-r" (the image from address 0 up to its byte total): the plan
/// vorlane-send makes for that HEX file. Never null; released with
/// `vorlane_plan_free`.
PagePlan* vorlane_image_plan(const std::uint8_t* bytes, std::size_t size);

/// 1 when the file passed every check, 0 when it is refused.
int vorlane_plan_ok(const PagePlan* plan);

/// What the sender prints for the file named `name` before it opens a port:
/// its report without the port and the transfer's time (for a SysEx stream,
/// with the line that no HEX file beside it was checked against: the page
/// takes one file at a time), or its error line for a refused file.
const char* vorlane_plan_report(PagePlan* plan, const char* name);

/// Number of data messages.
std::size_t vorlane_plan_blocks(const PagePlan* plan);

/// Bytes of data, as the sender reports them.
std::uint32_t vorlane_plan_data_bytes(const PagePlan* plan);

/// CRC-32 of the image the blocks carry, as 8 lower-case hex digits.
const char* vorlane_plan_crc32(PagePlan* plan);

/// The whole stream, byte for byte what goes out; `vorlane_plan_stream_size` long.
const std::uint8_t* vorlane_plan_stream(const PagePlan* plan);

/// Length of the whole stream in bytes.
std::size_t vorlane_plan_stream_size(const PagePlan* plan);

/// Number of messages: the start message, one per block, the end message.
std::size_t vorlane_plan_message_count(const PagePlan* plan);

/// Where message `index` begins in the stream; 0 past the last message.
std::size_t vorlane_plan_message_offset(const PagePlan* plan, std::size_t index);

/// Length of message `index` in bytes; 0 past the last message.
std::size_t vorlane_plan_message_length(const PagePlan* plan, std::size_t index);

/// The least time, in ms, from sending message `index` - 1 to sending message
/// `index` at a gap of `gapMs`: message `index` - 1's time on a cable plus
/// the gap. `index` equal to the message count gives the last message's (at
/// gap 0, the page's wait for it to cross the cable); 0 for index 0 and
/// beyond the count. No index aborts the core.
double vorlane_plan_spacing_ms(const PagePlan* plan, std::size_t index, std::uint32_t gapMs);

/// The time the whole transfer takes at a gap of `gapMs`, as the sender words it.
const char* vorlane_plan_duration(PagePlan* plan, std::uint32_t gapMs);

/// `ms` milliseconds worded as the sender words a duration ("2.1 s",
/// "4 min 41 s"); a negative time, or no number, as none.
const char* vorlane_plan_format_ms(PagePlan* plan, double ms);

/// The sender's progress line without its bar once `sent` messages have gone
/// out: "message 9 of 18, 50%, 2.1 s left".
const char* vorlane_plan_progress(PagePlan* plan, std::size_t sent, std::uint32_t gapMs);

/// The image the blocks carry, from address 0, `vorlane_plan_image_size` bytes.
const std::uint8_t* vorlane_plan_image(const PagePlan* plan);

/// Length of the image the blocks carry: whole 256-byte blocks.
std::size_t vorlane_plan_image_size(const PagePlan* plan);

/// The sentence vorlane-send prints when the transfer of the plan has ended
/// as `end` says (a `TransferEnd`, named by `vorlane_transfer_end_name`), on
/// the port named `port`, after `sent` messages went out whole; for a
/// message that did not go through, `failed` is its number (from 1) and
/// `detail` the port's words (empty for none); for a whole transfer,
/// `elapsedMs` its time. With its line end; empty for an `end` that is none
/// of these.
const char* vorlane_plan_outcome(PagePlan* plan, int end, const char* port, std::size_t sent,
                                 std::size_t failed, const char* detail, double elapsedMs);

/// How many ways a transfer can end: `TransferEnd`'s values are 0 to this, less one.
int vorlane_transfer_end_count();

/// The short name of the `TransferEnd` numbered `end` ("sent", "refused", ...);
/// empty for a number that is none.
const char* vorlane_transfer_end_name(int end);

/// The sentence that ends every answer in which no message went out, with its line end.
const char* vorlane_nothing_sent();

/// The sentence that ends an answer in which some messages may have gone
/// out, how many not being known, with its line end.
const char* vorlane_maybe_incomplete();

/// Number of blocks in the flash map.
std::size_t vorlane_flash_block_count();

/// Bytes of flash per block: each data message carries one block.
std::size_t vorlane_block_size();

/// How many kinds of block the flash map tells: `BlockKind`'s values are 0
/// to this, less one.
int vorlane_block_kind_count();

/// The short name of the `BlockKind` numbered `kind` ("data", "erased", ...);
/// empty for a number that is none.
const char* vorlane_block_kind_name(int kind);

/// Writes the `BlockKind` of each of the flash's blocks to `kinds`.
/// Returns 0, writing nothing, for a refused file.
int vorlane_plan_map(const PagePlan* plan, std::uint8_t* kinds);

/// Releases a plan.
void vorlane_plan_free(PagePlan* plan);
}

#endif  // VORLANE_WEB_PAGE_EXPORTS_H_
