// A transfer in a tab the user has left, in Debian's Chromium: the page sends
// to a stand-in device that records every message's time, and another tab is
// brought in front at once, so that Chromium itself hides the page and holds
// its timers back (at most once a second). Driven over the DevTools protocol
// (cdp-pipe.js), not Playwright, which would keep the page in view.
//   - A transfer of over a minute, hidden for its whole length and brought
//     back after its end: every message whole and in order, none sooner than
//     the pace allows, the transfer not held back, and "Sent" with the true time.
//   - The page's timer worker failing, so that its waits fall back on the
//     page's own timers, which Chromium holds back: the page says so while
//     hidden, with the time taken against the time due; shown again, it takes
//     the screen wake lock again, and still ends with "Sent" and the true time.
//
// Environment: VORLANE_BINARY (the native vorlane), VORLANE_OUTCOME_TEXT (the
// native program that prints vorlane-send's sentence for a transfer's end),
// VORLANE_SITE (build/web).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchPipedChromium } from './cdp-pipe.js';
import { recordingDevice } from './recording-device.js';
import { runNative, splitMessages } from './support.js';

const VORLANE = process.env.VORLANE_BINARY;
const OUTCOME_TEXT = process.env.VORLANE_OUTCOME_TEXT;
const SITE = process.env.VORLANE_SITE;

const TEST_TIMEOUT_MS = 300_000;
const WAIT_MS = 30_000;
const DEVICE_NAME = 'Stand-in device';
/** The page's default gap: a data message then leaves every 283 ms, faster than a hidden tab's timers. */
const GAP_MS = 100;
/** Blocks of 256 bytes: at the default gap, 216 blocks take over a minute. */
const MINUTE_BLOCKS = 216;
const HELD_BACK_BLOCKS = 30;
const BLOCK_SIZE = 256;
const HEX_RECORD_BYTES = 16;
/** The pace gives a byte 11 bits at 31250 baud. */
const CABLE_BYTES_PER_SECOND = 31250 / 11;
/** A main-thread timer asked for every 100 ms: in a hidden tab, Chromium runs it once a second at most. */
const TICK_MS = 100;
const HIDDEN_TICKS_PER_SECOND = 1;
/** Hidden, the transfer keeps its pace within this factor; held back to a hidden tab's timers, it takes 3.5 times as long. */
const KEPT_PACE_FACTOR = 1.5;
/** Far longer than the minute's transfer takes at its pace, held back or not. */
const MINUTE_TRANSFER_LIMIT_MS = 180_000;
/**
 * How much longer than the true time the page may tell: its clock starts a
 * moment before the first message leaves and stops when its timer wakes after
 * the last has crossed the cable, late on a busy machine.
 */
const CLOCK_LATENESS_MS = 500;
/** At most the messages that leave (in about a second) before the other tab is in front, on a busy machine. */
const SENT_BEFORE_HIDDEN = 5;
/** How often the test looks at a hidden page: rarely, so as not to wake it. */
const LOOK_AT_HIDDEN_MS = 2000;

let folder;
let pageUrl;
let chromium;

before(async () => {
  const settings = { BINARY: VORLANE, OUTCOME_TEXT, SITE };
  for (const [name, value] of Object.entries(settings)) assert.ok(value, `VORLANE_${name} must be set`);
  folder = mkdtempSync(join(tmpdir(), 'vorlane-hidden-'));
  copyFileSync(join(SITE, 'vorlane.html'), join(folder, 'vorlane.html'));
  pageUrl = pathToFileURL(join(folder, 'vorlane.html')).href;
  chromium = await launchPipedChromium();
});

