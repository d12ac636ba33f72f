// The browser's own permission for MIDI access with System Exclusive
// messages, with Chromium's real Web MIDI (no stand-in), the page opened from
// disk: blocked in the browser's settings for the page, or asked and not
// granted (headless Chromium answers its own prompt with no), the page shows
// its advice for a refusal; granted, it gets past the permission, to the
// outputs or, on a computer without a MIDI system, to that system's failure,
// never to the advice for a refusal.
//
// Environment: VORLANE_SITE (build/web), VORLANE_FIXTURES (tests/fixtures/real).
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchChromium } from './support.js';

const SITE = process.env.VORLANE_SITE;
const FIXTURES = process.env.VORLANE_FIXTURES;

const TEST_TIMEOUT_MS = 120_000;
const WAIT_MS = 30_000;
const REFUSED = /^The browser did not allow this page to send System Exclusive messages to MIDI devices\. Allow MIDI device access for this site in the browser’s site settings, then press “Find MIDI outputs” again\./;
/** Where the page goes once the browser has granted MIDI access. */
const PAST_THE_PERMISSION = /^(\d+ MIDI outputs? found\.|No MIDI output found\.|The computer’s MIDI system failed: .* This is not a matter of permission\.)/;

let folder;
let pageUrl;
let chromium;

before(async () => {
  for (const [name, value] of Object.entries({ SITE, FIXTURES })) assert.ok(value, `VORLANE_${name} must be set`);
  folder = mkdtempSync(join(tmpdir(), 'vorlane-permission-'));
  copyFileSync(join(SITE, 'vorlane.html'), join(folder, 'vorlane.html'));
  pageUrl = pathToFileURL(join(folder, 'vorlane.html')).href;
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** The permission for MIDI access with System Exclusive messages as the browser keeps it, per way it is given. */
const PERMISSIONS = {
  /** Blocked in the browser's settings for the page, as its site settings' "Block" does. */
  async blocked(page) {
    // Kept by the browser while the session that set it lasts: the page's.
    const session = await chromium.context.newCDPSession(page);
    await session.send('Browser.setPermission', { permission: { name: 'midi', sysex: true }, setting: 'denied' });
  },
  /** Never given: the page asks, and the browser's prompt answers. */
  async asked() {},
  /** Granted, as the prompt's "Allow" does. */
  async granted() {
    await chromium.context.grantPermissions(['midi', 'midi-sysex']);
  },
};

test('MIDI access refused or granted by the browser\'s own permission: the page says what the user sees for each', { timeout: TEST_TIMEOUT_MS }, async () => {
  for (const [permission, stateBefore, told] of [
    ['blocked', 'denied', REFUSED],
    ['asked', 'prompt', REFUSED],
    ['granted', 'granted', PAST_THE_PERMISSION],
  ]) {
    await chromium.context.clearPermissions();
    const page = await chromium.context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    await PERMISSIONS[permission](page);
    await page.goto(pageUrl);
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    const state = () => page.evaluate(async () => (await navigator.permissions.query({ name: 'midi', sysex: true })).state);
    assert.equal(await state(), stateBefore, `${permission}: the browser's permission`);
    await page.setInputFiles('#file-input', join(FIXTURES, 'avr-tiny.hex'));
    await page.waitForFunction(() => /accepted\.$/.test(document.getElementById('page-status').textContent));
    await page.click('#find-outputs');
    await page.waitForFunction(() => !/Asking/.test(document.getElementById('send-status').textContent));
    assert.equal(await page.isVisible('#send-status'), true, permission);
    assert.match(await page.textContent('#send-status'), told, permission);
    if (told === REFUSED) assert.equal(await page.isDisabled('#send-button'), true, `${permission}: nothing can be sent`);
    await page.close();
  }
});
