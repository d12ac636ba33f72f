// Times the web page in Debian's Chromium on large HEX files chosen through
// its file input, and prints a Markdown table: the time from the choice to
// the verdict, beside the floor any page has (the same browser only reading
// the file in a worker through file.stream()) and the native `vorlane -r`;
// the main thread's longest stall (a timer loop in the page); and how much
// the browser's memory grew (resident memory of all its processes, peak
// during the run and what stays after it).
//
// Usage: node bench/web-large.mjs SITE VORLANE FILE...
//   SITE   a folder holding vorlane.html (opened from disk, copied alone into
//          an empty folder) or a site to serve (its index.html)
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { launchChromium, serveFolder } from '../tests/web/support.js';

const [site, vorlaneArgument, ...files] = process.argv.slice(2);
const vorlane = resolve(vorlaneArgument);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SAMPLE_MS = 50;
const TIMER_MS = 10;
const PAGE_TIMEOUT_MS = Number(process.env.BENCH_TIMEOUT_MS ?? 300_000);
const PAGE_SIZE_KB = 1024;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** Process ids of the browser started with `profile` and all its descendants. */
function browserProcesses(profile) {
  const parents = new Map();
  let root = null;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(entry, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!root && readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(`--user-data-dir=${profile}`)) {
        root = entry;
      }
    } catch {
      // The process ended meanwhile.
    }
  }
  const found = new Set(root ? [root] : []);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (!found.has(pid) && found.has(parent)) {
        found.add(pid);
        grew = true;
      }
    }
  }
  return [...found];
}

/** Resident memory of the browser's processes together, in MiB. */
function browserMemoryMib(profile) {
  let kb = 0;
  for (const pid of browserProcesses(profile)) {
    try {
      const match = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (match) kb += Number(match[1]);
    } catch {
      // The process ended meanwhile.
    }
  }
  return kb / PAGE_SIZE_KB;
}

/** Opens the page: from disk when SITE holds vorlane.html, else served. */
async function openPage(context) {
  const page = await context.newPage();
  page.setDefaultTimeout(PAGE_TIMEOUT_MS);
  let close = async () => {};
  if (existsSync(join(site, 'vorlane.html'))) {
    const folder = mkdtempSync(join(tmpdir(), 'vorlane-bench-page-'));
    copyFileSync(join(site, 'vorlane.html'), join(folder, 'vorlane.html'));
    await page.goto(pathToFileURL(join(folder, 'vorlane.html')).href);
    close = async () => rmSync(folder, { recursive: true, force: true });
  } else {
    const server = await serveFolder(resolve(site));
    await page.goto(server.url);
    close = server.close;
  }
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  // A second file input, for the read-only floor, and the stall timer.
  await page.evaluate((timerMs) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'bench-input';
    input.hidden = true;
    document.body.append(input);
    const stall = { last: performance.now(), longest: 0 };
    window.benchStall = stall;
    setInterval(() => {
      const now = performance.now();
      stall.longest = Math.max(stall.longest, now - stall.last);
      stall.last = now;
    }, timerMs);
  }, TIMER_MS);
  return { page, close };
}

/** Ms the browser takes only to read the file in a worker via file.stream(). */
async function readFloorMs(page, file) {
  await page.evaluate(() => {
    document.getElementById('bench-input').value = '';
  });
  await page.setInputFiles('#bench-input', file);
  return page.evaluate(() => new Promise((done, fail) => {
    const source = `onmessage = async ({ data: file }) => {
      const started = performance.now();
      const reader = file.stream().getReader();
      let bytes = 0;
      for (;;) { const { done, value } = await reader.read(); if (done) break; bytes += value.length; }
      postMessage({ ms: performance.now() - started, bytes });
    };`;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = ({ data }) => {
      worker.terminate();
      done(data.ms);
    };
    worker.onerror = (event) => fail(new Error(event.message));
    worker.postMessage(document.getElementById('bench-input').files[0]);
  }));
}

/** Chooses `file` in the page's own input; times it to the verdict. */
async function pageRun(page, file, profile) {
  await page.evaluate(() => {
    // The same file chosen again fires no change event unless the choice is cleared.
    document.getElementById('file-input').value = '';
    document.getElementById('page-status').textContent = '';
    window.benchStall.longest = 0;
    window.benchStall.last = performance.now();
  });
  const before = browserMemoryMib(profile);
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, browserMemoryMib(profile));
  }, SAMPLE_MS);
  const started = await page.evaluate(() => performance.now());
  await page.setInputFiles('#file-input', file);
  const verdict = await page.waitForFunction(() => {
    const text = document.getElementById('page-status').textContent;
    return /(accepted|refused)\.$|could not be read/.test(text) && { text, at: performance.now() };
  }, null, { polling: 5 }).catch(async (error) => {
    throw new Error(`${error.message}; the page says: ${await page.textContent('#page-status')}`);
  });
  const { text, at } = await verdict.jsonValue();
  clearInterval(sampler);
  // Let the page settle and collect what it let go of.
  await page.waitForTimeout(1000);
  const stall = await page.evaluate(() => window.benchStall.longest);
  const after = browserMemoryMib(profile);
  return { ms: at - started, stall, grew: peak - before, kept: after - before, text };
}

function nativeMs(file) {
  const folder = mkdtempSync(join(tmpdir(), 'vorlane-bench-native-'));
  try {
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      const started = process.hrtime.bigint();
      const run = spawnSync(vorlane, ['-r', file], { cwd: folder });
      if (run.status === null) throw new Error(`${vorlane} did not run: ${run.error?.message}`);
      times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    return median(times);
  } finally {
    rmSync(`${file}.raw`, { force: true });
    rmSync(folder, { recursive: true, force: true });
  }
}

const chromium = await launchChromium();
try {
  const { page, close } = await openPage(chromium.context);
  console.log(`Median of ${RUNS} runs; memory: all the browser's processes, resident.`);
  console.log();
  console.log('| File | MB | native `vorlane -r` ms | read-only floor ms | page ms | page / floor '
    + '| longest stall ms | memory growth MiB (peak) | kept after MiB | verdict |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---|');
  for (const file of files) {
    const floor = [];
    const runs = [];
    for (let run = 0; run < RUNS; run += 1) {
      floor.push(await readFloorMs(page, file));
      runs.push(await pageRun(page, file, chromium.profile));
    }
    const row = {
      ms: median(runs.map((r) => r.ms)),
      stall: Math.max(...runs.map((r) => r.stall)),
      grew: Math.max(...runs.map((r) => r.grew)),
      kept: Math.max(...runs.map((r) => r.kept)),
    };
    const floorMs = median(floor);
    const mb = statSync(file).size / 1e6;
    console.log(`| ${file.split('/').pop()} | ${mb.toFixed(0)} | ${nativeMs(file).toFixed(0)} `
      + `| ${floorMs.toFixed(0)} | ${row.ms.toFixed(0)} | ${(row.ms / floorMs).toFixed(2)} `
      + `| ${row.stall.toFixed(0)} | ${row.grew.toFixed(0)} | ${row.kept.toFixed(0)} `
      + `| ${runs[0].text.replace(/\|/g, '/')} |`);
  }
  console.log();
  console.log(`Chromium: ${await page.evaluate(() => navigator.userAgent)}`);
  await page.close();
  await close();
} finally {
  await chromium.close();
}