after(async () => {
  await chromium?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** An Intel HEX file of `blocks` whole blocks of data from address 0, none of them erased flash. */
function hexFirmware(name, blocks) {
  const lines = [];
  for (let address = 0; address < blocks * BLOCK_SIZE; address += HEX_RECORD_BYTES) {
    const data = Array.from({ length: HEX_RECORD_BYTES }, (_, index) => (address + index) % 0xfb);
    const record = [HEX_RECORD_BYTES, address >> 8, address & 0xff, 0, ...data];
    const checksum = (0x100 - (record.reduce((sum, byte) => sum + byte, 0) & 0xff)) & 0xff;
    lines.push(`:${[...record, checksum].map((byte) => byte.toString(16).padStart(2, '0')).join('').toUpperCase()}`);
  }
  lines.push(':00000001FF');
  const path = join(folder, name);
  writeFileSync(path, `${lines.join('\n')}\n`);
  return path;
}

/** Put in the page before it loads: each screen wake lock Chromium grants, when, and when it let go. */
function watchWakeLock() {
  const taken = [];
  window.wakeLocksTaken = taken;
  const request = WakeLock.prototype.request;
  WakeLock.prototype.request = async function recordedRequest(type) {
    const sentinel = await request.call(this, type);
    const lock = { at: performance.now(), releasedAt: null };
    taken.push(lock);
    sentinel.addEventListener('release', () => {
      lock.releasedAt = performance.now();
    });
    return sentinel;
  };
}

/** Put in the page before it loads: a main-thread timer asked for every `tickMs`, each run recorded with the page's visibility. */
function tickTimer(tickMs) {
  const ticks = [];
  window.timerTicks = ticks;
  const tick = () => {
    ticks.push({ at: performance.now(), hidden: document.hidden });
    setTimeout(tick, tickMs);
  };
  tick();
}

/** Put in the page before it loads: the page's transfer timer worker fails to load (its script does not parse). */
function failingTimerWorker() {
  const RealBlob = Blob;
  window.Blob = class extends RealBlob {
    constructor(parts = [], options = {}) {
      const timer = parts.some((part) => typeof part === 'string' && part.includes("page's transfer timer"));
      super(timer ? ['not a script ('] : parts, options);
    }
  };
}

/** The source of a script that calls `script` (a function) with `args`, for a page's init scripts. */
function initScript(script, ...args) {
  return `(${script})(${args.map((arg) => JSON.stringify(arg)).join(', ')});`;
}

/** A fresh tab in front with the page loaded, stand-ins in place, and `hexPath` chosen and accepted. */
async function openPage(hexPath, { timerWorkerFails = false } = {}) {
  const tab = await chromium.attach(await chromium.newTab('about:blank'));
  await tab.addInitScript(initScript(recordingDevice, DEVICE_NAME));
  await tab.addInitScript(initScript(watchWakeLock));
  await tab.addInitScript(initScript(tickTimer, TICK_MS));
  if (timerWorkerFails) await tab.addInitScript(initScript(failingTimerWorker));
  await tab.goto(pageUrl);
  await tab.waitFor("document.body?.dataset.ready === 'true'", WAIT_MS);
  await tab.setInputFile('#file-input', hexPath);
  await tab.waitFor("/accepted\\.$/.test(document.getElementById('page-status').textContent)", WAIT_MS);
  await tab.evaluate("document.getElementById('find-outputs').click()");
  await tab.waitFor("/found/.test(document.getElementById('send-status').textContent)", WAIT_MS);
  return tab;
}

/**
 * Presses Send and, once the first message is out (the page has taken the
 * screen wake lock by then), brings another tab in front. Resolves to that
 * tab's id and the number of messages sent before the page was hidden.
 */
async function sendAndLeave(tab) {
  await tab.evaluate(`document.getElementById('gap-input').value = '${GAP_MS}';
    document.getElementById('send-button').click();
    new Promise((started) => {
      const look = () => (window.recordingDevice.sent.length > 0 ? started() : setTimeout(look));
      look();
    })`);
  const other = await chromium.newTab('about:blank');
  assert.equal(await tab.evaluate('document.visibilityState'), 'hidden', 'the page hidden behind the other tab');
  return { other, sentVisible: await tab.evaluate('window.recordingDevice.sent.length') };
}

/** Waits, looking rarely, until the transfer in `tab` has ended. */
async function transferEnded(tab, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (!(await tab.evaluate("document.getElementById('stop-button').disabled"))) {
    assert.ok(Date.now() < until, `the transfer still runs after ${timeoutMs} ms`);
    await new Promise((resolve) => {
      setTimeout(resolve, LOOK_AT_HIDDEN_MS);
    });
  }
}

function cableMs(message) {
  return (1000 * message.bytes.length) / CABLE_BYTES_PER_SECOND;
}

/** The least time from each message to the next at the gap, summed: the time the pace takes. */
function paceMs(sent) {
  return sent.slice(0, -1).reduce((sum, message) => sum + cableMs(message) + GAP_MS, 0);
}

/** Every message the device got equals the .syx, in order; none left sooner than the pace allows. */
function assertWholeAndPaced(sent, hexPath, name) {
  const expected = splitMessages(runNative(VORLANE, hexPath, name, false).output);
  assert.equal(sent.length, expected.length, 'every message sent');
  assert.deepEqual(sent.map(({ bytes }) => bytes), expected, 'every message whole, in order');
  for (let index = 1; index < sent.length; index += 1) {
    const spacing = sent[index].at - sent[index - 1].at;
    const least = cableMs(sent[index - 1]) + GAP_MS;
    assert.ok(spacing >= least - 1e-6, `message ${index + 1} left ${spacing} ms after its predecessor, sooner than ${least} ms`);
  }
}

/**
 * The page's status is vorlane-send's sentence for a whole transfer, and its
 * time is the true one: from the first message until the last had crossed
 * the cable, as the stand-in saw them (to the shown unit: tenths of a second
 * below a minute, whole seconds above, rounded), never less, and no more
 * than the page's clock can run over.
 */
function assertSentInTrueTime(status, sent, hexPath) {
  const time = /in (?:(\d+) min )?([0-9.]+) s\.$/.exec(status);
  assert.ok(time, status);
  const shownMs = (60 * Number(time[1] ?? 0) + Number(time[2])) * 1000;
  const sentence = spawnSync(OUTCOME_TEXT, [hexPath, 'sent', DEVICE_NAME, String(sent.length), String(Math.round(shownMs))],
    { encoding: 'utf8' });
  assert.equal(status, sentence.stdout.trimEnd(), 'vorlane-send\'s sentence');
  const trueMs = sent.at(-1).at + cableMs(sent.at(-1)) - sent[0].at;
  const roundingMs = (time[1] === undefined ? 100 : 1000) / 2;
  assert.ok(shownMs >= trueMs - roundingMs && shownMs <= trueMs + roundingMs + CLOCK_LATENESS_MS,
    `shown ${shownMs} ms, truly ${trueMs} ms`);
}

/** Chromium ran the page's main-thread timers at most once a second while it was hidden. */
async function assertThrottled(tab, what) {
  const ticks = (await tab.evaluate('window.timerTicks')).filter(({ hidden }) => hidden);
  assert.ok(ticks.length > 1, `${what}: the page was hidden`);
  const hiddenSeconds = (ticks.at(-1).at - ticks[0].at) / 1000;
  assert.ok(
    ticks.length <= HIDDEN_TICKS_PER_SECOND * hiddenSeconds + 2,
    `${what}: ${ticks.length} runs of a ${TICK_MS} ms timer in ${hiddenSeconds} s hidden: Chromium did not throttle the page`,
  );
}

test('a transfer of a minute with the tab hidden for its whole length: whole, paced, not held back, the true time', { timeout: TEST_TIMEOUT_MS }, async () => {
  const name = 'minute.hex';
  const hexPath = hexFirmware(name, MINUTE_BLOCKS);
  const tab = await openPage(hexPath);
  const { other, sentVisible } = await sendAndLeave(tab);
  await transferEnded(tab, MINUTE_TRANSFER_LIMIT_MS);
  assert.equal(await tab.evaluate('document.visibilityState'), 'hidden', 'hidden until the end');
  const { sent, opens, closes } = await tab.evaluate('window.recordingDevice');
  await tab.bringToFront();
  await chromium.send('Target.closeTarget', { targetId: other });

  assert.ok(paceMs(sent) >= 60_000, `a transfer of ${paceMs(sent)} ms`);
  assert.ok(sentVisible <= SENT_BEFORE_HIDDEN && sent.slice(sentVisible).every(({ hidden }) => hidden),
    `hidden from message ${sentVisible + 1} on`);
  await assertThrottled(tab, 'the minute');
  assertWholeAndPaced(sent, hexPath, name);
  const tookMs = sent.at(-1).at - sent[0].at;
  assert.ok(tookMs <= KEPT_PACE_FACTOR * paceMs(sent), `${tookMs} ms for a pace of ${paceMs(sent)} ms: held back`);
  assert.equal(await tab.evaluate("document.getElementById('pace-note').hidden"), true, 'not behind its pace');
  assertSentInTrueTime(await tab.evaluate("document.getElementById('send-status').textContent"), sent, hexPath);
  assert.deepEqual([opens, closes], [1, 1], 'the output opened once and closed');
  // The lock was taken at the start and let go by Chromium when the page hid;
  // the transfer was over when it came back, so none was taken again.
  const locks = await tab.evaluate('window.wakeLocksTaken');
  assert.equal(locks.length, 1, 'one wake lock');
  assert.ok(locks[0].releasedAt !== null && locks[0].releasedAt < sent.at(-1).at, 'let go of while hidden');
});

test('a transfer the hidden tab holds back: the page says so while it runs, takes the wake lock again when shown, and tells the true time', { timeout: TEST_TIMEOUT_MS }, async () => {
  const name = 'held-back.hex';
  const hexPath = hexFirmware(name, HELD_BACK_BLOCKS);
  const tab = await openPage(hexPath, { timerWorkerFails: true });
  const { other } = await sendAndLeave(tab);
  await tab.waitFor("!document.getElementById('pace-note').hidden", WAIT_MS);
  const note = await tab.evaluate("document.getElementById('pace-note').textContent");
  const seen = await tab.evaluate(`({ hidden: document.hidden, sending: !document.getElementById('stop-button').disabled,
    at: performance.now(), sent: window.recordingDevice.sent.length })`);
  assert.ok(seen.hidden && seen.sending, 'told while hidden, while the transfer runs');
  const told = /^Behind its pace: ([0-9.]+) s so far for (\d+) of (\d+) messages, which take ([0-9.]+) s at this gap\. The browser is holding this page back/.exec(note);
  assert.ok(told, note);
  const [, elapsedSeconds, sentCount, total, dueSeconds] = told;
  assert.equal(Number(total), HELD_BACK_BLOCKS + 2);
  assert.ok(Number(sentCount) <= seen.sent, note);
  assert.ok(Number(elapsedSeconds) > Number(dueSeconds), note);

  await tab.bringToFront();
  await chromium.send('Target.closeTarget', { targetId: other });
  await transferEnded(tab, WAIT_MS * 2);
  const { sent } = await tab.evaluate('window.recordingDevice');
  await assertThrottled(tab, 'the transfer held back');
  assertWholeAndPaced(sent, hexPath, name);
  assertSentInTrueTime(await tab.evaluate("document.getElementById('send-status').textContent"), sent, hexPath);
  // Taken at the start, let go of by Chromium while hidden, taken again when
  // shown mid-transfer, let go of at the end.
  const locks = await tab.evaluate('window.wakeLocksTaken');
  assert.equal(locks.length, 2, 'the wake lock taken again');
  assert.ok(locks[1].at > seen.at && locks[1].at < sent.at(-1).at, 'taken again while the transfer ran');
  assert.ok(locks.every(({ releasedAt }) => releasedAt !== null), 'let go of at the end');
});
