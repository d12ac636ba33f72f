/*
 * Lets a web page drive the converter and the sender through plain C calls, keeping what must
 * outlive a call in three heap objects that the page holds by pointer and frees itself. A HEX file
 * is fed slice by slice into a stream, which is then converted; the bytes of a raw run can go on
 * to vorlane_image_plan. If the load stopped, vorlane_stream_rescan_bytes comes first, then the
 * file's start is fed again through vorlane_stream_rescan, then vorlane_stream_refusal words the
 * fault. A SysEx stream skips all this and goes straight to vorlane_plan. Text results are kept
 * inside the object they were asked of, so the next text overwrites the last.
 */
#include "web/page_exports.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "converter/converter.h"
#include "converter/output_sink.h"
#include "flash_map/flash_map.h"
#include "image/crc32.h"
#include "image/hex_fault_finder.h"
#include "sysex/sysex_stream.h"
#include "transfer/hex_beside.h"
#include "transfer/outcome_text.h"
#include "transfer/pacing.h"
#include "transfer/plan_report.h"
#include "transfer/progress.h"
#include "transfer/refusal_text.h"
#include "transfer/transfer_plan.h"

// Filled once by vorlane_stream_convert and only read afterwards, so the pointers its accessors
// hand out hold until vorlane_conversion_free.
struct PageConversion {
  int status = 0;
  std::string console;
  std::string outputName;
  MemorySink output;
};

// Both passes over a file, the load and the rescan, use the one `slice` buffer, so a slice must be
// fed before the next one is written over it.
struct PageStream {
  explicit PageStream(std::size_t sliceBytes) : slice(sliceBytes) {}
  /// The file's text as the loader takes it.
  PushedInput input;
  /// Where the page puts each slice of the file before feeding it.
  std::vector<std::uint8_t> slice;
  /// After a failed load: what places its fault, fed the file again.
  std::unique_ptr<HexFaultFinder> finder;
  /// The text the last string-valued call returned.
  std::string text;
};

// For a refused file `plan` keeps its defaults: no messages, no blocks, an empty stream, and
// `kind` still kIntelHex even if the file began as a SysEx stream. Only `problem` then tells what
// the file was.
struct PagePlan {
  bool ok = false;
  TransferPlan plan;
  PlanProblem problem;
  /// The text the last string-valued call returned.
  std::string text;
};

namespace {

/// Milliseconds in a microsecond count, for the page's clock.
constexpr double kMicrosPerMilli = 1000.0;
/// The longest time the page has words for: a year, far past any transfer.
constexpr double kLongestDurationMs = 365.0 * 24 * 60 * 60 * 1000;

/// Message `index` of `plan`, or null past its last: the core is built
/// without exceptions, so a bad index from the page must not reach `.at()`.
const MessageSpan* messageAt(const PagePlan* plan, std::size_t index) {
  const std::vector<MessageSpan>& messages = plan->plan.messages;
  return index < messages.size() ? &messages[index] : nullptr;
}

/// `length` as far as `stream`'s slice buffer holds: a length from the page
/// is never trusted to stay inside it.
std::size_t withinSlice(const PageStream* stream, std::size_t length) {
  return std::min(length, stream->slice.size());
}

}  // namespace

