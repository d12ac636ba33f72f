// The page's conversion worker, run after the core's script in one Blob: it
// reads one file in slices (File.slice), reading the next slice while the
// loader takes the current one, and runs the converter on what the loader
// made of it. The page's main thread never waits on it, and the page ends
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

/** Feeds the whole file, or up to where the loader stops, to `stream`. */
async function feedFile(core, stream, file) {
  const total = file.size;
  const readSlice = (start) => file.slice(start, Math.min(total, start + SLICE_BYTES)).arrayBuffer();
  const slice = core._vorlane_stream_slice(stream);
  let read = 0;
  let next = total > 0 ? readSlice(0) : null;
  let reportedAt = performance.now();
  while (next) {
    const bytes = new Uint8Array(await next);
    read += bytes.length;
    // The browser reads the next slice while the loader takes this one.
    next = read < total ? readSlice(read) : null;
    core.HEAPU8.set(bytes, slice);
    if (!core._vorlane_stream_feed(stream, bytes.length)) {
      // The loader has failed or read the end-of-file record: the command
      // line stops reading there too. The read under way is dropped.
      next?.catch(() => {});
      break;
    }
    if (performance.now() - reportedAt >= PROGRESS_MS) {
      reportedAt = performance.now();
      postMessage({ type: 'progress', read, total });
    }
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
