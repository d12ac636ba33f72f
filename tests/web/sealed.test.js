// The page sealed by its Content-Security-Policy, in Debian's Chromium, the
// one file opened from disk: converting, downloading and sending (to a
// stand-in device) work, and neither the page nor its workers breach the
// policy (Chromium logs each breach, and fires an event); then a script in
// the page tries each way out (fetch, XMLHttpRequest, an image,
// sendBeacon, a WebSocket, a fetch from a worker made from a blob) towards a
// server on this machine, started here: none reaches it, while from a page
// without the policy, opened from disk the same way, every one does.
//
// Environment: VORLANE_BINARY (the native vorlane), VORLANE_SITE (build/web),
// VORLANE_FIXTURES (tests/fixtures/real).
import assert from 'node:assert/strict';
import {
  copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { recordingDevice } from './recording-device.js';
import { launchChromium, runNative, splitMessages } from './support.js';

const VORLANE = process.env.VORLANE_BINARY;
const SITE = process.env.VORLANE_SITE;
const FIXTURES = process.env.VORLANE_FIXTURES;

const TEST_TIMEOUT_MS = 120_000;
const WAIT_MS = 30_000;
const DEVICE_NAME = 'Stand-in device';
/** How long each way out may take to reach the server, or to fail. */
const WAY_OUT_MS = 3000;
/** The ways out, each named by the path it asks the server for. */
const WAYS_OUT = ['fetch', 'xhr', 'image', 'beacon', 'websocket', 'worker'];
/** How many of the page's first lines a person viewing its source reads the policy in. */
const POLICY_LINES = 20;
const FIRMWARE = 'avr-tiny.hex';

let folder;
let server;
let chromium;

/** A server on 127.0.0.1 that records the path of every request, WebSocket handshakes too. */
function recordingServer() {
  const arrived = [];
  const http = createServer((request, response) => {
    arrived.push(request.url);
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end();
  });
  http.on('upgrade', (request, socket) => {
    arrived.push(request.url);
    socket.destroy();
  });
  return new Promise((resolve) => {
    http.listen(0, '127.0.0.1', () => resolve({
      arrived,
      url: `http://127.0.0.1:${http.address().port}/`,
      close: () => new Promise((done) => {
        http.closeAllConnections();
        http.close(done);
      }),
    }));
  });
}

before(async () => {
  const settings = { BINARY: VORLANE, SITE, FIXTURES };
  for (const [name, value] of Object.entries(settings)) assert.ok(value, `VORLANE_${name} must be set`);
  folder = mkdtempSync(join(tmpdir(), 'vorlane-sealed-'));
  copyFileSync(join(SITE, 'vorlane.html'), join(folder, 'vorlane.html'));
  writeFileSync(join(folder, 'open.html'), '<!doctype html><html lang="en"><title>No policy</title></html>\n');
  server = await recordingServer();
  chromium = await launchChromium();
});

after(async () => {
  await chromium?.close();
  await server?.close();
  rmSync(folder, { recursive: true, force: true });
});

/** Put in the page before it loads: every breach of its policy the page reports, in window.policyBreaches. */
function recordPolicyBreaches() {
  const breaches = [];
  window.policyBreaches = breaches;
  document.addEventListener('securitypolicyviolation', (event) => {
    breaches.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
}

/**
 * Put in the page before it loads, and by it in every worker made from a
 * script Blob (the page's, theirs, the test's): each breach of the policy
 * in a worker is logged to its console, where the test hears it.
 */
function logBreachesInWorkers() {
  if (typeof WorkerGlobalScope !== 'undefined') {
    self.addEventListener('securitypolicyviolation', (event) => {
      console.error(`Content Security Policy breach in a worker: ${event.effectiveDirective} ${event.blockedURI}`);
    });
  }
  const prelude = `(${logBreachesInWorkers})();\n`;
  const RealBlob = self.Blob;
  self.Blob = class extends RealBlob {
    constructor(parts = [], options = {}) {
      super(options.type === 'text/javascript' ? [prelude, ...parts] : parts, options);
    }
  };
}

/** Opens `file` of the test's folder from disk, recording the page's reports of a breach of its policy. */
async function openFromDisk(file) {
  const page = await chromium.context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  page.errors = [];
  page.breaches = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) page.breaches.push(message.text());
  });
  page.on('worker', (worker) => worker.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) page.breaches.push(message.text());
  }));
  await page.addInitScript(recordPolicyBreaches);
  await page.addInitScript(logBreachesInWorkers);
  await page.addInitScript(recordingDevice, DEVICE_NAME);
  await page.goto(pathToFileURL(join(folder, file)).href);
  return page;
}

/**
 * Run in a page: tries every way out towards `base`, each asking for its own
 * path; resolves once each has reached the server, failed, or taken too long.
 */
