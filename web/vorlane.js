// The converter's core, compiled to WebAssembly, as the page and scripts use
// it: the command line's whole run on an in-memory file system, and the
// sender's plan for a file with its figures, pacing and flash map.
import createVorlaneCore from './vorlane-core.js';

/** The core's map entries, in the order of its BlockKind. */
export const BLOCK_KINDS = ['data', 'erased', 'past', 'bootloader'];

let corePromise = null;

/** The core module, loaded once. */
export function loadCore() {
  if (!corePromise) corePromise = createVorlaneCore();
  return corePromise;
}

/** Copies `text` into the core's memory as UTF-8; the caller frees it. */
function allocString(core, text) {
  const size = core.lengthBytesUTF8(text) + 1;
  const pointer = core._malloc(size);
  core.stringToUTF8(text, pointer, size);
  return pointer;
}

/** Copies `bytes` into the core's memory; the caller frees it. */
function allocBytes(core, bytes) {
  const pointer = core._malloc(Math.max(bytes.length, 1));
  core.HEAPU8.set(bytes, pointer);
  return pointer;
}

/** Removes `path` and, for a folder, everything in it. */
function removeTree(fs, path) {
  const found = fs.analyzePath(path);
  if (!found.exists) return;
  if (fs.isDir(fs.stat(path).mode)) {
    for (const entry of fs.readdir(path)) {
      if (entry !== '.' && entry !== '..') removeTree(fs, `${path}/${entry}`);
    }
    fs.rmdir(path);
  } else {
    fs.unlink(path);
  }
}

let runCount = 0;

/**
 * Runs the converter as `vorlane [-r] name` runs in a folder holding only
 * the file `name` with the content `bytes`. Resolves to the exit status, the
 * console text (LF line ends) and the bytes of the file it wrote, or null.
 */
export async function convert(name, bytes, raw = false) {
  const core = await loadCore();
  const fs = core.FS;
  const input = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const home = fs.cwd();
  const folder = `/run-${++runCount}`;
  fs.mkdir(folder);
  fs.chdir(folder);
  try {
    try {
      // mkdirTree takes every path as absolute.
      const slash = name.lastIndexOf('/');
      if (slash > 0) fs.mkdirTree(name.startsWith('/') ? name.slice(0, slash) : `${folder}/${name.slice(0, slash)}`);
      fs.writeFile(name, input);
    } catch {
      // A name no file can have (empty, a folder's): the run reports it.
    }
    const path = allocString(core, name);
    const conversion = core._vorlane_convert(path, raw ? 1 : 0);
    core._free(path);
    const status = core._vorlane_conversion_status(conversion);
    const console = core.UTF8ToString(core._vorlane_conversion_console(conversion));
    const outputPath = core.UTF8ToString(core._vorlane_conversion_output_path(conversion));
    core._vorlane_conversion_free(conversion);
    let output = null;
    if (status === 0 && fs.analyzePath(outputPath).exists) {
      output = fs.readFile(outputPath);
    }
    return { status, console, output, outputName: outputPath };
  } finally {
    fs.chdir(home);
    for (const path of [name, `${name}.syx`, `${name}.raw`]) {
      if (path.startsWith('/')) {
        try {
          removeTree(fs, path);
        } catch {
          // Nothing was written there.
        }
      }
    }
    removeTree(fs, folder);
  }
}

/** The sender's gap default and limit, in ms, from the core. */
export async function gapLimits() {
  const core = await loadCore();
  return { defaultMs: core._vorlane_default_gap_ms(), maxMs: core._vorlane_max_gap_ms() };
}

/**
 * The sender's plan for a file: checked as vorlane-send checks it (a SysEx
 * stream when the first byte is 0xF0, Intel HEX otherwise), copied out of
 * the core with its messages, map and image; the pacing, time and progress
 * texts are asked of the core, which keeps the plan until `release()`.
 */