extern "C" {

// The slice buffer gets its full size here and is not resized later, so its address holds for the
// stream's whole life.
EMSCRIPTEN_KEEPALIVE PageStream* vorlane_stream_begin(std::size_t sliceBytes) {
  return new PageStream(sliceBytes);
}

// The address is an offset into the module's memory. If that memory grows, a JavaScript view made
// earlier no longer reaches it and has to be made anew from the same address.
EMSCRIPTEN_KEEPALIVE std::uint8_t* vorlane_stream_slice(PageStream* stream) {
  return stream->slice.data();
}

// A length past the buffer is cut, not refused: with a slice of 4096 bytes, a `length` of 5000
// feeds 4096.
EMSCRIPTEN_KEEPALIVE int vorlane_stream_feed(PageStream* stream, std::size_t length) {
  const char* text = reinterpret_cast<const char*>(stream->slice.data());
  return stream->input.push(text, withinSlice(stream, length)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE PageConversion* vorlane_stream_convert(const PageStream* stream,
                                                            const char* name, int raw) {
  ConversionRequest request;
  request.inputName = name;
  request.pushedInput = &stream->input;
  request.form = raw != 0 ? OutputForm::kRaw : OutputForm::kSysex;
  std::ostringstream console;
  // The banner goes in before convert runs, so that the captured text reads in the order of a
  // command-line run.
  writeBanner(console);
  auto* conversion = new PageConversion;
  conversion->status = convert(request, conversion->output, console);
  conversion->console = console.str();
  // Worked out from the request alone, so a failed run has an output name too.
  conversion->outputName = outputNameFor(request.inputName, request.form);
  return conversion;
}

// Each call after a stopped load makes a new finder that has seen nothing, so the file must then
// be fed from its first byte again. The count is a double because that reaches JavaScript as an
// ordinary number, exact for whole values up to 2^53.
EMSCRIPTEN_KEEPALIVE double vorlane_stream_rescan_bytes(PageStream* stream) {
  const HexStop stop = stream->input.stop();
  if (stop.kind == HexStopKind::kNone) return 0;
  stream->finder = std::make_unique<HexFaultFinder>(stop);
  return static_cast<double>(stream->finder->wantedBytes());
}

// Without a finder, which only vorlane_stream_rescan_bytes makes, this answers 0 and feeds
// nothing.
EMSCRIPTEN_KEEPALIVE int vorlane_stream_rescan(PageStream* stream, std::size_t length) {
  const char* text = reinterpret_cast<const char*>(stream->slice.data());
  return stream->finder && stream->finder->feed(text, withinSlice(stream, length)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_stream_refusal(PageStream* stream, const char* name) {
  FirmwareImage image(kImageCapacity);
  const bool loaded = stream->input.loadInto(image);
  const HexFaultFinder unplaced(stream->input.stop());
  // After a failed load the fault comes from the finder that saw the file again, or, if no rescan
  // was begun, from one that knows only the stop. After a good load the empty fault is ignored:
  // hexProblem judges the image instead.
  const LoadFault fault = loaded ? LoadFault{} : (stream->finder ? *stream->finder : unplaced).fault();
  const PlanProblem problem = hexProblem(loaded, fault, image);
  // `name` becomes a std::string for refusalMessage, so it must not be null when there is a
  // problem to word.
  stream->text = problem.defect == PlanDefect::kNone ? "" : refusalMessage(name, problem);
  return stream->text.c_str();
}

EMSCRIPTEN_KEEPALIVE void vorlane_stream_free(PageStream* stream) { delete stream; }

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_file_head_size() { return kSysexJudgedBytes; }

// Only the first byte decides, and the file's name plays no part. With `size` 0 the answer is 1
// and `bytes` is not read.
EMSCRIPTEN_KEEPALIVE int vorlane_file_is_sysex_stream(const std::uint8_t* bytes,
                                                      std::size_t size) {
  return fileKindOf(bytes, size) == FileKind::kSysexStream ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int vorlane_conversion_status(const PageConversion* conversion) {
  return conversion->status;
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_conversion_console(const PageConversion* conversion) {
  return conversion->console.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_conversion_output_name(const PageConversion* conversion) {
  return conversion->outputName.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vorlane_conversion_output(const PageConversion* conversion) {
  return reinterpret_cast<const std::uint8_t*>(conversion->output.bytes().data());
}

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_conversion_output_size(const PageConversion* conversion) {
  return conversion->output.bytes().size();
}

EMSCRIPTEN_KEEPALIVE void vorlane_conversion_free(PageConversion* conversion) { delete conversion; }

EMSCRIPTEN_KEEPALIVE std::uint32_t vorlane_default_gap_ms() { return kDefaultGapMs; }

EMSCRIPTEN_KEEPALIVE std::uint32_t vorlane_max_gap_ms() { return kMaxGapMs; }

// A refused file still gets an object, with `ok` false and the reason in `problem`, so the page
// frees it in either case.
EMSCRIPTEN_KEEPALIVE PagePlan* vorlane_plan(const std::uint8_t* bytes, std::size_t size) {
  auto* page = new PagePlan;
  page->ok = makeTransferPlan(bytes, size, page->plan, page->problem);
  return page;
}

EMSCRIPTEN_KEEPALIVE PagePlan* vorlane_image_plan(const std::uint8_t* bytes, std::size_t size) {
  auto* page = new PagePlan;
  FirmwareImage image(kImageCapacity);
  // This must come before the copy below, which would otherwise run past the image. The address
  // reported is that of the last byte: one byte more than the capacity gives an address equal to
  // the capacity, the first one outside.
  if (size > image.capacity()) {
    page->problem.defect = PlanDefect::kHex;
    page->problem.fault.kind = LoadFaultKind::kTooBig;
    page->problem.fault.address = static_cast<std::uint32_t>(size - 1);
    return page;
  }
  // The run wrote the image from address 0 up to its byte total, and wrote
  // it only for an image that starts at 0.
  std::copy(bytes, bytes + size, image.data.begin());
  image.byteTotal = static_cast<std::uint32_t>(size);
  // With no bytes there is no lowest address, so the value lies one past the last valid one
  // instead of claiming that data starts at 0.
  image.lowestAddress = size > 0 ? 0 : image.capacity();
  page->ok = makeImagePlan(image, page->plan, page->problem);
  return page;
}

EMSCRIPTEN_KEEPALIVE int vorlane_plan_ok(const PagePlan* plan) { return plan->ok ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const char* vorlane_plan_report(PagePlan* plan, const char* name) {
  // The page takes one file at a time: a .syx is never checked against a
  // HEX file beside it, and its report says so as vorlane-send's would.
  const bool stream = plan->plan.kind == FileKind::kSysexStream;
  // A refused plan has its default kind, so `checked` is empty there, and the refusal branch does
  // not use it.
  const std::string checked = stream ? hexBesideLine(HexBesideCheck{}) : "";
  plan->text =
      plan->ok ? planReport(name, plan->plan, nullptr, checked) : refusalMessage(name, plan->problem);
  return plan->text.c_str();
}

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_plan_blocks(const PagePlan* plan) {
  return plan->plan.blockCount;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t vorlane_plan_data_bytes(const PagePlan* plan) {
  return plan->plan.image.byteTotal;
}

// Replaces the plan's stored text, so the page must copy an earlier string, such as the report,
// before calling this.
EMSCRIPTEN_KEEPALIVE const char* vorlane_plan_crc32(PagePlan* plan) {
  plan->text = formatCrc32(plan->plan.crc);
  return plan->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vorlane_plan_stream(const PagePlan* plan) {
  return plan->plan.stream.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_plan_stream_size(const PagePlan* plan) {
  return plan->plan.stream.size();
}

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_plan_message_count(const PagePlan* plan) {
  return plan->plan.messages.size();
}

// The answer 0 is also the true offset of the first message, so it cannot mark the end;
// vorlane_plan_message_count gives the bound.
EMSCRIPTEN_KEEPALIVE std::size_t vorlane_plan_message_offset(const PagePlan* plan,
                                                             std::size_t index) {
  const MessageSpan* message = messageAt(plan, index);
  return message != nullptr ? message->offset : 0;
}

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_plan_message_length(const PagePlan* plan,
                                                             std::size_t index) {
  const MessageSpan* message = messageAt(plan, index);
  return message != nullptr ? message->length : 0;
}

EMSCRIPTEN_KEEPALIVE double vorlane_plan_spacing_ms(const PagePlan* plan, std::size_t index,
                                                    std::uint32_t gapMs) {
  // Message `index` follows message `index` - 1; the first follows none.
  const MessageSpan* previous = index > 0 ? messageAt(plan, index - 1) : nullptr;
  // Two cases end here: index 0, and an index beyond the count. With 18 messages, index 18 still
  // finds the last one, at 17, while index 19 looks for 18 and gets null.
  if (previous == nullptr) return 0;
  const Microseconds spacing = messageSpacing(previous->length, gapMs);
  return static_cast<double>(spacing.count()) / kMicrosPerMilli;
}

// Counts from 0 messages sent, so this is the time for the whole plan, not for what is left of it.
EMSCRIPTEN_KEEPALIVE const char* vorlane_plan_duration(PagePlan* plan, std::uint32_t gapMs) {
  plan->text = formatDuration(timeToFinish(plan->plan, 0, gapMs));
  return plan->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_plan_format_ms(PagePlan* plan, double ms) {
  // Past the range of a duration, or no number at all: no time.
  const bool usable = ms > 0 && ms < kLongestDurationMs;
  // A NaN fails both comparisons and so becomes 0 like a negative time. The upper limit keeps the
  // product well within the range of llround: 2100 ms becomes 2100000 microseconds, and even a
  // year stays near 3.2e13.
  plan->text = formatDuration(Microseconds(usable ? std::llround(ms * kMicrosPerMilli) : 0));
  return plan->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_plan_progress(PagePlan* plan, std::size_t sent,
                                                       std::uint32_t gapMs) {
  plan->text = progressText(plan->plan, sent, gapMs);
  return plan->text.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vorlane_plan_image(const PagePlan* plan) {
  return plan->plan.image.data.data();
}

// Counts whole blocks, so it can exceed vorlane_plan_data_bytes: 300 bytes of HEX data carried in
// two blocks of 256 give 512 here and 300 there.
EMSCRIPTEN_KEEPALIVE std::size_t vorlane_plan_image_size(const PagePlan* plan) {
  return plan->plan.blockCount * kBlockSize;
}

EMSCRIPTEN_KEEPALIVE const char* vorlane_plan_outcome(PagePlan* plan, int end, const char* port,
                                                      std::size_t sent, std::size_t failed,
                                                      const char* detail, double elapsedMs) {
  TransferOutcome outcome;
  // The number is checked before the cast below, so that only values from 0 to kTransferEndCount -
  // 1 become a TransferEnd.
  if (end < 0 || end >= kTransferEndCount) {
    plan->text.clear();  // no such end
    return plan->text.c_str();
  }
  outcome.end = static_cast<TransferEnd>(end);
  outcome.port = port;
  outcome.messagesSent = sent;
  outcome.failedMessage = failed;
  outcome.detail = detail;
  outcome.elapsed = Microseconds(static_cast<Microseconds::rep>(elapsedMs * kMicrosPerMilli));
  plan->text = outcomeText(plan->plan, outcome);
  return plan->text.c_str();
}

EMSCRIPTEN_KEEPALIVE int vorlane_transfer_end_count() { return kTransferEndCount; }

EMSCRIPTEN_KEEPALIVE const char* vorlane_transfer_end_name(int end) {
  return end < 0 || end >= kTransferEndCount ? "" : transferEndName(static_cast<TransferEnd>(end));
}

// This text belongs to no plan, so calls on a plan do not replace it and there is nothing to
// release.
EMSCRIPTEN_KEEPALIVE const char* vorlane_nothing_sent() { return kNothingSent; }

EMSCRIPTEN_KEEPALIVE const char* vorlane_maybe_incomplete() { return kMaybeIncomplete; }

EMSCRIPTEN_KEEPALIVE int vorlane_block_kind_count() { return kBlockKindCount; }

EMSCRIPTEN_KEEPALIVE const char* vorlane_block_kind_name(int kind) {
  return kind < 0 || kind >= kBlockKindCount ? "" : blockKindName(static_cast<BlockKind>(kind));
}

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_flash_block_count() { return kFlashBlockCount; }

EMSCRIPTEN_KEEPALIVE std::size_t vorlane_block_size() { return kBlockSize; }

// `kinds` must have room for vorlane_flash_block_count() bytes, since an entry is written for
// every block of the flash and not just for those the plan sends.
EMSCRIPTEN_KEEPALIVE int vorlane_plan_map(const PagePlan* plan, std::uint8_t* kinds) {
  FlashMap map;
  const FirmwareImage& image = plan->plan.image;
  // A refused plan is turned away before mapFlash runs, and a map that cannot be made also gives
  // 0, in both cases with `kinds` untouched.
  if (!plan->ok || !mapFlash(image.data.data(), image.byteTotal, map)) return 0;
  for (std::size_t block = 0; block < kFlashBlockCount; ++block) {
    // One byte per block, holding the number that vorlane_block_kind_name turns into a name.
    kinds[block] = static_cast<std::uint8_t>(map[block]);
  }
  return 1;
}

// Ends the life of the stream, image and text pointers taken from this plan. A null `plan` is
// accepted, as delete does nothing with it.
EMSCRIPTEN_KEEPALIVE void vorlane_plan_free(PagePlan* plan) { delete plan; }
}
