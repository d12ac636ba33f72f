// Shared by the browser tests and the benchmark: a static file server on
// localhost for the built site, Debian's Chromium under Playwright, the
// native converter run the way a user runs it, and a SysEx stream split into
// its messages.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
};

/** Serves the folder `root` on a free port of 127.0.0.1; resolves to {url, close}. */
export function serveFolder(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
    const file = join(root, path.endsWith('/') ? `${path}index.html` : path);
    if (!file.startsWith(root) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://localhost:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

/**
 * Debian's Chromium, headless, with a fresh profile folder that is removed on
 * close. Resolves to {context, close}; each test opens its pages in `context`.
 * `timeout`: how long it may take to start (ms).
 */
export async function launchChromium({ timeout = 60_000 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vorlane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VORLANE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    timeout,
    acceptDownloads: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Runs the native `vorlane [-r] NAME` in a folder holding only a copy of
 * `source` at the relative path NAME; returns {status, console, output} like the page's
 * window.vorlane.convert, `output` a Buffer or null.
 */
export function runNative(vorlane, source, name, raw) {
  const folder = mkdtempSync(join(tmpdir(), 'vorlane-native-'));
  try {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    copyFileSync(source, join(folder, name));
    const result = spawnSync(vorlane, raw ? ['-r', name] : [name], { cwd: folder, timeout: 60_000 });
    const outputPath = join(folder, `${name}${raw ? '.raw' : '.syx'}`);
    return {
      status: result.status,
      console: result.stdout.toString('utf8'),
      output: existsSync(outputPath) ? readFileSync(outputPath) : null,
    };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

/** The messages of a SysEx stream: F0 up to and including F7. */
export function splitMessages(stream) {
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