export async function makePlan(bytes) {
  const core = await loadCore();
  const input = allocBytes(core, bytes);
  const handle = core._vorlane_plan(input, bytes.length);
  core._free(input);
  const text = (pointer) => core.UTF8ToString(pointer);
  const plan = {
    ok: core._vorlane_plan_ok(handle) === 1,
    isSysex: core._vorlane_plan_is_sysex(handle) === 1,
    refusal: text(core._vorlane_plan_refusal(handle)),
    release: () => core._vorlane_plan_free(handle),
  };
  if (!plan.ok) return plan;
  plan.blocks = core._vorlane_plan_blocks(handle);
  plan.dataBytes = core._vorlane_plan_data_bytes(handle) >>> 0;
  plan.crc32 = text(core._vorlane_plan_crc32(handle));
  const streamStart = core._vorlane_plan_stream(handle);
  plan.stream = core.HEAPU8.slice(streamStart, streamStart + core._vorlane_plan_stream_size(handle));
  plan.messages = [];
  const count = core._vorlane_plan_message_count(handle);
  for (let index = 0; index < count; index += 1) {
    const offset = core._vorlane_plan_message_offset(handle, index);
    plan.messages.push(plan.stream.subarray(offset, offset + core._vorlane_plan_message_length(handle, index)));
  }
  const imageStart = core._vorlane_plan_image(handle);
  plan.image = core.HEAPU8.slice(imageStart, imageStart + core._vorlane_plan_image_size(handle));
  const blocks = core._vorlane_flash_block_count();
  const kinds = core._malloc(blocks);
  core._vorlane_plan_map(handle, kinds);
  plan.map = Array.from(core.HEAPU8.subarray(kinds, kinds + blocks), (kind) => BLOCK_KINDS[kind]);
  core._free(kinds);
  /** Least ms from message i - 1 to message i, for each i (0 for the first). */
  plan.spacingMs = (gap) => Float64Array.from(plan.messages, (_, index) => (
    index === 0 ? 0 : core._vorlane_plan_spacing_ms(handle, index, gap)));
  plan.duration = (gap) => text(core._vorlane_plan_duration(handle, gap));
  plan.progress = (sent, gap) => text(core._vorlane_plan_progress(handle, sent, gap));
  return plan;
}

/**
 * Everything the page shows for a file. A HEX file runs the converter twice
 * (its console text, the .syx and the .raw); a .syx file gets the sender's
 * stream check. An accepted file also gets the sender's plan: figures,
 * messages, pacing and the flash map. The caller releases the plan.
 */
export async function inspectFile(name, bytes) {
  const plan = await makePlan(bytes);
  if (plan.isSysex) {
    return {
      accepted: plan.ok,
      plan,
      // In vorlane-send's words: its report, or its refusal.
      console: plan.ok
        ? `File:      ${name} (SysEx stream)\n`
          + `Blocks:    ${plan.blocks}, ${plan.dataBytes} bytes of data\n`
          + `CRC-32:    ${plan.crc32}\n`
        : `Error: cannot send "${name}": ${plan.refusal}.\n`,
      downloads: plan.ok ? [{
        name: `${name}.raw`,
        bytes: plan.image,
        what: 'raw image the stream carries, whole blocks from address 0',
      }] : [],
      downloadNote: 'A .syx file is sent as it is, so the page offers only the image it '
        + 'carries, named as the command line names a .raw: the file name with .raw appended. '
        + 'It holds whole 256-byte blocks; the end of the last block is erased flash (0xFF).',
    };
  }
  const syx = await convert(name, bytes, false);
  const raw = await convert(name, bytes, true);
  // The converter and the sender make the same checks; both must accept.
  const accepted = syx.status === 0 && raw.status === 0 && plan.ok;
  return {
    accepted,
    plan,
    console: syx.console,
    downloads: accepted ? [
      { name: syx.outputName, bytes: syx.output, what: 'SysEx stream for the bootloader' },
      { name: raw.outputName, bytes: raw.output, what: 'raw image from address 0' },
    ] : [],
    downloadNote: 'Named as the command line names them.',
  };
}
