// The converter's core, compiled to WebAssembly, as the page and scripts use
// it: the command line's whole run on a file streamed through a worker, and
// the sender's plan for a file with its figures, pacing and flash map.
//
// The core's script is inline in the page (id "vorlane-core") and defines
// createVorlaneCore, and the core loader's (id "core-loader") createCoreFrom;
// the worker is made from those scripts and the worker's own (id
// "convert-worker") as a Blob, which works from disk too. The names of the
// flash map's block kinds and of a transfer's ends, and the sentences a
// transfer's end is told with, are the core's.
/* global withCoreString */

let corePromise = null;
let modulePromise = null;

/**
 * The core's WebAssembly, compiled once from the inline core script (which
 * carries it in base64) and handed to every worker: a worker then starts in
 * a moment and runs code the browser has already optimised. Null when the
 * script carries none; each core then compiles its own.
 */
function compiledCore() {
  modulePromise ??= (async () => {
    const script = document.getElementById('vorlane-core').textContent;
    const base64 = /data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/.exec(script)?.[1];
    if (!base64) return null;
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
    return WebAssembly.compile(bytes);
  })().catch(() => null);
  return modulePromise;
}

/**
 * The core module in the page itself, loaded once: plans, pacing and texts.
 * Rejects when the core cannot be made.
 */
export function loadCore() {
  corePromise ??= compiledCore().then(globalThis.createCoreFrom).then((core) => {
    factsOf(core);
    return core;
  });
  return corePromise;
}

/** A script of the page as a Blob URL for a worker: the inline scripts' texts in order. */
export function workerUrl(...ids) {
  const texts = ids.map((id) => `${document.getElementById(id).textContent}\n`);
  return URL.createObjectURL(new Blob(texts, { type: 'text/javascript' }));
}

let converterUrl = null;
let idleWorker = null;

/** A new conversion worker, given the compiled core as its first message. */
function startWorker() {
  converterUrl ??= workerUrl('vorlane-core', 'core-loader', 'convert-worker');
  const worker = new Worker(converterUrl);
  compiledCore().then((module) => worker.postMessage({ module }));
  return worker;
}

/** The idle conversion worker, or a new one while it is busy. */
function takeWorker() {
  const worker = idleWorker ?? startWorker();
  idleWorker = null;
  return worker;
}

/**
 * Keeps `worker` for the next file, its core ready: reading a file grows
 * neither its memory nor the core's, whatever the file's size. A second
 * worker, started while the first was busy, is ended.
 */
function returnWorker(worker) {
  if (idleWorker) worker.terminate();
  else idleWorker = worker;
}

/** Starts a worker for the first file, so that it has its core ready. */
export function prepareWorker() {
  idleWorker ??= startWorker();
}

/** Why a conversion gave no result: the file could not be read, or Cancel. */
export class ReadFailure extends Error {
  constructor(name, message) {
    super(message);
    this.name = name;
  }
}

/**
 * Runs one job in a conversion worker. `onProgress(read, total)` follows the
 * reading, `onNotice(text)` hears what the worker tells about it; `cancelled` (an AbortSignal) ends the worker at once and rejects
 * with an AbortError. A worker that failed is ended, never used again.
 */
