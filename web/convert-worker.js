// The page's conversion worker, run after the core's script in one Blob: it
// reads one file in slices (File.slice) and runs the converter on what the
// loader made of it. The slices are read by a worker of its own, a few ahead,
// and handed over without a copy: a read needs its thread's event loop, so
// the loader running here would otherwise hold it up. The page's main thread never waits on it, and the page ends
// the worker after each file, which gives all its memory back.
//
// Message in: {file (a File or Blob), name, outputs: [false for .syx, true
// for .raw, ...], sysexCheck}. Messages out: {type: 'progress', read, total},
// then {type: 'done', result} or {type: 'error', name, message}.
// With sysexCheck, a file whose first byte is 0xF0 is not converted: the
// result is {sysex: its first bytes}, as many as a whole stream can have
// plus one, for the sender's check.
/* global createVorlaneCore */

/** Bytes read from the file at a time. */
const SLICE_BYTES = 4 * 1024 * 1024;
/** Slices asked for ahead of the one the loader takes. */
const SLICES_AHEAD = 2;
/** Least time between two progress messages. */
const PROGRESS_MS = 100;
const SYSEX_START = 0xf0;

const corePromise = createVorlaneCore();

/** Puts an empty file under `name` in `folder`, with its folders; false if no file can have the name. */
function placeInput(fs, folder, name) {
  try {
    const slash = name.lastIndexOf('/');
    // mkdirTree takes every path as absolute.
    if (slash > 0) fs.mkdirTree(name.startsWith('/') ? name.slice(0, slash) : `${folder}/${name.slice(0, slash)}`);
    fs.writeFile(name, new Uint8Array(0));
    return true;
  } catch {
    return false;
  }
}

/** Runs `vorlane [-r] name` on the streamed file: {status, console, output, outputName}. */
function runConverter(core, stream, name, raw, folder) {
  const fs = core.FS;
  const size = core.lengthBytesUTF8(name) + 1;
  const path = core._malloc(size);
  core.stringToUTF8(name, path, size);
  const conversion = core._vorlane_stream_convert(stream, path, raw ? 1 : 0);
  core._free(path);
  const status = core._vorlane_conversion_status(conversion);
  const console = core.UTF8ToString(core._vorlane_conversion_console(conversion));
  const outputName = core.UTF8ToString(core._vorlane_conversion_output_path(conversion));
  core._vorlane_conversion_free(conversion);
  const outputPath = outputName.startsWith('/') ? outputName : `${folder}/${outputName}`;
  const output = status === 0 && fs.analyzePath(outputPath).exists ? fs.readFile(outputPath) : null;
  return { status, console, output, outputName };
}

/** The reading worker: answers {start, end} with that slice of the file it was given. */
const READER_SOURCE = `let file = null;
onmessage = async ({ data }) => {
  if (data.file) {
    file = data.file;
    return;
  }
  try {
    const buffer = await file.slice(data.start, data.end).arrayBuffer();
    postMessage({ start: data.start, buffer }, [buffer]);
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

/**
 * Reads slices of `file`: `read(start, end)` resolves to an ArrayBuffer. In
 * a worker of its own where the browser can start one from here, else here.
 */
function sliceReader(file) {
  let reader = null;
  try {
    reader = new Worker(URL.createObjectURL(new Blob([READER_SOURCE], { type: 'text/javascript' })));
  } catch {
    return { read: (start, end) => file.slice(start, end).arrayBuffer(), close() {} };
  }
  const waiting = new Map();
  reader.onmessage = ({ data }) => {
    const { resolve, reject } = waiting.get(data.start);
    waiting.delete(data.start);
    if (data.buffer) resolve(data.buffer);
    else reject(readError(data.name, data.message));
  };
  reader.postMessage({ file });
  return {
    read(start, end) {
      return new Promise((resolve, reject) => {
        waiting.set(start, { resolve, reject });
        reader.postMessage({ start, end });
      });
    },
    close() {
      reader.terminate();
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
  const pending = [];
  let asked = 0;
  const askNext = () => {
    if (asked >= total) return;
    const start = asked;
    asked = Math.min(total, start + SLICE_BYTES);
    const length = asked - start;
    // A file that changed or went away since it was chosen can read short.
    const read = reader.read(start, asked).then((buffer) => {
      if (buffer.byteLength !== length) {
        throw readError('NotReadableError', 'The file changed or went away after it was chosen.');
      }
      return buffer;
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
      const bytes = new Uint8Array(await pending.shift());
      askNext();
      read += bytes.length;
      core.HEAPU8.set(bytes, slice);
      // The loader has failed or read the end-of-file record: the command
      // line stops reading there too.
      if (!core._vorlane_stream_feed(stream, bytes.length)) break;
      if (performance.now() - reportedAt >= PROGRESS_MS) {
        reportedAt = performance.now();
        postMessage({ type: 'progress', read, total });
      }
    }
  } finally {
    reader.close();
  }
}

async function convertFile(core, { file, name, outputs, sysexCheck }) {
  if (sysexCheck && file.size > 0) {
    const [first] = new Uint8Array(await file.slice(0, 1).arrayBuffer());
    if (first === SYSEX_START) {
      const limit = core._vorlane_max_sysex_stream_size() + 1;
      return { sysex: new Uint8Array(await file.slice(0, limit).arrayBuffer()) };
    }
  }
  const stream = core._vorlane_stream_begin(SLICE_BYTES);
  try {
    await feedFile(core, stream, file);
    const fs = core.FS;
    const folder = '/run';
    fs.mkdir(folder);
    fs.chdir(folder);
    // Under a name no file can have nothing is put, and the runs say, as the
    // command line does, that the file cannot be read.
    placeInput(fs, folder, name);
    return { runs: outputs.map((raw) => runConverter(core, stream, name, raw, folder)) };
  } finally {
    core._vorlane_stream_free(stream);
  }
}

onmessage = async ({ data }) => {
  try {
    const result = await convertFile(await corePromise, data);
    const buffers = [result.sysex, ...(result.runs ?? []).map((run) => run.output)]
      .filter(Boolean).map((bytes) => bytes.buffer);
    postMessage({ type: 'done', result }, buffers);
  } catch (error) {
    postMessage({ type: 'error', name: error?.name ?? 'Error', message: error?.message ?? String(error) });
  }
};
