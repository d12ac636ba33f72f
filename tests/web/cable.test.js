// The page in Debian's Chromium inside the test virtual machine, sending a
// firmware through Web MIDI to the USB MIDI cable model, in three cases in
// turn with one Chromium: for each, tests/vm/with-cable plugs a fresh cable
// in and records what left its wire; tests/vm/page_cable_test.sh checks the
// records afterwards. The path is a user's on Linux: Chromium -> the ALSA
// sequencer -> the kernel's bridge to the card -> snd-usb-audio -> the cable.
// The page is the one file, opened from disk, and the test grants MIDI access
// with System Exclusive messages as a user would.
//
// The cases:
//   whole        a cable with 2 stop bits, the page's default gap: "Sent"
//   pulled       the cable pulled out once message 10 has left the wire: the
//                page says the device went away after message k >= 10
//   pulled_last  the same once message 31 of 32 has left the wire: the page
//                hands the last to the browser before it hears of the cable,
//                and still never says "Sent"
//
// Environment: VORLANE_SITE (build/web), VORLANE_FIRMWARE (the HEX file to
// send), VORLANE_WITH_CABLE (tests/vm/with-cable), VORLANE_CABLE_PROGRAM (the
// cable model), VORLANE_WORK (a folder: each case leaves CASE.record, the
// cable's record, CASE.said, what the page said at the end, and for a pulled
// cable CASE.pulled-after, the message after which it was pulled).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';

import { launchChromium } from './support.js';

const SITE = process.env.VORLANE_SITE;
const FIRMWARE = process.env.VORLANE_FIRMWARE;
const WITH_CABLE = process.env.VORLANE_WITH_CABLE;
const CABLE_PROGRAM = process.env.VORLANE_CABLE_PROGRAM;
const WORK = process.env.VORLANE_WORK;

/** Each case: the cable's options and, for a pulled cable, the message after which it goes. */
const CASES = [
  { name: 'whole', cable: ['--stop-bits', '2'] },
  { name: 'pulled', pulledAfter: 10 },
  { name: 'pulled_last', pulledAfter: 31 },
];

/** Chromium under emulation on a busy machine: a minute or two to start, seconds to answer. */
const BROWSER_TIMEOUT_MS = 480_000;
const WAIT_MS = 300_000;
/** A transfer at the default gap: well under 300 ms a message, however slow the machine. */
const TRANSFER_TIMEOUT_MS = 600_000;
/** with-cable binds the cable within its own setup limit (60 s) and drains the wire in a minute. */
const CABLE_TIMEOUT_MS = 180_000;
const POLL_MS = 50;

const monotonicSeconds = () => (Number(process.hrtime.bigint()) / 1e9).toFixed(6);
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const seconds = (since) => ((performance.now() - since) / 1000).toFixed(1);

/**
 * Plugs a cable in with `options` (with-cable, recording to `record`) and
 * holds it there until `unplug()`; resolves to {environment, unplug, ended}
 * once the cable is bound, `environment` the CABLE_* variables with-cable
 * gives its command, `ended` a promise of with-cable's exit status.
 */
async function plugCable(options, record) {
  const holder = mkdtempSync(join(tmpdir(), 'vorlane-cable-'));
  const environmentFile = join(holder, 'environment');
  const doneFile = join(holder, 'done');
  // with-cable's command: writes its CABLE_* variables, then holds the cable
  // until the test is done with it (or with-cable passes on a signal).
  const hold = 'env | grep "^CABLE_" > "$0.new" && mv "$0.new" "$0" && '
    + 'while [ ! -e "$1" ]; do sleep 0.05; done';
  const child = spawn(WITH_CABLE, ['--program', CABLE_PROGRAM, ...options, '--record', record, '--verbose',
    '--', 'sh', '-c', hold, environmentFile, doneFile], { stdio: ['ignore', 'inherit', 'inherit'] });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? 128 + signal)));
  let exited = false;
  ended.then(() => { exited = true; });
  const started = performance.now();
  while (!existsSync(environmentFile)) {
    assert.ok(!exited, 'with-cable ended before the cable was bound');
    assert.ok(performance.now() - started < CABLE_TIMEOUT_MS, 'the cable was not bound in time');
    await sleep(POLL_MS);
  }
  const environment = Object.fromEntries(readFileSync(environmentFile, 'utf8').trim().split('\n')
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
  return {
    environment,
    ended,
    async unplug() {
      writeFileSync(doneFile, '');
      const status = await ended;
      rmSync(holder, { recursive: true, force: true });
      return status;
    },
  };
}

let chromium;
let folder;

