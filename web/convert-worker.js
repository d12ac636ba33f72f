// The page's conversion worker, run after the core's script and the core
// loader's (core-loader.js) in one Blob: it
// reads one file in slices (File.slice) and runs the converter on what the
// loader made of it. The slices are read by a worker of its own, a few ahead,
// and handed over without a copy: a read needs its thread's event loop, so
// the loader running here would otherwise hold it up. The page's main thread
// never waits on it. The page keeps one such worker between files: reading a
// file grows neither its memory nor the core's. The converter's output comes
// back from the core in memory; no file is made.
//
// Messages in: first {module}, the core's compiled WebAssembly (or null to
// compile its own), then {file (a File or Blob), name, outputs: [false for
// .syx, true for .raw, ...], sysexCheck}. Messages out: {type: 'progress', read, total}
// and {type: 'notice', text} (the reading worker failed: the file is read
// here), then {type: 'done', result} or {type: 'error', name, message}; a
// HEX file's result holds {runs, refusal}: vorlane-send's error line for it
// ('' when it passes), for which a refused file is read a second time up to
// the fault.
// With sysexCheck, a file the core reads as a SysEx stream is not
// converted: the result is {sysex: its first bytes}, all the sender judges.
/* global createCoreFrom, withCoreString */

/** Bytes read from the file at a time. */
const SLICE_BYTES = 4 * 1024 * 1024;
/** Slices asked for ahead of the one the loader takes. */
const SLICES_AHEAD = 2;
/** Least time between two progress messages. */
const PROGRESS_MS = 100;

/**
 * The core, made once the page has sent its compiled WebAssembly (or null);
 * a core that cannot be made fails each job with the reason.
 */
let receiveModule = null;
const corePromise = new Promise((resolve) => {
  receiveModule = resolve;
}).then(createCoreFrom);

/** Runs `vorlane [-r] name` on the streamed file: {status, console, output, outputName}. */
function runConverter(core, stream, name, raw) {
  const conversion = withCoreString(core, name,
    (namePointer) => core._vorlane_stream_convert(stream, namePointer, raw ? 1 : 0));
  const status = core._vorlane_conversion_status(conversion);
  const console = core.UTF8ToString(core._vorlane_conversion_console(conversion));
  const outputName = core.UTF8ToString(core._vorlane_conversion_output_name(conversion));
  const outputStart = core._vorlane_conversion_output(conversion);
  const output = status === 0
    ? core.HEAPU8.slice(outputStart, outputStart + core._vorlane_conversion_output_size(conversion))
    : null;
  core._vorlane_conversion_free(conversion);
  return { status, console, output, outputName };
}

/**
 * The reading worker: given the file once, answers each {start, end, buffer}
 * with that slice of the file read into `buffer` (handed over and back, so
 * that the same few buffers serve the whole file): {start, buffer, length}.
 */
const READER_SOURCE = `let file = null;

async function readInto(blob, buffer) {
  let reader = null;
  try {
    reader = blob.stream().getReader({ mode: 'byob' });
  } catch {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    new Uint8Array(buffer).set(bytes);
    return { buffer, length: bytes.length };
  }
  let length = 0;
  while (length < buffer.byteLength) {
    const { done, value } = await reader.read(new Uint8Array(buffer, length));
    if (value) buffer = value.buffer;
    if (done) break;
    length += value.byteLength;
  }
  reader.releaseLock();
  return { buffer, length };
}

onmessage = async ({ data }) => {
  if (data.file) {
    file = data.file;
    return;
  }
  try {
    const { buffer, length } = await readInto(file.slice(data.start, data.end), data.buffer);
    postMessage({ start: data.start, buffer, length }, [buffer]);
  } catch (error) {
    postMessage({ start: data.start, name: error.name, message: error.message });
  }
};`;

/** The error a read failed with, as the browser named it. */
function readError(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}

/** Reads the slice of `file` from `start` to `end` in this thread: {buffer, length}. */
async function readHere(file, start, end) {
  const buffer = await file.slice(start, end).arrayBuffer();
  return { buffer, length: buffer.byteLength };
}

/** What the page tells when the reading worker fails: the file is read all the same. */
function readerFailureText(event) {
  const why = event?.message ? ` (${event.message})` : '';
  return `The page’s reading worker failed to start${why}, so the file is read without it, `
    + 'which takes a little longer.';
}

/**
 * Reads slices of `file`: `read(start, end, buffer)` resolves to {buffer,
 * length}, the slice in `buffer` or in another one. In a worker of its own
 * where the browser can start one from here, else here; a reading worker
 * that fails (to load, or later) hands its reads, and every later one, to
 * this thread, and the page is told.
 */