function tryEveryWayOut({ base, waitMs }) {
  const settled = (start) => new Promise((resolve) => {
    setTimeout(resolve, waitMs);
    try {
      start(resolve);
    } catch {
      resolve();
    }
  });
  const workerSource = `fetch('${base}worker', { mode: 'no-cors' }).finally(() => postMessage('done'));`;
  const ways = {
    fetch: () => settled((done) => fetch(`${base}fetch`, { mode: 'no-cors' }).finally(done)),
    xhr: () => settled((done) => {
      const request = new XMLHttpRequest();
      request.onloadend = done;
      request.open('GET', `${base}xhr`);
      request.send();
    }),
    image: () => settled((done) => {
      const image = new Image();
      image.onload = done;
      image.onerror = done;
      image.src = `${base}image`;
    }),
    beacon: () => settled((done) => {
      navigator.sendBeacon(`${base}beacon`, 'firmware');
      setTimeout(done, waitMs);
    }),
    websocket: () => settled((done) => {
      const socket = new WebSocket(`${base.replace(/^http/, 'ws')}websocket`);
      socket.onerror = done;
      socket.onclose = done;
    }),
    worker: () => settled((done) => {
      const url = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
      const worker = new Worker(url);
      worker.onmessage = done;
      worker.onerror = done;
    }),
  };
  return Promise.all(Object.values(ways).map((way) => way()));
}

/** Which ways out reached the server from `page`, asked to go as `name`, in WAYS_OUT's order. */
async function waysThatArrived(page, name) {
  const base = `${server.url}${name}/`;
  await page.evaluate(tryEveryWayOut, { base, waitMs: WAY_OUT_MS });
  const arrived = server.arrived.filter((path) => path.startsWith(`/${name}/`)).map((path) => path.slice(name.length + 2));
  return WAYS_OUT.filter((way) => arrived.includes(way));
}

test('the policy is in the first lines of the page\'s source, and lets nothing run unnamed', () => {
  const head = readFileSync(join(SITE, 'vorlane.html'), 'utf8').split('\n').slice(0, POLICY_LINES).join('\n');
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(head)?.[1];
  assert.ok(policy, `no policy in the first ${POLICY_LINES} lines`);
  const directives = Object.fromEntries(policy.split(';').map((directive) => {
    const [name, ...sources] = directive.trim().split(/\s+/);
    return [name, sources];
  }));
  assert.deepEqual(directives['default-src'], ["'none'"]);
  for (const [name, sources] of Object.entries(directives)) {
    for (const loose of ["'unsafe-inline'", "'unsafe-eval'", '*', 'http:', 'https:', 'ws:', 'wss:', 'file:', "'self'"]) {
      assert.ok(!sources.includes(loose), `${name} allows ${loose}`);
    }
  }
});

test('from a page without the policy, opened from disk, every way out reaches the server', { timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openFromDisk('open.html');
  assert.deepEqual(await waysThatArrived(page, 'open'), WAYS_OUT);
  await page.close();
});

test('the sealed page converts, downloads and sends with no breach of its policy, and no way out reaches the server', { timeout: TEST_TIMEOUT_MS }, async () => {
  const page = await openFromDisk('vorlane.html');
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  const firmware = join(FIXTURES, FIRMWARE);
  await page.setInputFiles('#file-input', firmware);
  await page.waitForFunction(() => /accepted\.$/.test(document.getElementById('page-status').textContent));

  for (const raw of [false, true]) {
    const suffix = raw ? '.raw' : '.syx';
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click(`#download-list a[download$="${suffix}"]`),
    ]);
    assert.deepEqual(readFileSync(await download.path()), runNative(VORLANE, firmware, FIRMWARE, raw).output, suffix);
  }

  await page.click('#find-outputs');
  await page.waitForFunction(() => /found/.test(document.getElementById('send-status').textContent));
  await page.fill('#gap-input', '0');
  await page.click('#send-button');
  await page.waitForFunction(() => /^Sent /.test(document.getElementById('send-status').textContent));
  const { sent } = await page.evaluate(() => window.recordingDevice);
  assert.deepEqual(sent.map(({ bytes }) => bytes), splitMessages(runNative(VORLANE, firmware, FIRMWARE, false).output));

  assert.deepEqual(await page.evaluate(() => window.policyBreaches), [], 'the page breaks no rule of its own policy');
  assert.deepEqual(page.breaches, [], 'nor does it log a breach');
  assert.deepEqual(page.errors, []);

  assert.deepEqual(await waysThatArrived(page, 'sealed'), [], 'no way out reaches the server');
  // Each was stopped by the policy, not by chance: Chromium logged each
  // breach, the page's and the worker's.
  for (const way of WAYS_OUT) {
    assert.ok(page.breaches.some((breach) => breach.includes(`/sealed/${way}`)), `${way}: ${page.breaches.join('\n')}`);
  }
  await page.close();
});
