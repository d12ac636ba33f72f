// The web page in Debian's Chromium, the one file copied alone into an empty
// folder and opened from disk: the same runs as the native converter on every
// real fixture, a large file read in a worker, refusals and unreadable files,
// the flash map, downloads, sending through stand-ins for the browser's MIDI
// access, the page's sentences for a transfer's end against vorlane-send's,
// a reading worker that fails, and axe-core on every state of the page.
//
// Environment: VORLANE_BINARY (the native vorlane), VORLANE_OUTCOME_TEXT (the
// native program that prints vorlane-send's sentence for how a transfer
// ended), VORLANE_SITE (build/web), VORLANE_FIXTURES (tests/fixtures/real),
// VORLANE_RESULTS (where screenshots go).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { crc32 } from 'node:zlib';

import { launchChromium, runNative, splitMessages } from './support.js';

const VORLANE = process.env.VORLANE_BINARY;
const OUTCOME_TEXT = process.env.VORLANE_OUTCOME_TEXT;
const SITE = process.env.VORLANE_SITE;
const FIXTURES = process.env.VORLANE_FIXTURES;
const RESULTS = process.env.VORLANE_RESULTS;

const TEST_TIMEOUT_MS = 120_000;
const WAIT_MS = 30_000;
const BLOCK_SIZE = 256;
const FLASH_BLOCKS = 1024;
const BOOTLOADER_FIRST_BLOCK = 0x3e000 / BLOCK_SIZE;
const ERASED = 0xff;
/** The pace gives a byte 11 bits at 31250 baud, as a transmitter sending two stop bits needs. */
const CABLE_BYTES_PER_SECOND = 31250 / 11;
/** The one-file page is handed around: it stays small. */
const MAX_PAGE_BYTES = 350_000;
const AXE_SCRIPT = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

/** The fixtures the converter refuses; all others in the folder with a .bin convert. */
const REFUSED = [
  'avr-too-big.hex',
  'srec-at-0x100.hex',
  'intelhex-start-linear.hex',
  'intelhex-start-segment.hex',
];

let pageUrl;
let pageFolder;
let chromium;

before(async () => {
  const settings = { BINARY: VORLANE, OUTCOME_TEXT, SITE, FIXTURES, RESULTS };
  for (const [name, value] of Object.entries(settings)) assert.ok(value, `VORLANE_${name} must be set`);
  mkdirSync(RESULTS, { recursive: true });
  // What a user does: the downloaded file, alone in a folder, double-clicked.
  pageFolder = mkdtempSync(join(tmpdir(), 'vorlane-page-'));
  copyFileSync(join(SITE, 'vorlane.html'), join(pageFolder, 'vorlane.html'));
  pageUrl = pathToFileURL(join(pageFolder, 'vorlane.html')).href;
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  rmSync(pageFolder, { recursive: true, force: true });
});

/**
 * Put in place of navigator.requestMIDIAccess (and the screen Wake Lock)
 * before the page loads. `mode`:
 *   'device'      access to one output that records every send() with the
 *                 time and the bytes
 *   'absent'      no Web MIDI at all
 *   'refused', 'insecure'  access rejected as a denied permission
 *                 (NotAllowedError, SecurityError)
 *   'failing'     access rejected by the computer's MIDI system
 *   'unreadable'  Web MIDI there on load, but reading navigator.requestMIDIAccess
 *                 throws afterwards (an unexpected failure, not the browser's answer)
 *   'busy'        the output cannot be opened
 *   'unplugged'   the device goes away after `goneAfter` messages: its state
 *                 becomes "disconnected" and statechange events say so
 *   'unplugged-soon'  the same, 1 s later
 *   'unplugged-late'  the same, 3.7 s later
 *   'yanked'      the device goes away after `goneAfter` messages with no
 *                 event: its state says "disconnected", and send() throws
 *   'throwing'    send() throws after `goneAfter` messages, the device still there
 * Every open() and close() is counted. Nothing else of the browser is replaced.
 */