function sliceReader(file) {
  let reader = null;
  try {
    // A file of one slice has nothing to overlap: it is read here at once.
    if (file.size > SLICE_BYTES) {
      reader = new Worker(URL.createObjectURL(new Blob([READER_SOURCE], { type: 'text/javascript' })));
    }
  } catch {
    reader = null;
  }
  if (!reader) {
    return { read: (start, end) => readHere(file, start, end), close() {} };
  }
  const waiting = new Map();
  reader.onmessage = ({ data }) => {
    const { resolve, reject } = waiting.get(data.start);
    waiting.delete(data.start);
    if (data.buffer) resolve({ buffer: data.buffer, length: data.length });
    else reject(readError(data.name, data.message));
  };
  reader.onerror = (event) => {
    event.preventDefault();
    reader.terminate();
    reader = null;
    postMessage({ type: 'notice', text: readerFailureText(event) });
    for (const [start, { end, resolve, reject }] of waiting) {
      readHere(file, start, end).then(resolve, reject);
    }
    waiting.clear();
  };
  reader.postMessage({ file });
  return {
    read(start, end, buffer) {
      if (!reader) return readHere(file, start, end);
      return new Promise((resolve, reject) => {
        waiting.set(start, { end, resolve, reject });
        reader.postMessage({ start, end, buffer }, [buffer]);
      });
    },
    close() {
      reader?.terminate();
    },
  };
}

/** Feeds the whole file, or up to where the loader stops, to `stream`. */
async function feedFile(core, stream, file) {
  const total = file.size;
  // An empty file is read all the same: a file gone since it was chosen
  // shows as empty, and only a read tells it from an empty one.
  if (total === 0) await file.arrayBuffer();
  const reader = sliceReader(file);
  // The same few buffers go to the reader and back: memory does not grow
  // with the file.
  const free = Array.from({ length: SLICES_AHEAD + 1 }, () => new ArrayBuffer(SLICE_BYTES));
  const pending = [];
  let asked = 0;
  const askNext = () => {
    if (asked >= total || free.length === 0) return;
    const start = asked;
    asked = Math.min(total, start + SLICE_BYTES);
    const expected = asked - start;
    // A file that changed or went away since it was chosen can read short.
    const read = reader.read(start, asked, free.pop()).then((slice) => {
      if (slice.length !== expected) {
        throw readError('NotReadableError', 'The file changed or went away after it was chosen.');
      }
      return slice;
    });
    read.catch(() => {}); // a read the loader no longer waits for fails unseen
    pending.push(read);
  };
  const slice = core._vorlane_stream_slice(stream);
  let read = 0;
  let reportedAt = performance.now();
  try {
    for (let ahead = 0; ahead <= SLICES_AHEAD; ahead += 1) askNext();
    while (pending.length > 0) {
      const { buffer, length } = await pending.shift();
      core.HEAPU8.set(new Uint8Array(buffer, 0, length), slice);
      if (buffer.byteLength === SLICE_BYTES) free.push(buffer);
      askNext();
      read += length;
      // The loader has failed or read the end-of-file record: the command
      // line stops reading there too.
      if (!core._vorlane_stream_feed(stream, length)) break;
      if (performance.now() - reportedAt >= PROGRESS_MS) {
        reportedAt = performance.now();
        postMessage({ type: 'progress', read, total });
      }
    }
  } finally {
    reader.close();
  }
}

/**
 * Reads the file again from its start, as far as the core asks, when the
 * loader refused it: the core then tells the line and cause. Returns
 * vorlane-send's error line for the HEX file, or '' when it passes.
 */
async function refusalOf(core, stream, file, name) {
  const wanted = Math.min(file.size, core._vorlane_stream_rescan_bytes(stream));
  const slice = core._vorlane_stream_slice(stream);
  for (let start = 0; start < wanted; start += SLICE_BYTES) {
    const end = Math.min(wanted, start + SLICE_BYTES);
    const { buffer, length } = await readHere(file, start, end);
    core.HEAPU8.set(new Uint8Array(buffer, 0, length), slice);
    if (!core._vorlane_stream_rescan(stream, length)) break;
  }
  return withCoreString(core, name,
    (namePointer) => core.UTF8ToString(core._vorlane_stream_refusal(stream, namePointer)));
}

async function convertFile(core, { file, name, outputs, sysexCheck }) {
  if (sysexCheck && file.size > 0) {
    const head = new Uint8Array(await file.slice(0, core._vorlane_file_head_size()).arrayBuffer());
    const pointer = core._malloc(head.length);
    core.HEAPU8.set(head, pointer);
    const sysex = core._vorlane_file_is_sysex_stream(pointer, head.length) === 1;
    core._free(pointer);
    if (sysex) return { sysex: head };
  }
  const stream = core._vorlane_stream_begin(SLICE_BYTES);
  try {
    await feedFile(core, stream, file);
    const runs = outputs.map((raw) => runConverter(core, stream, name, raw));
    return { runs, refusal: await refusalOf(core, stream, file, name) };
  } finally {
    core._vorlane_stream_free(stream);
  }
}

onmessage = async ({ data }) => {
  if ('module' in data) {
    receiveModule(data.module);
    return;
  }
  try {
    const result = await convertFile(await corePromise, data);
    const buffers = [result.sysex, ...(result.runs ?? []).map((run) => run.output)]
      .filter(Boolean).map((bytes) => bytes.buffer);
    postMessage({ type: 'done', result }, buffers);
  } catch (error) {
    postMessage({ type: 'error', name: error?.name ?? 'Error', message: error?.message ?? String(error) });
  }
};