before(async () => {
  for (const [name, value] of Object.entries({
    VORLANE_SITE: SITE, VORLANE_FIRMWARE: FIRMWARE, VORLANE_WITH_CABLE: WITH_CABLE,
    VORLANE_CABLE_PROGRAM: CABLE_PROGRAM, VORLANE_WORK: WORK,
  })) {
    assert.ok(value, `${name} must be set`);
  }
  folder = mkdtempSync(join(tmpdir(), 'vorlane-page-'));
  copyFileSync(join(SITE, 'vorlane.html'), join(folder, 'vorlane.html'));
  const started = performance.now();
  chromium = await launchChromium({ timeout: BROWSER_TIMEOUT_MS });
  console.log(`Chromium started in ${seconds(started)} s`);
  await chromium.context.grantPermissions(['midi', 'midi-sysex']);
}, { timeout: BROWSER_TIMEOUT_MS });

after(async () => {
  await chromium?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** Sends the firmware with the page to the cable named `portName`; resolves to what the page said at the end and the message count. */
async function sendWithPage(portName) {
  let started = performance.now();
  const page = await chromium.context.newPage();
  try {
    page.setDefaultTimeout(WAIT_MS);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(pathToFileURL(join(folder, 'vorlane.html')).href);
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.setInputFiles('#file-input', FIRMWARE);
    await page.waitForFunction(() => /accepted\.$/.test(document.getElementById('page-status').textContent));
    console.log(`The page ready, the firmware accepted at ${seconds(started)} s`);

    await page.click('#find-outputs');
    await page.waitForFunction(() => /found/.test(document.getElementById('send-status').textContent));
    const outputs = await page.$$eval('#output-select option', (options) => options.map(({ value, text }) => ({ value, text })));
    const cable = outputs.find(({ text }) => text === portName);
    assert.ok(cable, `the cable's port "${portName}" is listed; the page lists ${JSON.stringify(outputs.map(({ text }) => text))}`);
    await page.selectOption('#output-select', cable.value);
    // When Chromium tells the page that the cable went, on the guest's
    // monotonic clock (as the cable's record and udev keep time).
    await page.exposeFunction('cableWentAway', () => {
      console.log(`Chromium told of the cable gone at ${monotonicSeconds()} s (monotonic)`);
    });
    await page.evaluate(async (name) => {
      const access = await navigator.requestMIDIAccess({ sysex: true });
      access.addEventListener('statechange', ({ port }) => {
        if (port.name === name && port.state === 'disconnected') window.cableWentAway();
      });
    }, portName);

    started = performance.now();
    await page.click('#send-button'); // at the gap the page offers
    await page.waitForFunction(() => !document.getElementById('stop-button').disabled);
    await page.waitForFunction(() => document.getElementById('stop-button').disabled, null,
      { timeout: TRANSFER_TIMEOUT_MS });
    const said = await page.textContent('#send-status');
    console.log(`The page said, ${seconds(started)} s after Send (gap ${await page.inputValue('#gap-input')} ms): ${said}`);
    const messages = Number(await page.getAttribute('#send-progress', 'max'));
    assert.deepEqual(errors, []);
    return { said, messages };
  } finally {
    await page.close();
  }
}

for (const { name, pulledAfter, cable = ['--stop-bits', '1', '--unplug-after', String(pulledAfter)] } of CASES) {
  test(`the page on the USB MIDI cable through Chromium's Web MIDI: ${name}`, { timeout: CABLE_TIMEOUT_MS + TRANSFER_TIMEOUT_MS }, async () => {
    if (pulledAfter !== undefined) writeFileSync(join(WORK, `${name}.pulled-after`), `${pulledAfter}\n`);
    const plugged = await plugCable(cable, join(WORK, `${name}.record`));
    let said;
    let messages;
    try {
      ({ said, messages } = await sendWithPage(plugged.environment.CABLE_PORT_NAME));
      writeFileSync(join(WORK, `${name}.said`), `${said}\n`);
    } finally {
      await plugged.unplug();
    }
    assert.equal(await plugged.ended, 0, 'with-cable ends with status 0');
    if (pulledAfter === undefined) {
      assert.match(said, new RegExp(`^Sent \\d+ blocks in ${messages} messages in `));
      return;
    }
    const portName = plugged.environment.CABLE_PORT_NAME;
    const gone = said.match(new RegExp(`^Error: the MIDI port "${escaped(portName)}" went away after message (\\d+) of ${messages}\\. `));
    assert.ok(gone, `the page says the device went away: ${said}`);
    // The page counts what it handed to the browser: at least what left the
    // wire (page_cable_test.sh compares it with the record).
    assert.ok(Number(gone[1]) >= pulledAfter, `went away after message ${gone[1]}: at least ${pulledAfter}`);
  });
}
