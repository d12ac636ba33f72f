// The web page in Debian's Chromium: the same runs as the native converter
// on every real fixture, refusals, the flash map, downloads, and sending
// through a stand-in for the browser's MIDI output.
//
// Environment: VORLANE_BINARY (the native vorlane), VORLANE_SITE (build/web),
// VORLANE_FIXTURES (tests/fixtures/real), VORLANE_RESULTS (where screenshots go).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { crc32 } from 'node:zlib';

import { launchChromium, runNative, serveFolder } from './support.js';

const VORLANE = process.env.VORLANE_BINARY;
const SITE = process.env.VORLANE_SITE;
const FIXTURES = process.env.VORLANE_FIXTURES;
const RESULTS = process.env.VORLANE_RESULTS;

const TEST_TIMEOUT_MS = 120_000;
const WAIT_MS = 30_000;
const BLOCK_SIZE = 256;
const FLASH_BLOCKS = 1024;
const BOOTLOADER_FIRST_BLOCK = 0x3e000 / BLOCK_SIZE;
const ERASED = 0xff;
const CABLE_BYTES_PER_SECOND = 3125;

/** The fixtures the converter refuses; all others in the folder with a .bin convert. */
const REFUSED = [
  'avr-too-big.hex',
  'srec-at-0x100.hex',
  'intelhex-start-linear.hex',
  'intelhex-start-segment.hex',
];

let server;
let chromium;

before(async () => {
  for (const [name, value] of Object.entries({ VORLANE, SITE, FIXTURES, RESULTS })) {
    assert.ok(value, `VORLANE_${name === 'VORLANE' ? 'BINARY' : name} must be set`);
  }
  mkdirSync(RESULTS, { recursive: true });
  server = await serveFolder(SITE);
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  await server?.close();
});

/**
 * Put in place of navigator.requestMIDIAccess before the page loads. `mode`:
 * 'device' grants access to one output that records every send() with the
 * time and the bytes; 'refused' rejects as a denied permission; 'absent'
 * removes Web MIDI. Nothing else of the browser is replaced.
 */
function midiStandIn(mode) {
  window.midiStandIn = { requests: 0, sent: [] };
  if (mode === 'absent') {
    delete Navigator.prototype.requestMIDIAccess;
    return;
  }
  const output = {
    id: 'stand-in-output',
    name: 'Stand-in device',
    manufacturer: 'vorlane tests',
    type: 'output',
    state: 'connected',
    connection: 'closed',
    open() {
      this.connection = 'open';
      return Promise.resolve(this);
    },
    send(data) {
      if (this.connection !== 'open') throw new Error('send() before the port was opened');
      window.midiStandIn.sent.push({ at: performance.now(), bytes: Array.from(data) });
    },
  };
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    configurable: true,
    writable: true,
    value(options) {
      window.midiStandIn.requests += 1;
      window.midiStandIn.options = options;
      if (mode === 'refused') {
        return Promise.reject(new DOMException('Permission denied.', 'NotAllowedError'));
      }
      return Promise.resolve({
        inputs: new Map(),
        outputs: new Map([[output.id, output]]),
        sysexEnabled: true,
        onstatechange: null,
      });
    },
  });
}

async function openPage(midi = 'device') {
  const page = await chromium.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript(midiStandIn, midi);
  await page.goto(server.url);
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
  await page.setInputFiles('#file-input', file);
  await page.waitForFunction(() => /(accepted|refused)\.$/.test(
    document.getElementById('page-status').textContent,
  ));
}

