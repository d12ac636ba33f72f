// Debian's Chromium, headless, driven over the DevTools protocol itself
// through a pipe (--remote-debugging-pipe), for what Playwright cannot show:
// Playwright keeps every page it drives in view (its focus emulation counts
// as capturing the page), so a tab behind another is never hidden and its
// timers are never held back. Here a page behind another tab is hidden, as
// for a user, and Chromium throttles it as it throttles any background tab.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** The pipe's file descriptors in the browser: it reads commands from 3 and writes to 4. */
const COMMANDS_FD = 3;
const ANSWERS_FD = 4;
/** Messages on the pipe end with a NUL byte. */
const END_OF_MESSAGE = '\0';
const POLL_MS = 250;
const CLOSE_MS = 10_000;

/** Chromium's answer to one command, or its error. */
function settle(waiting, message) {
  if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
  else waiting.resolve(message.result);
}

/**
 * Starts Chromium with a fresh profile folder (removed on close). Resolves
 * to {send(method, params, sessionId), newTab(url), attach(targetId), close()}.
 */
export async function launchPipedChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'vorlane-chromium-'));
  const browser = spawn(process.env.VORLANE_CHROMIUM ?? '/usr/bin/chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => {
    browser.on('exit', resolve);
  });
  const commands = browser.stdio[COMMANDS_FD];
  const waiting = new Map();
  let nextId = 0;
  let unread = '';
  browser.stdio[ANSWERS_FD].on('data', (chunk) => {
    unread += chunk.toString('utf8');
    for (let end = unread.indexOf(END_OF_MESSAGE); end >= 0; end = unread.indexOf(END_OF_MESSAGE)) {
      const message = JSON.parse(unread.slice(0, end));
      unread = unread.slice(end + 1);
      if (waiting.has(message.id)) {
        settle(waiting.get(message.id), message);
        waiting.delete(message.id);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    nextId += 1;
    waiting.set(nextId, { method, resolve, reject });
    commands.write(`${JSON.stringify({ id: nextId, method, params, sessionId })}${END_OF_MESSAGE}`);
  });
  const chromium = {
    send,
    /** A new tab in front of the others, showing `url`; resolves to its target id. */
    async newTab(url) {
      return (await send('Target.createTarget', { url })).targetId;
    },
    /** The tab that Chromium opened at its start. */
    async firstTab() {
      const { targetInfos } = await send('Target.getTargets');
      return targetInfos.find(({ type }) => type === 'page').targetId;
    },
    /** A page driven through the tab `targetId`. */
    async attach(targetId) {
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      return pipedPage(send, targetId, sessionId);
    },
    async close() {
      const timer = setTimeout(() => browser.kill('SIGKILL'), CLOSE_MS);
      await send('Browser.close').catch(() => {});
      await exited;
      clearTimeout(timer);
      rmSync(profile, { recursive: true, force: true });
    },
  };
  return chromium;
}

/** The page in one tab: its scripts run through Runtime.evaluate. */
function pipedPage(send, targetId, sessionId) {
  const command = (method, params) => send(method, params, sessionId);
  const page = {
    /** `source` run in every document before its own scripts, from the next navigation on. */
    async addInitScript(source) {
      await command('Page.enable');
      await command('Page.addScriptToEvaluateOnNewDocument', { source });
    },
    async goto(url) {
      await command('Page.navigate', { url });
    },
    /** `expression`'s value, awaited; throws what the page threw. */
    async evaluate(expression) {
      const { result, exceptionDetails } = await command('Runtime.evaluate', {
        expression, awaitPromise: true, returnByValue: true,
      });
      if (exceptionDetails) {
        throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
      }
      return result.value;
    },
    /** Waits until `expression` is true, at most `timeoutMs`. */
    async waitFor(expression, timeoutMs) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        if (await page.evaluate(expression).catch(() => false)) return;
        if (Date.now() > until) throw new Error(`still not true after ${timeoutMs} ms: ${expression}`);
        await new Promise((resolve) => {
          setTimeout(resolve, POLL_MS);
        });
      }
    },
    /** Chooses `path` in the file input `selector`, as a person does. */
    async setInputFile(selector, path) {
      const { result } = await command('Runtime.evaluate', { expression: `document.querySelector('${selector}')` });
      await command('DOM.setFileInputFiles', { files: [path], objectId: result.objectId });
    },
    /** Brings this tab to the front: the tab in front until then is hidden. */
    async bringToFront() {
      await send('Target.activateTarget', { targetId });
    },
  };
  return page;
}