function midiStandIn({ mode, goneAfter }) {
  // How late the browser tells of the device gone: at once; a second later;
  // as late as Chromium told of a USB MIDI cable pulled out on a busy,
  // emulated machine.
  const UNPLUGGED_AFTER_MS = { unplugged: 0, 'unplugged-soon': 1000, 'unplugged-late': 3700 };
  const record = {
    requests: 0, sent: [], wakeLocks: 0, wakeReleases: 0, wakeHeld: 0, opens: 0, closes: 0,
  };
  window.midiStandIn = record;
  // The screen wake lock as the browser keeps it: let go of (released, with
  // no release() from the page) while the page is hidden, refused then.
  let visibility = 'visible';
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => visibility,
  });
  const sentinels = new Set();
  const letGo = (sentinel) => {
    if (sentinel.released) return;
    sentinel.released = true;
    sentinels.delete(sentinel);
    record.wakeHeld = sentinels.size;
  };
  /** Hides (false) or shows (true) the page, as switching tabs does. */
  window.showPage = (visible) => {
    visibility = visible ? 'visible' : 'hidden';
    if (!visible) for (const sentinel of [...sentinels]) letGo(sentinel);
    document.dispatchEvent(new Event('visibilitychange'));
  };
  Object.defineProperty(Navigator.prototype, 'wakeLock', {
    configurable: true,
    value: {
      async request(type) {
        if (type !== 'screen') throw new TypeError(`wake lock of type ${type}`);
        if (visibility !== 'visible') throw new DOMException('The page is hidden.', 'NotAllowedError');
        record.wakeLocks += 1;
        const sentinel = {
          released: false,
          release: async () => {
            if (!sentinel.released) record.wakeReleases += 1;
            letGo(sentinel);
          },
        };
        sentinels.add(sentinel);
        record.wakeHeld = sentinels.size;
        return sentinel;
      },
    },
  });
  if (mode === 'absent') {
    delete Navigator.prototype.requestMIDIAccess;
    return;
  }
  const access = new EventTarget();
  const output = Object.assign(new EventTarget(), {
    id: 'stand-in-output',
    name: 'Stand-in device',
    manufacturer: 'vorlane tests',
    type: 'output',
    state: 'connected',
    connection: 'closed',
    open() {
      record.opens += 1;
      if (mode === 'busy') {
        return Promise.reject(new DOMException('Port is already in use.', 'InvalidAccessError'));
      }
      this.connection = 'open';
      return Promise.resolve(this);
    },
    close() {
      record.closes += 1;
      this.connection = 'closed';
      return Promise.resolve(this);
    },
    send(data) {
      if (this.connection !== 'open') throw new Error('send() before the port was opened');
      if (mode === 'yanked' && record.sent.length === goneAfter) this.state = 'disconnected';
      if (this.state !== 'connected') {
        throw new DOMException('The port is disconnected.', 'InvalidStateError');
      }
      if (mode === 'throwing' && record.sent.length === goneAfter) {
        throw new TypeError('Running status is not allowed at index 0 (240).');
      }
      record.sent.push({ at: performance.now(), bytes: Array.from(data) });
      if (mode.startsWith('unplugged') && record.sent.length === goneAfter) {
        setTimeout(() => {
          this.state = 'disconnected';
          for (const target of [this, access]) {
            const event = new Event('statechange');
            event.port = this;
            target.dispatchEvent(event);
          }
        }, UNPLUGGED_AFTER_MS[mode]);
      }
    },
  });
  Object.assign(access, { inputs: new Map(), outputs: new Map([[output.id, output]]), sysexEnabled: true });
  const failures = {
    refused: () => new DOMException('Permission denied.', 'NotAllowedError'),
    insecure: () => new DOMException('The page may not use MIDI.', 'SecurityError'),
    failing: () => new DOMException('Platform dependent initialization failed.', 'InvalidStateError'),
  };
  function requestMIDIAccess(options) {
    record.requests += 1;
    record.options = options;
    return failures[mode] ? Promise.reject(failures[mode]()) : Promise.resolve(access);
  }
  if (mode === 'unreadable') {
    let reads = 0;
    Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
      configurable: true,
      get() {
        reads += 1;
        if (reads > 1) throw new TypeError('requestMIDIAccess cannot be read');
        return requestMIDIAccess;
      },
    });
    return;
  }
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    configurable: true,
    writable: true,
    value: requestMIDIAccess,
  });
}

/**
 * Put in the page before it loads: in the conversion worker's script, every
 * Worker the worker starts (its reading worker) fails to load: its script
 * does not parse.
 */
function failingReadingWorker() {
  const prelude = `{
    const RealWorker = Worker;
    self.Worker = class extends RealWorker {
      constructor(url, options) {
        super(URL.createObjectURL(new Blob(['not a script ('], { type: 'text/javascript' })), options);
      }
    };
  }
`;
  const RealBlob = Blob;
  window.Blob = class extends RealBlob {
    constructor(parts = [], options = {}) {
      const converter = options.type === 'text/javascript'
        && parts.some((part) => typeof part === 'string' && part.includes('READER_SOURCE'));
      super(converter ? [prelude, ...parts] : parts, options);
    }
  };
}

async function openPage(mode = 'device', goneAfter = 0, { readingWorkerFails = false } = {}) {
  const page = await chromium.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(midiStandIn, { mode, goneAfter });
  if (readingWorkerFails) await page.addInitScript(failingReadingWorker);
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  page.errors = errors;
  return page;
}

function fixture(name) {
  return join(FIXTURES, name);
}

/** Every regular file of the fixture folder, the converter's input or not. */
function fixtureFiles() {
  return readdirSync(FIXTURES)
    .filter((name) => !name.startsWith('.') && statSync(fixture(name)).isFile())
    .sort();
}

/** The page's window.vorlane.convert on `bytes`, output as a Buffer or null. */
async function convertInPage(page, name, bytes, raw) {
  const result = await page.evaluate(
    async ({ name: fileName, base64, raw: rawOutput }) => {
      const input = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
      const { status, console, output } = await window.vorlane.convert(fileName, input, rawOutput);
      let outputBase64 = null;
      if (output !== null) {
        let text = '';
        for (const byte of output) text += String.fromCharCode(byte);
        outputBase64 = btoa(text);
      }
      return { status, console, output: outputBase64, isBytes: output instanceof Uint8Array };
    },
    { name, base64: bytes.toString('base64'), raw },
  );
  assert.ok(result.output === null || result.isBytes, 'output is a Uint8Array');
  return {
    status: result.status,
    console: result.console,
    output: result.output === null ? null : Buffer.from(result.output, 'base64'),
  };
}

/** Opens `file` (a path) through the page's file picker and waits for the result. */
async function chooseFile(page, file) {
  // The same file chosen again fires no change event unless the choice is cleared.
  await page.evaluate(() => {
    document.getElementById('file-input').value = '';
  });
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction(() => /(accepted|refused)\.$/.test(
    document.getElementById('page-status').textContent,
  ));
}

/**
 * The files the page offers: {name: Buffer}, each saved through its link as
 * a person saves it (the page's policy lets not even the page itself fetch
 * them).
 */
async function offeredDownloads(page) {
  const offered = {};
  for (const link of await page.locator('#download-list a[download]:visible').all()) {
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    offered[await link.getAttribute('download')] = readFileSync(await download.path());
  }
  return offered;
}

/** axe-core on the page as it is: no violation. */
async function assertAccessible(page, state) {
  // Evaluated by the test's own hand: the page's policy runs no script it does not name.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(readFileSync(AXE_SCRIPT, 'utf8'));
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations
    .map(({ id, nodes }) => `${id}: ${nodes.map((node) => node.target.join(' ')).join(', ')}`));
  assert.deepEqual(violations, [], `axe-core, ${state}`);
}

/** Checks every gap between two sends against the bootloader's pacing rule. */
function assertPaced(sent, gapMs) {
  for (let index = 1; index < sent.length; index += 1) {
    const cableMs = (1000 * sent[index - 1].bytes.length) / CABLE_BYTES_PER_SECOND;
    const spacing = sent[index].at - sent[index - 1].at;
    assert.ok(
      spacing >= cableMs + gapMs - 1e-6,
      `message ${index + 1} went out ${spacing} ms after its predecessor, `
        + `sooner than ${cableMs} + ${gapMs} ms`,
    );
  }
}

