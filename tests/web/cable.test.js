// The page in Debian's Chromium inside the test virtual machine, sending a
// firmware through Web MIDI to the USB MIDI cable model (tests/vm/with-cable
// runs this with the cable plugged in; tests/vm/page_cable_test.sh checks
// what left the cable's wire afterwards). The path is a user's on Linux:
// Chromium -> the ALSA sequencer -> the kernel's bridge to the card ->
// snd-usb-audio -> the cable. The page is the one file, opened from disk, and
// the test grants MIDI access with System Exclusive messages as a user would.
//
// Environment: VORLANE_SITE (build/web), VORLANE_FIRMWARE (the HEX file to
// send), VORLANE_CABLE_CASE ("whole": the transfer ends with "Sent";
// "pulled", "pulled_last": the cable is pulled out once message
// VORLANE_PULLED_AFTER has left the wire, and the page says the device went
// away), CABLE_PORT_NAME
// (set by with-cable). What the page said at the end goes to VORLANE_PAGE_SAID,
// a file.
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchChromium } from './support.js';

const SITE = process.env.VORLANE_SITE;
const FIRMWARE = process.env.VORLANE_FIRMWARE;
const CASE = process.env.VORLANE_CABLE_CASE;
const PULLED_AFTER = Number(process.env.VORLANE_PULLED_AFTER);
const PORT_NAME = process.env.CABLE_PORT_NAME;
const PAGE_SAID = process.env.VORLANE_PAGE_SAID;

/** Chromium under emulation on a busy machine: a minute or two to start, seconds to answer. */
const BROWSER_TIMEOUT_MS = 480_000;
const WAIT_MS = 300_000;
/** A transfer at the default gap: well under 300 ms a message, however slow the machine. */
const TRANSFER_TIMEOUT_MS = 600_000;

const monotonicSeconds = () => (Number(process.hrtime.bigint()) / 1e9).toFixed(6);
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const seconds = (since) => ((performance.now() - since) / 1000).toFixed(1);

test(`the page on the USB MIDI cable through Chromium's Web MIDI: ${CASE}`, { timeout: BROWSER_TIMEOUT_MS + TRANSFER_TIMEOUT_MS }, async () => {
  for (const [name, value] of Object.entries({
    VORLANE_SITE: SITE, VORLANE_FIRMWARE: FIRMWARE, CABLE_PORT_NAME: PORT_NAME, VORLANE_PAGE_SAID: PAGE_SAID,
  })) {
    assert.ok(value, `${name} must be set`);
  }
  assert.ok(['whole', 'pulled', 'pulled_last'].includes(CASE),
    'VORLANE_CABLE_CASE is "whole", "pulled" or "pulled_last"');
  const folder = mkdtempSync(join(tmpdir(), 'vorlane-page-'));
  copyFileSync(join(SITE, 'vorlane.html'), join(folder, 'vorlane.html'));
  let started = performance.now();
  const chromium = await launchChromium({ timeout: BROWSER_TIMEOUT_MS });
  try {
    console.log(`Chromium started in ${seconds(started)} s`);
    started = performance.now();
    await chromium.context.grantPermissions(['midi', 'midi-sysex']);
    const page = await chromium.context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(pathToFileURL(join(folder, 'vorlane.html')).href);
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    console.log(`The page ready ${seconds(started)} s after Chromium's start`);
    await page.setInputFiles('#file-input', FIRMWARE);
    await page.waitForFunction(() => /accepted\.$/.test(document.getElementById('page-status').textContent));
    console.log(`The firmware accepted at ${seconds(started)} s`);

    await page.click('#find-outputs');
    await page.waitForFunction(() => /found/.test(document.getElementById('send-status').textContent));
    const outputs = await page.$$eval('#output-select option', (options) => options.map(({ value, text }) => ({ value, text })));
    const cable = outputs.find(({ text }) => text === PORT_NAME);
    assert.ok(cable, `the cable's port "${PORT_NAME}" is listed; the page lists ${JSON.stringify(outputs.map(({ text }) => text))}`);
    await page.selectOption('#output-select', cable.value);
    console.log(`The outputs listed at ${seconds(started)} s`);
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
    }, PORT_NAME);

    started = performance.now();
    await page.click('#send-button'); // at the gap the page offers
    await page.waitForFunction(() => !document.getElementById('cancel-button').disabled);
    await page.waitForFunction(() => document.getElementById('cancel-button').disabled, null,
      { timeout: TRANSFER_TIMEOUT_MS });
    const said = await page.textContent('#send-status');
    console.log(`The page said, ${seconds(started)} s after Send (gap ${await page.inputValue('#gap-input')} ms): ${said}`);
    writeFileSync(PAGE_SAID, `${said}\n`);

    const messages = Number(await page.getAttribute('#send-progress', 'max'));
    if (CASE === 'whole') {
      assert.match(said, new RegExp(`^Sent \\d+ blocks in ${messages} messages in `));
    } else {
      const gone = said.match(new RegExp(`^Error: the MIDI port "${escaped(PORT_NAME)}" went away after message (\\d+) of ${messages}\\. `));
      assert.ok(gone, `the page says the device went away: ${said}`);
      const after = Number(gone[1]);
      // The page counts what it handed to the browser: at least what left
      // the wire (page_cable_test.sh compares it with the record).
      assert.ok(after >= PULLED_AFTER, `went away after message ${after}: at least ${PULLED_AFTER}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await chromium.close();
    rmSync(folder, { recursive: true, force: true });
  }
});
