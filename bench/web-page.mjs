// Times the web page in Debian's Chromium on one firmware file and prints a
// Markdown table beside the native figures hyperfine measured.
// Usage: node bench/web-page.mjs SITE FIRMWARE NATIVE_JSON
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';

import { launchChromium, serveFolder } from '../tests/web/support.js';

const [site, firmware, nativeJson] = process.argv.slice(2);
const WARMUP = 3;
const RUNS = 30;
const MS_PER_SECOND = 1000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const server = await serveFolder(site);
const chromium = await launchChromium();
try {
  const page = await chromium.context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 60_000 });
  const name = basename(firmware);
  const bytes = readFileSync(firmware);

  // window.vorlane.convert, timed inside the page: the converter's whole run.
  const convertMs = await page.evaluate(async ({ fileName, base64, warmup, runs }) => {
    const input = Uint8Array.from(atob(base64), (char) => char.charCodeAt(0));
    const times = { syx: [], raw: [] };
    for (let run = 0; run < warmup + runs; run += 1) {
      for (const raw of [false, true]) {
        const started = performance.now();
        const result = await window.vorlane.convert(fileName, input, raw);
        const elapsed = performance.now() - started;
        if (result.status !== 0) throw new Error(result.console);
        if (run >= warmup) times[raw ? 'raw' : 'syx'].push(elapsed);
      }
    }
    return times;
  }, { fileName: name, base64: bytes.toString('base64'), warmup: WARMUP, runs: RUNS });

  // What a person waits for: from choosing the file to the map, figures and
  // downloads drawn on the page (two converter runs, the sender's plan, the
  // map), timed inside the page up to the next frame.
  const shownMs = await page.evaluate(async ({ fileName, base64, warmup, runs }) => {
    const input = document.getElementById('file-input');
    const status = document.getElementById('page-status');
    const file = new File([Uint8Array.from(atob(base64), (char) => char.charCodeAt(0))], fileName);
    const times = [];
    for (let run = 0; run < warmup + runs; run += 1) {
      status.textContent = '';
      const shown = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (/accepted\.$/.test(status.textContent)) {
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(resolve));
          }
        });
        observer.observe(status, { childList: true, characterData: true, subtree: true });
      });
      const transfer = new DataTransfer();
      transfer.items.add(file);
      const started = performance.now();
      input.files = transfer.files;
      input.dispatchEvent(new Event('change'));
      await shown;
      if (run >= warmup) times.push(performance.now() - started);
    }
    return times;
  }, { fileName: name, base64: bytes.toString('base64'), warmup: WARMUP, runs: RUNS });

  const native = JSON.parse(readFileSync(nativeJson, 'utf8')).results;
  const nativeMs = (label) => MS_PER_SECOND * native.find((r) => r.command === label).median;
  const rows = [
    ['native `vorlane` (process start to exit)', nativeMs('native vorlane')],
    ['native `vorlane -r`', nativeMs('native vorlane -r')],
    ['page `window.vorlane.convert(name, bytes, false)`', median(convertMs.syx)],
    ['page `window.vorlane.convert(name, bytes, true)`', median(convertMs.raw)],
    ['page, file chosen until map, figures and downloads are drawn', median(shownMs)],
  ];
  const base = rows[0][1];
  console.log(`Median of ${RUNS} runs after ${WARMUP} warm-up runs (native: hyperfine, 50 runs).`);
  console.log();
  console.log('| Run | Median ms | × native vorlane |');
  console.log('|---|---:|---:|');
  for (const [label, ms] of rows) console.log(`| ${label} | ${ms.toFixed(2)} | ${(ms / base).toFixed(1)} |`);
  console.log();
  console.log(`Chromium: ${chromium.context.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent))}`);
} finally {
  await chromium.close();
  await server.close();
}
