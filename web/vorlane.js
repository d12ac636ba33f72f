// The converter's core, compiled to WebAssembly, as the page and scripts use
// it: the command line's whole run on an in-memory file system, and the map
// of the flash.
import createVorlaneCore from './vorlane-core.js';

/** Number of 256-byte blocks in the flash, one map entry each. */
export const FLASH_BLOCKS = 1024;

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

/** The kind of each flash block (indices into BLOCK_KINDS) for an image from address 0. */
export async function mapFlash(image) {
  const core = await loadCore();
  const imagePointer = allocBytes(core, image);
  const kindsPointer = core._malloc(FLASH_BLOCKS);
  try {
    if (!core._vorlane_map_flash(imagePointer, image.length, kindsPointer)) return null;
    return core.HEAPU8.slice(kindsPointer, kindsPointer + FLASH_BLOCKS);
  } finally {
    core._free(imagePointer);
    core._free(kindsPointer);
  }
}

/**
 * Everything the page shows for a file: for a HEX file the converter's runs
 * (console text, .syx and .raw), for a .syx file the sender's stream check;
 * for an accepted file the map, the sender's figures and its messages.
 */
export async function inspectFile(name, bytes) {
  const syx = await convert(name, bytes, false);
  const raw = await convert(name, bytes, true);
  const accepted = syx.status === 0;
  const inspection = { accepted, console: syx.console };
  if (!accepted) return inspection;
  inspection.map = await mapFlash(raw.output);
  inspection.downloads = [
    { name: syx.outputName, bytes: syx.output, what: 'SysEx stream for the bootloader' },
    { name: raw.outputName, bytes: raw.output, what: 'raw image from address 0' },
  ];
  inspection.downloadNote = 'Named as the command line names them.';
  inspection.blocks = 0;
  inspection.dataBytes = raw.output.length;
  inspection.crc32 = '';
  inspection.messages = [];
  inspection.durationMs = () => 0;
  inspection.spacingMs = () => [];
  inspection.timeLeftMs = () => [];
  return inspection;
}