function runInWorker(job, { onProgress = () => {}, onNotice = () => {}, cancelled } = {}) {
  return new Promise((resolve, reject) => {
    const worker = takeWorker();
    const end = (usable) => {
      cancelled?.removeEventListener('abort', abort);
      worker.onmessage = null;
      worker.onerror = null;
      if (usable) returnWorker(worker);
      else worker.terminate();
    };
    const abort = () => {
      end(false);
      reject(new ReadFailure('AbortError', 'Cancelled'));
    };
    if (cancelled?.aborted) {
      abort();
      return;
    }
    cancelled?.addEventListener('abort', abort);
    worker.onmessage = ({ data }) => {
      if (data.type === 'progress') {
        onProgress(data.read, data.total);
        return;
      }
      if (data.type === 'notice') {
        onNotice(data.text);
        return;
      }
      end(data.type === 'done');
      if (data.type === 'done') resolve(data.result);
      else reject(new ReadFailure(data.name, data.message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      end(false);
      reject(new ReadFailure('Error', event.message || 'The conversion worker failed.'));
    };
    worker.postMessage(job);
  });
}

/**
 * Runs the converter as `vorlane [-r] name` runs in a folder holding only
 * the file `name` with the content `bytes`. Resolves to the exit status, the
 * console text (LF line ends) and the bytes of the file it wrote, or null.
 */
export async function convert(name, bytes, raw = false) {
  const input = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const { runs } = await runInWorker({ file: new Blob([input]), name, outputs: [raw] });
  return runs[0];
}

/** The sender's gap default and limit, in ms, from the core. */
export async function gapLimits() {
  const core = await loadCore();
  return { defaultMs: core._vorlane_default_gap_ms(), maxMs: core._vorlane_max_gap_ms() };
}

/** The names the core gives the values 0 to `count` - 1 of one of its enums, `name` their export. */
function coreNames(core, count, name) {
  return Array.from({ length: count }, (_, value) => core.UTF8ToString(name(value)));
}

let coreFacts = null;

/**
 * The core's names for a transfer's ends and for the flash map's block
 * kinds, as constants the page compares against and keys its texts on:
 * `transferEnd().SENT` is the core's name of a whole transfer,
 * `blockKind().DATA` of a block that holds data. Known once the core has
 * loaded (loadCore()); a constant the core no longer gives throws, naming
 * it, rather than let a comparison fail unseen.
 */
const coreConstants = { transferEnd: null, blockKind: null };

/** The core's transfer ends as constants (see coreConstants). */
export function transferEnd() {
  if (!coreConstants.transferEnd) throw new Error('the page\'s core has not loaded');
  return coreConstants.transferEnd;
}

/** The core's block kinds as constants (see coreConstants). */
export function blockKind() {
  if (!coreConstants.blockKind) throw new Error('the page\'s core has not loaded');
  return coreConstants.blockKind;
}

/**
 * `names` as constants, each under its name in capitals; reading one that
 * is not among them throws, saying what it is (`what`).
 */
function constantsOf(what, names) {
  const constants = Object.freeze(Object.fromEntries(names.map((name) => [name.toUpperCase(), name])));
  return new Proxy(constants, {
    get(target, key) {
      if (typeof key === 'string' && !Object.hasOwn(target, key)) {
        throw new Error(`the page's core gives no ${what} named ${key}`);
      }
      return target[key];
    },
  });
}

/**
 * What the page takes from the core once: the names of the flash map's
 * block kinds and of a transfer's ends, in the order of the core's
 * BlockKind and TransferEnd, and the sentences that end a transfer's
 * answer (without their line ends).
 */
function factsOf(core) {
  coreFacts ??= {
    blockKinds: coreNames(core, core._vorlane_block_kind_count(), core._vorlane_block_kind_name),
    transferEnds: coreNames(core, core._vorlane_transfer_end_count(), core._vorlane_transfer_end_name),
    nothingSent: core.UTF8ToString(core._vorlane_nothing_sent()).trimEnd(),
    maybeIncomplete: core.UTF8ToString(core._vorlane_maybe_incomplete()).trimEnd(),
  };
  coreConstants.transferEnd ??= constantsOf('transfer end', coreFacts.transferEnds);
  coreConstants.blockKind ??= constantsOf('block kind', coreFacts.blockKinds);
  return coreFacts;
}

/**
 * The core's sentences that end what the page says after a transfer:
 * {nothingSent, maybeIncomplete}, for an answer in which no message went
 * out, and for one in which some may have, how many not being known.
 */
export async function transferSentences() {
  const { nothingSent, maybeIncomplete } = factsOf(await loadCore());
  return { nothingSent, maybeIncomplete };
}

/** The `size` bytes at `start` in the core's memory, copied out. */
function coreBytes(core, start, size) {
  return core.HEAPU8.slice(start, start + size);
}

/** The plan's messages: views into `stream`, its copy of the plan's SysEx stream. */
function messagesOf(core, handle, stream) {
  const count = core._vorlane_plan_message_count(handle);
  return Array.from({ length: count }, (_, index) => {
    const offset = core._vorlane_plan_message_offset(handle, index);
    return stream.subarray(offset, offset + core._vorlane_plan_message_length(handle, index));
  });
}

/** The name of the kind of each of the flash's blocks, as the plan maps them. */
function flashMapOf(core, handle) {
  const blocks = core._vorlane_flash_block_count();
  const kinds = core._malloc(blocks);
  core._vorlane_plan_map(handle, kinds);
  const { blockKinds } = factsOf(core);
  const map = Array.from(core.HEAPU8.subarray(kinds, kinds + blocks), (kind) => blockKinds[kind]);
  core._free(kinds);
  return map;
}

/**
 * The sentence vorlane-send prints when the transfer of the plan `handle`
 * ends: `end` one of the core's transfer ends (transferEnd()), on the port
 * named `port` after `sent` whole messages; for a message that did not go
 * through, `failed` its number (from 1) and `detail` the port's words; for
 * transferEnd().SENT, `elapsedMs` its time. Without its
 * line end.
 */
function outcomeSentence(core, handle, { end, port, sent, failed = 0, detail = '', elapsedMs = 0 }) {
  const endNumber = factsOf(core).transferEnds.indexOf(end);
  const sentence = withCoreString(core, port, (portName) => withCoreString(core, detail,
    (portDetail) => core.UTF8ToString(core._vorlane_plan_outcome(
      handle, endNumber, portName, sent, failed, portDetail, elapsedMs,
    ))));
  return sentence.trimEnd();
}

/**
 * Copies the sender's plan `handle` out of the core with its messages, map
 * and image; the pacing, time, progress and outcome texts are asked of the
 * core, which keeps the plan until `release()`.
 */
function planFromCore(core, handle) {
  const text = (pointer) => core.UTF8ToString(pointer);
  const plan = {
    ok: core._vorlane_plan_ok(handle) === 1,
    release: () => core._vorlane_plan_free(handle),
    /** The sender's report for the file named `name`, or its refusal: the core's text. */
    report: (name) => withCoreString(core, name, (fileName) => text(core._vorlane_plan_report(handle, fileName))),
    blockSize: core._vorlane_block_size(),
  };
  if (!plan.ok) return plan;
  plan.blocks = core._vorlane_plan_blocks(handle);
  plan.dataBytes = core._vorlane_plan_data_bytes(handle) >>> 0;
  plan.crc32 = text(core._vorlane_plan_crc32(handle));
  plan.stream = coreBytes(core, core._vorlane_plan_stream(handle), core._vorlane_plan_stream_size(handle));
  plan.messages = messagesOf(core, handle, plan.stream);
  plan.image = coreBytes(core, core._vorlane_plan_image(handle), core._vorlane_plan_image_size(handle));
  plan.map = flashMapOf(core, handle);
  /** Least ms from message i - 1 to message i, for each i (0 for the first). */
  plan.spacingMs = (gap) => Float64Array.from(plan.messages, (_, index) => (
    index === 0 ? 0 : core._vorlane_plan_spacing_ms(handle, index, gap)));
  /** Ms message `index` takes on a MIDI cable. */
  plan.cableMs = (index) => core._vorlane_plan_spacing_ms(handle, index + 1, 0);
  plan.duration = (gap) => text(core._vorlane_plan_duration(handle, gap));
  /** `ms` milliseconds as the sender words a duration: "2.1 s", "4 min 41 s". */
  plan.formatMs = (ms) => text(core._vorlane_plan_format_ms(handle, ms));
  /** The sender's progress line without its bar: "block 8 of 16, 50%, 2.1 s left". */
  plan.progress = (sent, gap) => text(core._vorlane_plan_progress(handle, sent, gap));
  /** How the transfer ended, in vorlane-send's words: see outcomeSentence. */
  plan.outcome = (ending) => outcomeSentence(core, handle, ending);
  return plan;
}

/** Copies `bytes` into the core and makes a plan of them with `make` (an export). */
async function planOf(make, bytes) {
  const core = await loadCore();
  const input = core._malloc(Math.max(bytes.length, 1));
  core.HEAPU8.set(bytes, input);
  const handle = make(core)(input, bytes.length);
  core._free(input);
  return planFromCore(core, handle);
}

/**
 * The sender's plan for a file of `bytes`: checked as vorlane-send checks
 * it (a SysEx stream when it starts as one, Intel HEX otherwise). The caller
 * releases it.
 */
export function makePlan(bytes) {
  return planOf((core) => core._vorlane_plan, bytes);
}

/**
 * The sender's plan for the image a converter run loaded from a HEX file,
 * given as the bytes the run wrote with -r: the plan vorlane-send makes for
 * that file. The caller releases it.
 */
export function makeImagePlan(rawImage) {
  return planOf((core) => core._vorlane_image_plan, rawImage);
}

/** What the page shows for a SysEx stream: vorlane-send's report or refusal. */
function inspectSysex(name, plan) {
  const console = plan.report(name);
  return {
    accepted: plan.ok,
    plan,
    console,
    refusal: plan.ok ? '' : console,
    downloads: plan.ok ? [{
      name: `${name}.raw`,
      bytes: plan.image,
      what: 'raw image the stream carries, whole blocks from address 0',
    }] : [],
    downloadNote: 'A .syx file is sent as it is, so the page offers only the image it '
      + 'carries, named as the command line names a .raw: the file name with .raw appended. '
      + `It holds whole ${plan.blockSize}-byte blocks; the end of the last block is erased flash (0xFF).`,
  };
}

/**
 * Everything the page shows for `file` (a File or Blob named `name`), read
 * in a worker. A HEX file is streamed once through the loader and the
 * converter runs on it twice (its console text, the .syx and the .raw); the
 * sender's plan is made from the image the run loaded. A file starting as a
 * SysEx stream gets the sender's stream check. The caller releases the plan.
 * A refused file's `refusal` is vorlane-send's refusal of it: its error
 * line, with the line and cause the core found in a HEX file, and any lines
 * after it that say what to do.
 * `onNotice(text)` hears what the page should tell about the reading itself.
 * Rejects with a ReadFailure when the file cannot be read or on Cancel.
 */
export async function inspectFile(file, name, { onProgress, onNotice, cancelled } = {}) {
  const result = await runInWorker(
    { file, name, outputs: [false, true], sysexCheck: true },
    { onProgress, onNotice, cancelled },
  );
  if (result.sysex) return inspectSysex(name, await makePlan(result.sysex));
  const [syx, raw] = result.runs;
  const converted = syx.status === 0 && raw.status === 0;
  const plan = converted ? await makeImagePlan(raw.output) : { ok: false, release() {} };
  const accepted = converted && plan.ok;
  return {
    accepted,
    plan,
    console: syx.console,
    refusal: accepted ? '' : result.refusal,
    downloads: accepted ? [
      { name: syx.outputName, bytes: syx.output, what: 'SysEx stream for the bootloader' },
      { name: raw.outputName, bytes: raw.output, what: 'raw image from address 0' },
    ] : [],
    downloadNote: 'Named as the command line names them.',
  };
}