/**
 * vorlane-send's sentence for a transfer of `file` that ended as `args` say
 * (END PORT SENT [REFUSED DETAIL] [ELAPSED_MS]), from the native program that
 * prints it with vorlane-send's own function; without its line end.
 */
function senderSentence(file, ...args) {
  const result = spawnSync(OUTCOME_TEXT, [file, ...args.map(String)], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.trimEnd();
}

/** What the page's console box shows of the command line's `text`: all of it but the blank line it begins with. */
function consoleBox(text) {
  return text.replace(/^\n/, '');
}

/** vorlane-send's refusal of the file `file` (its error line, and any lines after it), named as the page names it. */
function senderRefusal(file) {
  const result = spawnSync(OUTCOME_TEXT, [basename(file), 'sent', 'port', '0'],
    { cwd: dirname(file), encoding: 'utf8' });
  assert.equal(result.status, 1, `${file} is refused`);
  return result.stderr.trimEnd();
}

/** The stand-in's output after a transfer: opened as often as closed, closed now. */
async function assertClosed(page, what) {
  const { opens, closes } = await page.evaluate(() => window.midiStandIn);
  assert.ok(opens > 0, `${what}: the output was opened`);
  assert.equal(closes, opens, `${what}: the output closed after each transfer`);
}

describe('the page converts as the command line does', { timeout: TEST_TIMEOUT_MS * 4 }, () => {
  test('the page is one file of at most 350 KB', () => {
    assert.ok(statSync(join(SITE, 'vorlane.html')).size <= MAX_PAGE_BYTES);
    assert.deepEqual(readFileSync(join(SITE, 'index.html')), readFileSync(join(SITE, 'vorlane.html')));
  });

  test('every real fixture through window.vorlane.convert, both formats: status, console text and bytes', async () => {
    const page = await openPage();
    for (const name of fixtureFiles()) {
      const bytes = readFileSync(fixture(name));
      for (const raw of [false, true]) {
        const native = runNative(VORLANE, fixture(name), name, raw);
        const inPage = await convertInPage(page, name, bytes, raw);
        const what = `${raw ? '-r ' : ''}${name}`;
        assert.equal(inPage.status, native.status, `${what}: status`);
        assert.equal(inPage.console, native.console, `${what}: console text`);
        assert.deepEqual(inPage.output, native.output, `${what}: output bytes`);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('every real fixture through the file input: verdict, console text and downloads', async () => {
    const page = await openPage();
    await assertAccessible(page, 'on load');
    for (const name of fixtureFiles()) {
      await chooseFile(page, fixture(name));
      const syx = runNative(VORLANE, fixture(name), name, false);
      const raw = runNative(VORLANE, fixture(name), name, true);
      const shown = await page.textContent('#console');
      assert.equal(shown, consoleBox(syx.console), `${name}: console text`);
      assert.doesNotMatch(shown, /^\s*\n/, `${name}: no blank line first`);
      const accepted = syx.status === 0;
      assert.match(await page.textContent('#verdict'), accepted ? /^Accepted/ : /^Refused/, name);
      assert.deepEqual(
        await offeredDownloads(page),
        accepted ? { [`${name}.syx`]: syx.output, [`${name}.raw`]: raw.output } : {},
        `${name}: downloads`,
      );
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a file name is taken as the command line takes it', async () => {
    const page = await openPage();
    const source = fixture('avr-tiny.hex');
    // In a folder, with blanks and quotes, with letters beyond ASCII.
    for (const name of ['sub/dir/fw.hex', 'my "fw" 1.hex', 'prüfung-ß.hex']) {
      const inPage = await convertInPage(page, name, readFileSync(source), false);
      assert.deepEqual(inPage, runNative(VORLANE, source, name, false), name);
    }
    await page.close();
  });
});

describe('the page for a person', { timeout: TEST_TIMEOUT_MS * 2 }, () => {
  test('a refused file shows the converter message and offers no download or send', async () => {
    const page = await openPage();
    for (const name of REFUSED) {
      await chooseFile(page, fixture(name));
      assert.equal(await page.textContent('#console'), consoleBox(runNative(VORLANE, fixture(name), name).console));
      assert.match(await page.textContent('#verdict'), /^Refused/);
      for (const section of ['#downloads', '#send-controls', '#figures', '#map-section']) {
        assert.equal(await page.isVisible(section), false, `${name}: ${section}`);
      }
      assert.equal(await page.locator('a[download]:visible').count(), 0, name);
    }
    await assertAccessible(page, 'a refused file');
    assert.equal(await page.evaluate(() => window.midiStandIn.requests), 0);
    await page.close();
  });

  test('a refused file: vorlane-send\'s cause and what to do first, in the large box, the command line\'s words below', async () => {
    const stream = runNative(VORLANE, fixture('avr-tiny.hex'), 'avr-tiny.hex', false).output;
    const page = await openPage();
    const faults = join(FIXTURES, '..', 'hex-faults');
    const files = [
      ...REFUSED.map((name) => fixture(name)),
      ...readdirSync(faults).sort().map((name) => join(faults, name)),
      // The sender's stream check refuses it; what the command line says is vorlane-send's.
      tempFile('cut.syx', stream.subarray(0, stream.length - 1)),
    ];
    for (const file of files) {
      const name = basename(file);
      await chooseFile(page, file);
      // vorlane-send's refusal is its error line, then any lines that say
      // what to do; the box has the cause without the error's prefix, begun
      // with a capital, then each of those lines.
      const [first, ...remedy] = senderRefusal(file).split('\n');
      const prefix = `Error: cannot send "${name}": `;
      assert.ok(first.startsWith(prefix), first);
      const cause = first.slice(prefix.length);
      assert.deepEqual(await page.$$eval('#refusal p', (paragraphs) => paragraphs.map((p) => p.textContent)),
        [cause[0].toUpperCase() + cause.slice(1), ...remedy], name);
      assert.equal(await page.textContent('#verdict'), 'Refused: this file cannot be downloaded or sent.', name);
      assert.equal(await page.textContent('#console'), name.endsWith('.syx')
        ? `${senderRefusal(file)}\n` : consoleBox(runNative(VORLANE, file, name).console), name);
      // The box comes first, in larger type than the command line's words.
      const box = await page.evaluate(() => {
        const [refusal, title, text] = ['refusal', 'console-title', 'console'].map((id) => document.getElementById(id));
        const size = (element) => parseFloat(getComputedStyle(element).fontSize);
        return {
          above: refusal.getBoundingClientRect().bottom <= title.getBoundingClientRect().top,
          larger: size(refusal) > size(text),
        };
      });
      assert.deepEqual(box, { above: true, larger: true }, name);
    }
    await chooseFile(page, fixture('avr-tiny.hex'));
    assert.equal(await page.isVisible('#refusal'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('an accepted file offers the .syx and the .raw named as the command line names them', async () => {
    const page = await openPage();
    await chooseFile(page, fixture('srec-gaps-crlf.hex'));
    assert.match(await page.textContent('#verdict'), /^Accepted/);
    for (const raw of [false, true]) {
      const suffix = raw ? '.raw' : '.syx';
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.click(`#download-list a[download$="${suffix}"]`),
      ]);
      assert.equal(download.suggestedFilename(), `srec-gaps-crlf.hex${suffix}`);
      const saved = readFileSync(await download.path());
      assert.deepEqual(saved, runNative(VORLANE, fixture('srec-gaps-crlf.hex'), 'srec-gaps-crlf.hex', raw).output);
    }
    await page.close();
  });

  test('the flash map shows every block of a real firmware, with a screenshot', async () => {
    const page = await openPage();
    await page.setViewportSize({ width: 1100, height: 900 });
    await chooseFile(page, fixture('intelhex-sparse.hex'));
    const image = readFileSync(fixture('intelhex-sparse.bin'));
    const imageBlocks = Math.ceil(image.length / BLOCK_SIZE);
    const expected = Array.from({ length: FLASH_BLOCKS }, (_, block) => {
      if (block >= BOOTLOADER_FIRST_BLOCK) return 'bootloader';
      if (block >= imageBlocks) return 'past';
      const bytes = image.subarray(block * BLOCK_SIZE, (block + 1) * BLOCK_SIZE);
      return bytes.every((byte) => byte === ERASED) ? 'erased' : 'data';
    });
    const drawn = await page.$$eval('#flash-map [role=gridcell]', (cells) => cells.map(
      (cell) => /kind-(\w+)/.exec(cell.className)[1],
    ));
    assert.deepEqual(drawn, expected);
    await page.locator('#map-section').screenshot({ path: join(RESULTS, 'flash-map-intelhex-sparse.png') });

    // One tab stop; the keys move the focus and name the address range.
    await page.focus('#flash-map [role=gridcell][tabindex="0"]');
    for (const key of ['ArrowRight', 'ArrowDown', 'End', 'PageDown']) await page.keyboard.press(key);
    const focused = await page.evaluate(() => document.activeElement.dataset.block);
    assert.equal(focused, String(8 * 32 + 32 + 31)); // row 1, last column, then 8 rows down
    assert.equal(await page.textContent('#map-detail'), `Block 319: 0x13F00 to 0x13FFF, ${
      expected[319] === 'data' ? 'holds data' : 'erased, inside the image'}`);
    assert.equal(await page.locator('#flash-map [tabindex="0"]').count(), 1);
    await page.hover('#flash-map [data-block="1023"]');
    assert.equal(await page.textContent('#map-detail'),
      'Block 1023: 0x3FF00 to 0x3FFFF, the bootloader’s own area');
    await assertAccessible(page, 'an accepted file');
    await page.close();
  });

  test('Send within two screens of a desktop window, before the flash map, as the keyboard reaches it; one column on a phone', async () => {
    const page = await openPage();
    const top = (id) => page.evaluate((element) => document.getElementById(element).getBoundingClientRect().top + window.scrollY, id);
    for (const [width, height] of [[1280, 800], [390, 844]]) {
      await page.setViewportSize({ width, height });
      await chooseFile(page, fixture('avr-large.hex'));
      await page.locator('#flash-map [role=gridcell]').first().waitFor();
      await findOutputs(page);
      if (width === 1280) {
        for (const id of ['output-select', 'send-button']) {
          const bottom = await page.evaluate((element) => document.getElementById(element).getBoundingClientRect().bottom + window.scrollY, id);
          assert.ok(bottom <= 2 * height, `${id} ends ${bottom} px down a window ${height} px high`);
        }
        await assertAccessible(page, 'a wide window');
      } else {
        // One column, in the order of the page: the file, its result, then sending, the map last.
        const tops = [];
        for (const id of ['choose', 'result', 'figures', 'downloads', 'send', 'map-section']) tops.push(await top(id));
        assert.deepEqual(tops, [...tops].sort((a, b) => a - b), `sections ${tops} px down`);
      }
      assert.ok(await top('map-section') > await top('send-button'), `${width} px: the map after Send`);
      await page.screenshot({ path: join(RESULTS, `page-${width}.png`), fullPage: true });
    }
    // The keyboard goes from the file's downloads to sending, not through the map first.
    await page.focus('#download-list li:last-child a');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'find-outputs');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a browser without Web MIDI is told so on load, naming the browsers that have it', async () => {
    const page = await openPage('absent');
    const text = await page.textContent('#midi-missing');
    for (const word of ['Chrome', 'Edge', 'Opera', 'Firefox', 'Safari', 'iPhone', 'iPad', '.syx', 'vorlane-send']) {
      assert.ok(text.includes(word), word);
    }
    assert.equal(await page.isVisible('#midi-missing'), true);
    await assertAccessible(page, 'no Web MIDI');
    await chooseFile(page, fixture('avr-tiny.hex'));
    assert.equal(await page.isVisible('#send-controls'), false);
    assert.equal(await page.locator('a[download]:visible').count(), 2);
    await page.close();
  });

  test('a refused or failing MIDI access gets its own advice', async () => {
    const siteSettings = /^The browser did not allow this page to send System Exclusive .* site settings/;
    for (const [mode, message, notMessage] of [
      ['refused', siteSettings],
      ['insecure', siteSettings],
      // Not a permission: the browser's own error, and no site-settings advice.
      ['failing', /^The computer’s MIDI system failed: InvalidStateError: Platform dependent initialization failed\. This is not a matter of permission/, /site settings/],
      // A failure the page did not foresee is told too, never left on "Asking".
      ['unreadable', /^The computer’s MIDI system failed: TypeError: requestMIDIAccess cannot be read/],
    ]) {
      const page = await openPage(mode);
      await chooseFile(page, fixture('avr-tiny.hex'));
      await page.click('#find-outputs');
      await page.waitForFunction(() => !/Asking/.test(document.getElementById('send-status').textContent));
      const status = await page.textContent('#send-status');
      assert.match(status, message, mode);
      if (notMessage) assert.doesNotMatch(status, notMessage, mode);
      assert.equal(await page.isDisabled('#send-button'), true, mode);
      if (mode === 'failing') await assertAccessible(page, 'MIDI access failed');
      await page.close();
    }
  });
});

/** Writes `bytes` as `name` in a fresh folder; returns the path. */
function tempFile(name, bytes) {
  const folder = mkdtempSync(join(tmpdir(), 'vorlane-web-'));
  const path = join(folder, name);
  writeFileSync(path, bytes);
  after(() => rmSync(folder, { recursive: true, force: true }));
  return path;
}

/** Presses "Find MIDI outputs" and waits for the outputs to be listed. */
async function findOutputs(page) {
  await page.click('#find-outputs');
  await page.waitForFunction(() => /found/.test(document.getElementById('send-status').textContent));
}

/** Sets the gap, sends, and waits until the transfer has ended. */
async function send(page, gap) {
  await page.fill('#gap-input', String(gap));
  await page.click('#send-button');
  await page.waitForFunction(() => !document.getElementById('stop-button').disabled);
  await page.waitForFunction(() => document.getElementById('stop-button').disabled);
  return page.evaluate(() => window.midiStandIn);
}

describe('sending through a stand-in MIDI output', { timeout: TEST_TIMEOUT_MS * 2 }, () => {
  const hexName = 'avr-tiny.hex';
  const syxStream = () => runNative(VORLANE, fixture(hexName), hexName, false).output;

  test('the HEX file and its .syx go out as the .syx, paced for the bootloader', async () => {
    const expected = splitMessages(syxStream());
    // The sender's default gap for the HEX file, none at all for its .syx:
    // then the messages only wait for the cable.
    for (const [file, gap] of [[fixture(hexName), 100], [tempFile(`${hexName}.syx`, syxStream()), 0]]) {
      const page = await openPage();
      await chooseFile(page, file);
      assert.equal(await page.evaluate(() => window.midiStandIn.requests), 0, 'no MIDI access before the user asks');
      await findOutputs(page);
      const standIn = await send(page, gap);
      assert.deepEqual(standIn.options, { sysex: true });
      assert.deepEqual([standIn.wakeLocks, standIn.wakeReleases], [1, 1], 'the screen kept on while sending');
      assert.deepEqual(standIn.sent.map(({ bytes }) => bytes), expected, file);
      assertPaced(standIn.sent, gap);
      // The time differs from run to run; the sentence around it is vorlane-send's.
      const status = await page.textContent('#send-status');
      const seconds = /in ([0-9.]+) s\.$/.exec(status)?.[1];
      assert.ok(seconds, status);
      assert.equal(status, senderSentence(file, 'sent', 'Stand-in device', 4, Math.round(seconds * 1000)));
      // The time ends once the last message has crossed the cable, not after
      // the page has waited for news of a device gone. It is shown to a
      // tenth of a second, rounded: half a tenth either way.
      const spanSeconds = (standIn.sent.at(-1).at - standIn.sent[0].at) / 1000;
      const rounding = 0.05;
      assert.ok(seconds >= spanSeconds - rounding && seconds < spanSeconds + 1, `${seconds} s for ${spanSeconds} s`);
      await assertClosed(page, file);
      assert.equal(await page.textContent('#progress-text'), 'message 4 of 4, 100%, 0.0 s left');
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  test('Stop stops between two messages, says so in vorlane-send\'s words, and the progress line says where', async () => {
    const name = 'srec-short-records.hex';
    const expected = splitMessages(runNative(VORLANE, fixture(name), name, false).output);
    const page = await openPage();
    await chooseFile(page, fixture(name));
    await findOutputs(page);
    // A gap long enough for axe-core on a busy machine before Stop; Stop cuts it short.
    await page.fill('#gap-input', '5000');
    await page.click('#send-button');
    await page.waitForFunction(() => window.midiStandIn.sent.length >= 2);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'stop-button', 'focus on Stop');
    assert.equal(await page.textContent('#stop-button'), 'Stop');
    await assertAccessible(page, 'sending');
    await page.click('#stop-button');
    await page.waitForFunction(() => /^Stopped/.test(document.getElementById('send-status').textContent));
    const sentAtStop = (await page.evaluate(() => window.midiStandIn.sent)).length;
    await page.waitForTimeout(1500);
    const sent = (await page.evaluate(() => window.midiStandIn.sent)).map(({ bytes }) => bytes);
    assert.equal(sent.length, sentAtStop, 'nothing went out after the stop');
    assert.ok(sent.length >= 2 && sent.length < expected.length, `${sent.length} messages`);
    assert.deepEqual(sent, expected.slice(0, sent.length), 'only whole messages of the stream');
    // vorlane-send's sentence for a stop, word for word.
    const status = await page.textContent('#send-status');
    assert.equal(status, senderSentence(fixture(name), 'stopped', 'Stand-in device', sent.length));
    assert.match(status, new RegExp(`^Stopped after message ${sent.length} of ${expected.length}\\. `));
    // Where it stopped, counted as the sentence counts, and no time left.
    const where = `stopped after message ${sent.length} of ${expected.length}`;
    assert.equal(await page.textContent('#progress-text'), where);
    assert.equal(await page.getAttribute('#send-progress', 'aria-valuetext'), where);
    assert.equal(await page.isDisabled('#send-button'), false, 'the file can be sent again');
    await assertClosed(page, 'stopped');
    await page.close();
  });

  test('the screen is kept on again when the page comes back into view during a transfer', async () => {
    const page = await openPage();
    await chooseFile(page, fixture(hexName));
    await findOutputs(page);
    await page.fill('#gap-input', '1000');
    await page.click('#send-button');
    await page.waitForFunction(() => window.midiStandIn.sent.length >= 1);
    const held = () => page.evaluate(() => window.midiStandIn.wakeHeld);
    assert.equal(await held(), 1, 'kept on from the start');
    await page.evaluate(() => window.showPage(false));
    assert.equal(await held(), 0, 'the browser let go while the page was hidden');
    await page.evaluate(() => window.showPage(true));
    await page.waitForFunction(() => window.midiStandIn.wakeHeld === 1);
    await page.waitForFunction(() => document.getElementById('stop-button').disabled);
    const standIn = await page.evaluate(() => window.midiStandIn);
    assert.deepEqual([standIn.wakeLocks, standIn.wakeHeld], [2, 0], 'taken again, and let go at the end');
    // Shown again after the transfer: nothing is taken.
    await page.evaluate(() => { window.showPage(false); window.showPage(true); });
    assert.equal(await page.evaluate(() => window.midiStandIn.wakeLocks), 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a second page sending to the same output is refused and sends nothing', async () => {
    const [first, second] = [await openPage(), await openPage()];
    for (const page of [first, second]) {
      await chooseFile(page, fixture(hexName));
      await findOutputs(page);
    }
    await first.fill('#gap-input', '5000');
    await first.click('#send-button');
    await first.waitForFunction(() => window.midiStandIn.sent.length >= 1);
    await second.fill('#gap-input', '0');
    await second.click('#send-button');
    await second.waitForFunction(() => /^Another/.test(document.getElementById('send-status').textContent));
    assert.equal(await second.textContent('#send-status'),
      'Another page is sending to “Stand-in device”. Wait for it to finish, then press Send again. '
      + 'Nothing was sent.');
    assert.equal((await second.evaluate(() => window.midiStandIn)).sent.length, 0);
    await first.click('#stop-button');
    await first.waitForFunction(() => /^Stopped/.test(document.getElementById('send-status').textContent));
    // Once the first is done, the second sends.
    await send(second, 0);
    assert.match(await second.textContent('#send-status'), /^Sent /);
    for (const page of [first, second]) {
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  test('a refused file sends nothing', async () => {
    const stream = syxStream();
    const refused = [
      // The converter's refusal.
      [fixture('srec-at-0x100.hex'), 'Error: expected start from zero'],
      // The sender's stream check: the last byte is missing.
      [tempFile('cut.syx', stream.subarray(0, stream.length - 1)),
        `Error: cannot send "cut.syx": the file ends at byte offset ${stream.length - 1}, inside message 4.`],
      // A payload byte with its top bit set.
      [tempFile('bad.syx', Buffer.from(stream).fill(0x8f, 20, 21)),
        'Error: cannot send "bad.syx": message 2, byte offset 20: payload byte 0x8F is above 0x0F.'],
    ];
    const page = await openPage();
    await chooseFile(page, fixture(hexName));
    await findOutputs(page);
    for (const [file, message] of refused) {
      await chooseFile(page, file);
      assert.ok((await page.textContent('#console')).includes(message), file);
      assert.equal(await page.isVisible('#send-controls'), false, file);
      assert.equal(await page.locator('a[download]:visible').count(), 0, file);
      await page.evaluate(() => document.getElementById('send-button').click());
    }
    await page.waitForTimeout(500);
    assert.deepEqual(await page.evaluate(() => window.midiStandIn.sent), []);
    await page.close();
  });

  test('a gap out of range is told at its field, named by it, and sends nothing', async () => {
    const page = await openPage();
    await chooseFile(page, fixture(hexName));
    await findOutputs(page);
    for (const gap of ['70000', '-1', '2.5', '']) {
      await page.fill('#gap-input', gap);
      assert.equal(await page.getAttribute('#gap-input', 'aria-invalid'), 'true', gap);
      assert.equal(await page.getAttribute('#gap-input', 'aria-describedby'), 'gap-error gap-help', gap);
      assert.equal(await page.textContent('#gap-error'), 'Enter a gap of 0 to 60000 whole milliseconds.', gap);
      assert.equal(await page.isVisible('#gap-error'), true, gap);
      assert.equal(await page.isDisabled('#send-button'), true, gap);
    }
    await page.fill('#gap-input', '250');
    assert.equal(await page.getAttribute('#gap-input', 'aria-invalid'), 'false');
    assert.equal(await page.getAttribute('#gap-input', 'aria-describedby'), 'gap-help');
    assert.equal(await page.isVisible('#gap-error'), false);
    assert.match(await page.textContent('#figure-time'), / at a gap of 250 ms$/);
    assert.deepEqual(await page.evaluate(() => window.midiStandIn.sent), []);
    await page.close();
  });

  test('a .syx file shows the same figures as its HEX file and offers the image it carries', async () => {
    const image = readFileSync(fixture('srec-gaps-crlf.bin'));
    const blocks = Math.ceil(image.length / BLOCK_SIZE);
    const wholeBlocks = Buffer.alloc(blocks * BLOCK_SIZE, ERASED);
    image.copy(wholeBlocks);
    const crc = crc32(wholeBlocks).toString(16).padStart(8, '0');
    const stream = runNative(VORLANE, fixture('srec-gaps-crlf.hex'), 'fw.hex', false).output;
    const page = await openPage();
    const figures = async () => page.$$eval('.figures dd', (cells) => cells.slice(0, 3).map((cell) => cell.textContent));
    const erasedEnd = image.length % BLOCK_SIZE
      ? `; the last block ends in ${BLOCK_SIZE - (image.length % BLOCK_SIZE)} bytes of erased flash (0xFF)` : '';
    const messages = `${blocks + 2} messages: a start message, one per block (${blocks}), an end message`;
    await chooseFile(page, fixture('srec-gaps-crlf.hex'));
    assert.deepEqual(await figures(), [
      `${image.length.toLocaleString('en')} bytes, in ${blocks} blocks of 256 bytes${erasedEnd}`,
      messages, crc]);
    await chooseFile(page, tempFile('fw.hex.syx', stream));
    assert.deepEqual(await figures(), [
      `${(blocks * BLOCK_SIZE).toLocaleString('en')} bytes, in ${blocks} blocks of 256 bytes`, messages, crc]);
    assert.equal(await page.textContent('#console'), 'File:      fw.hex.syx (SysEx stream)\n'
      + 'No HEX file beside it to check against: a .syx carries no block numbers.\n'
      + `Blocks:    ${blocks} in ${blocks + 2} messages, ${blocks * BLOCK_SIZE} bytes of flash\n`
      + `CRC-32:    ${crc}\n`);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-list a')]);
    assert.equal(download.suggestedFilename(), 'fw.hex.syx.raw');
    assert.deepEqual(readFileSync(await download.path()), wholeBlocks);
    assert.equal(await page.locator('#download-list a').count(), 1);
    await page.close();
  });
});

describe('the device or its port failing', { timeout: TEST_TIMEOUT_MS * 2 }, () => {
  const name = 'avr-tiny.hex';

  test('a port that will not open: the browser\'s message, another program may hold it, nothing sent', async () => {
    const page = await openPage('busy');
    await chooseFile(page, fixture(name));
    await findOutputs(page);
    await page.click('#send-button');
    await page.waitForFunction(() => /could not be opened/.test(document.getElementById('send-status').textContent));
    assert.equal(await page.textContent('#send-status'), 'The MIDI output “Stand-in device” could not be '
      + 'opened: Port is already in use. Another program may be using the port: close other MIDI '
      + 'programs (and a DAW), then press Send again. Nothing was sent.');
    assert.equal(await page.textContent('#progress-text'), 'ended before the first message');
    assert.deepEqual(await page.evaluate(() => window.midiStandIn.sent), []);
    await assertClosed(page, 'not opened');
    await page.close();
  });

  test('a device that goes away, or a message refused, stops the transfer at once in vorlane-send\'s words', async () => {
    const gone = (after) => senderSentence(fixture(name), 'gone', 'Stand-in device', after);
    for (const [mode, goneAfter, sentence] of [
      ['unplugged', 2, gone(2)],
      // Right after the last message: never "Sent".
      ['unplugged', 4, gone(4)],
      // Told by the browser 3.7 s after the last message, as Chromium on
      // Linux told of a cable pulled out: never "Sent" either.
      ['unplugged-late', 4, gone(4)],
      // The browser's words go beside the sentence, never in its place.
      ['yanked', 2, `${gone(2)} The browser said: InvalidStateError: The port is disconnected.`],
      // The device is still there: the browser refused the message.
      ['throwing', 2, senderSentence(fixture(name), 'refused', 'Stand-in device', 2, 3,
        'TypeError: Running status is not allowed at index 0 (240).')],
    ]) {
      const page = await openPage(mode, goneAfter);
      await chooseFile(page, fixture(name));
      await findOutputs(page);
      await page.fill('#gap-input', '0');
      await page.click('#send-button');
      await page.waitForFunction(() => /^Error/.test(document.getElementById('send-status').textContent));
      assert.equal(await page.textContent('#send-status'), sentence, mode);
      assert.equal(await page.textContent('#progress-text'), `ended after message ${goneAfter} of 4`, mode);
      await page.waitForTimeout(500);
      assert.equal((await page.evaluate(() => window.midiStandIn.sent)).length, goneAfter, `${mode}: nothing after`);
      await assertClosed(page, mode);
      if (mode === 'unplugged' && goneAfter === 2) await assertAccessible(page, 'the device went away');
      await page.close();
    }
  });

  test('a device gone while the last message crosses the cable, or a second after, is told as gone as soon as the browser says so', async () => {
    for (const mode of ['unplugged', 'unplugged-soon']) {
      const page = await openPage(mode, 4);
      await chooseFile(page, fixture(name));
      await findOutputs(page);
      await page.fill('#gap-input', '0');
      await page.click('#send-button');
      await page.waitForFunction(() => /^Error/.test(document.getElementById('send-status').textContent));
      const toldAt = await page.evaluate(() => performance.now());
      const lastAt = (await page.evaluate(() => window.midiStandIn.sent)).at(-1).at;
      assert.equal(await page.textContent('#send-status'),
        senderSentence(fixture(name), 'gone', 'Stand-in device', 4), mode);
      // The browser's news ends the wait for it, or spares it when it came
      // during the cable's wait: never the whole 5 s of that wait.
      assert.ok(toldAt - lastAt < 4000, `${mode}: told ${Math.round(toldAt - lastAt)} ms after the last message`);
      await assertClosed(page, mode);
      await page.close();
    }
  });
});

/** A HEX file of about `megabytes` MB: a real firmware's records over and over, then the end. */
function largeHexFile(megabytes) {
  const records = readFileSync(fixture('avr-large.hex'), 'latin1').split('\n')
    .filter((line) => line.startsWith(':') && !line.startsWith(':00000001FF')).join('\n');
  const unit = Buffer.from(`${records}\n`, 'latin1');
  const copies = Math.ceil((megabytes * 1e6) / unit.length);
  return tempFile('large.hex', Buffer.concat([...Array(copies).fill(unit), Buffer.from(':00000001FF\n')]));
}

describe('large and unreadable files', { timeout: TEST_TIMEOUT_MS * 2 }, () => {
  test('a large file: the native run\'s result, the main thread never held up, Cancel mid-file', async () => {
    const large = largeHexFile(60);
    const page = await openPage();
    // A small file first: Playwright sets up its own scripts in the page on
    // its first file choice, which would count as the page's stall.
    await chooseFile(page, fixture('avr-tiny.hex'));
    await page.evaluate(() => {
      const stall = { started: performance.now(), last: performance.now(), longest: 0 };
      window.stall = stall;
      setInterval(() => {
        const now = performance.now();
        stall.longest = Math.max(stall.longest, now - stall.last);
        stall.last = now;
      }, 10);
    });
    await chooseFile(page, large);
    // Reading the file on the main thread would hold it up for most of the
    // time the file takes, however busy the machine; a worker leaves it free
    // but for moments (bench/web measures them).
    const { longest, took } = await page.evaluate(
      () => ({ longest: window.stall.longest, took: performance.now() - window.stall.started }),
    );
    assert.ok(longest < took / 2, `the main thread stalled for ${longest} ms of ${took} ms`);
    const syx = runNative(VORLANE, large, 'large.hex', false);
    const raw = runNative(VORLANE, large, 'large.hex', true);
    assert.equal(await page.textContent('#console'), consoleBox(syx.console));
    assert.deepEqual(await offeredDownloads(page), { 'large.hex.syx': syx.output, 'large.hex.raw': raw.output });

    await assertAccessible(page, 'a large file accepted');

    // A file that takes a while (1 GB of blanks), cancelled while it is
    // read: the earlier result went at once. An idle machine may read it
    // whole while the reading state is checked; it is then chosen again and
    // cancelled as soon as Cancel shows.
    const blank = tempFile('blank.hex', Buffer.alloc(1e9, ' '));
    let cancelled = false;
    for (let attempt = 1; attempt <= 3 && !cancelled; ++attempt) {
      await page.setInputFiles('#file-input', blank);
      assert.equal(await page.isVisible('#result'), false, 'the earlier result is gone at once');
      assert.equal(await page.locator('a[download]:visible').count(), 0);
      await page.waitForSelector('#reading:not([hidden])');
      if (attempt === 1) {
        assert.match(await page.textContent('#reading-text'), /^Reading “blank\.hex”… \d+ %$/);
        await assertAccessible(page, 'reading a file');
      }
      cancelled = await page.click('#cancel-reading', { timeout: 2000 }).then(() => true, () => false);
    }
    assert.ok(cancelled, 'Cancel was pressed while the file was read');
    assert.equal(await page.textContent('#page-status'), 'Reading “blank.hex” was cancelled: nothing of it is shown.');
    await page.waitForTimeout(500);
    assert.equal(await page.isVisible('#result'), false);
    assert.equal(await page.isVisible('#reading'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a reading worker that fails to load: the page says so and reads the file without it', async () => {
    const large = largeHexFile(20);
    const page = await openPage('device', 0, { readingWorkerFails: true });
    await chooseFile(page, large);
    assert.match(await page.textContent('#page-status'),
      /^The page’s reading worker failed to start.*, so the file is read without it, which takes a little longer\. “large\.hex” is accepted\.$/);
    const syx = runNative(VORLANE, large, 'large.hex', false);
    const raw = runNative(VORLANE, large, 'large.hex', true);
    assert.equal(await page.textContent('#console'), consoleBox(syx.console));
    assert.deepEqual(await offeredDownloads(page), { 'large.hex.syx': syx.output, 'large.hex.raw': raw.output });
    // A small file needs no reading worker: nothing to tell.
    await chooseFile(page, fixture('avr-tiny.hex'));
    assert.equal(await page.textContent('#page-status'), '“avr-tiny.hex” is accepted.');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a core whose WebAssembly does not instantiate: the page says the converter could not be loaded', async () => {
    const page = await chromium.context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await page.addInitScript(() => {
      WebAssembly.instantiate = () => Promise.reject(new WebAssembly.LinkError('no memory for the core'));
    });
    await page.goto(pageUrl);
    await page.waitForFunction(() => /could not be loaded/.test(document.getElementById('load-problem').textContent));
    assert.equal(await page.textContent('#load-problem'),
      'The converter could not be loaded: no memory for the core');
    assert.notEqual(await page.evaluate(() => document.body.dataset.ready), 'true');
    await page.close();
  });

  test('an accepted, a refused, then an unreadable file: nothing of the earlier ones can be had', async () => {
    const page = await openPage();
    await chooseFile(page, fixture('avr-tiny.hex'));
    await findOutputs(page);
    assert.equal(await page.isEnabled('#send-button'), true);
    await chooseFile(page, fixture('srec-at-0x100.hex'));
    assert.match(await page.textContent('#verdict'), /^Refused/);

    // A file that goes away between its choice and its reading.
    const gone = tempFile('gone.hex', readFileSync(fixture('avr-tiny.hex')));
    await page.evaluate(() => {
      const spare = document.createElement('input');
      spare.type = 'file';
      spare.id = 'spare-input';
      spare.hidden = true;
      document.body.append(spare);
    });
    await page.setInputFiles('#spare-input', gone);
    rmSync(gone);
    await page.evaluate(() => {
      const input = document.getElementById('file-input');
      input.files = document.getElementById('spare-input').files;
      input.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => /could not be read/.test(document.getElementById('page-status').textContent));
    assert.match(await page.textContent('#page-status'),
      /^“gone\.hex” could not be read: .+ Nothing of it can be downloaded or sent\.$/);
    for (const section of ['#result', '#figures', '#map-section', '#downloads', '#send-controls']) {
      assert.equal(await page.isVisible(section), false, section);
    }
    assert.equal(await page.locator('a[download]').count(), 0);
    await page.evaluate(() => document.getElementById('send-button').click());
    await page.waitForTimeout(500);
    assert.deepEqual(await page.evaluate(() => window.midiStandIn.sent), []);
    await assertAccessible(page, 'an unreadable file');
    await page.close();
  });
});