/** The messages of a SysEx stream: F0 up to and including F7. */
function splitMessages(stream) {
  const messages = [];
  let start = 0;
  for (let index = 0; index < stream.length; index += 1) {
    if (stream[index] === 0xf7) {
      messages.push([...stream.subarray(start, index + 1)]);
      start = index + 1;
    }
  }
  return messages;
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

describe('the page converts as the command line does', { timeout: TEST_TIMEOUT_MS * 4 }, () => {
  test('every real fixture, both formats: status, console text and bytes', async () => {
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
      assert.equal(await page.textContent('#console'), runNative(VORLANE, fixture(name), name).console);
      assert.match(await page.textContent('#verdict'), /^Refused/);
      for (const section of ['#downloads', '#send', '#figures', '#map-section']) {
        assert.equal(await page.isVisible(section), false, `${name}: ${section}`);
      }
      assert.equal(await page.locator('a[download]:visible').count(), 0, name);
    }
    assert.equal(await page.evaluate(() => window.midiStandIn.requests), 0);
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
    await page.close();
  });

  test('no Web MIDI and a refused permission each get their message', async () => {
    for (const [mode, message] of [
      ['absent', /This browser has no Web MIDI/],
      ['refused', /did not allow this page to send System Exclusive/],
    ]) {
      const page = await openPage(mode);
      await chooseFile(page, fixture('avr-tiny.hex'));
      await page.click('#find-outputs');
      await page.waitForFunction(() => !/Asking/.test(document.getElementById('send-status').textContent));
      assert.match(await page.textContent('#send-status'), message, mode);
      assert.equal(await page.isDisabled('#send-button'), true, mode);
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
  await page.waitForFunction(() => !document.getElementById('cancel-button').disabled);
  await page.waitForFunction(() => document.getElementById('cancel-button').disabled);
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
      assert.deepEqual(standIn.sent.map(({ bytes }) => bytes), expected, file);
      assertPaced(standIn.sent, gap);
      assert.match(await page.textContent('#send-status'), /^Done: all 4 messages sent/);
      assert.equal(await page.textContent('#progress-text'), 'block 2 of 2, 100%, 0.0 s left');
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  test('Cancel stops between two messages and says the firmware is incomplete', async () => {
    const name = 'srec-short-records.hex';
    const expected = splitMessages(runNative(VORLANE, fixture(name), name, false).output);
    const page = await openPage();
    await chooseFile(page, fixture(name));
    await findOutputs(page);
    await page.fill('#gap-input', '1000');
    await page.click('#send-button');
    await page.waitForFunction(() => window.midiStandIn.sent.length >= 2);
    await page.click('#cancel-button');
    await page.waitForFunction(() => /^Cancelled/.test(document.getElementById('send-status').textContent));
    const sentAtCancel = (await page.evaluate(() => window.midiStandIn.sent)).length;
    await page.waitForTimeout(1500);
    const sent = (await page.evaluate(() => window.midiStandIn.sent)).map(({ bytes }) => bytes);
    assert.equal(sent.length, sentAtCancel, 'nothing went out after the cancel');
    assert.ok(sent.length >= 2 && sent.length < expected.length, `${sent.length} messages`);
    assert.deepEqual(sent, expected.slice(0, sent.length), 'only whole messages of the stream');
    assert.match(await page.textContent('#send-status'),
      new RegExp(`^Cancelled after message ${sent.length} of ${expected.length}\\. `
        + 'The device now holds an incomplete firmware'));
    assert.equal(await page.isDisabled('#send-button'), false, 'the file can be sent again');
    await page.close();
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
      assert.equal(await page.isVisible('#send'), false, file);
      assert.equal(await page.locator('a[download]:visible').count(), 0, file);
      await page.evaluate(() => document.getElementById('send-button').click());
    }
    await page.waitForTimeout(500);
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
    await chooseFile(page, fixture('srec-gaps-crlf.hex'));
    assert.deepEqual(await figures(), [String(blocks), String(image.length), crc]);
    await chooseFile(page, tempFile('fw.hex.syx', stream));
    assert.deepEqual(await figures(), [String(blocks), String(blocks * BLOCK_SIZE), crc]);
    assert.equal(await page.textContent('#console'), 'File:      fw.hex.syx (SysEx stream)\n'
      + `Blocks:    ${blocks}, ${blocks * BLOCK_SIZE} bytes of data\nCRC-32:    ${crc}\n`);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-list a')]);
    assert.equal(download.suggestedFilename(), 'fw.hex.syx.raw');
    assert.deepEqual(readFileSync(await download.path()), wholeBlocks);
    assert.equal(await page.locator('#download-list a').count(), 1);
    await page.close();
  });
});
