// Sending a stream of SysEx messages to a Web MIDI output, paced for the
// bootloader: each message goes out no sooner than the least spacing the
// core gives for it after its predecessor went out. Stop stops between two
// messages, never inside one; a device that goes away, or a message the
// browser refuses, stops it at once.
import { transferEnd, workerUrl } from './vorlane.js';

/** Why no MIDI output could be had. */
export class MidiUnavailable extends Error {
  /**
   * `reason`: 'no-web-midi' (the browser has none), 'refused' (the user or
   * the browser's settings said no) or 'failed' (the computer's MIDI system
   * failed); `cause` is the browser's error, if any.
   */
  constructor(reason, cause) {
    super(cause?.message || reason);
    this.reason = reason;
    this.cause = cause;
  }
}

/** True when this browser has Web MIDI at all; asks nothing. */
export function hasWebMidi() {
  return typeof navigator.requestMIDIAccess === 'function';
}

/** The errors by which a browser says the page may not have MIDI access. */
const REFUSALS = new Set(['NotAllowedError', 'SecurityError']);

/**
 * Asks the browser for MIDI access with System Exclusive messages. Resolves
 * to the MIDIAccess; rejects with MidiUnavailable.
 */
export async function requestMidiAccess() {
  if (!hasWebMidi()) throw new MidiUnavailable('no-web-midi');
  try {
    return await navigator.requestMIDIAccess({ sysex: true });
  } catch (error) {
    throw new MidiUnavailable(REFUSALS.has(error?.name) ? 'refused' : 'failed', error);
  }
}

/** A wait that Stop or a lost device can cut short, timed by a worker where there is one. */
function createWaiter() {
  let worker = null;
  try {
    worker = new Worker(workerUrl('timer-worker'));
  } catch {
    worker = null;
  }
  const pending = new Map();
  let nextId = 0;
  if (worker) {
    worker.onmessage = ({ data }) => {
      pending.get(data)?.();
    };
  }
  return {
    wait(ms, cutShort) {
      return new Promise((resolve) => {
        const id = nextId++;
        const done = () => {
          pending.delete(id);
          cutShort.removeEventListener('abort', done);
          resolve();
        };
        pending.set(id, done);
        cutShort.addEventListener('abort', done);
        // The worker keeps time in a background tab; the timeout is there in
        // case the worker never answers (it failed to load). Whichever comes
        // first ends the wait: the caller checks the clock again anyway.
        if (worker) worker.postMessage({ id, ms });
        setTimeout(done, ms);
      });
    },
    close() {
      worker?.terminate();
    },
  };
}

/**
 * How long after the last message a device that went away still counts as
 * gone: a browser learns of a USB device pulled out from the system a moment
 * after, and meanwhile takes messages it cannot deliver. Chromium on Linux
 * told of a USB MIDI cable pulled out 3.4 to 3.7 s late on a busy, emulated
 * machine; far sooner on a computer of its own.
 */
const GONE_NOTICE_MS = 5000;

/** The output is gone when its state says so. */
function disconnected(output) {
  return output.state === 'disconnected';
}

/**
 * Sends `messages` (Uint8Arrays) to `output` in order. `spacingMs[i]` is the
 * least time between message i - 1 going out and message i, `cableMs(i)` the
 * time message i takes on a MIDI cable; `onProgress(sent)` is called after
 * each message. Stops before the next message once `stopped` (an
 * AbortSignal) fires, and at once when the output goes away (its state
 * "disconnected", or a statechange event saying so) or send() throws. Ends
 * once the last message sent has crossed the cable, the output checked once
 * more after the last of all, as vorlane-send does. Resolves to {sent, end,
 * error, crossedAt}: `end` one of the core's transfer ends (transferEnd()): SENT,
 * STOPPED (the user's Stop: vorlane-send's end for a stop), GONE (the output's state says disconnected) and REFUSED (send() threw for
 * message sent + 1 while the output was still there); `error` the browser's
 * exception, if send() threw; `crossedAt` when the last message had crossed
 * the cable (performance.now()). A device gone within GONE_NOTICE_MS after
 * that is GONE too. The core must have loaded (loadCore()).
 */
export async function sendMessages({
  output, access, messages, spacingMs, cableMs, stopped, onProgress,
}) {
  const waiter = createWaiter();
  const watch = watchOutput(output, access, stopped);
  let sent = 0;
  const outcome = (end, error = null) => endOfTransfer({
    end, error, sent, output, waiter, cableMs, lost: watch.lost,
  });
  let lastSentAt = 0;
  // Each end awaits its outcome inside the try: the listeners and the timer
  // worker stay until the waits for the cable and for news of a device gone
  // are over, so that those waits keep time in a hidden tab and a device
  // gone cuts them short.
  try {
    for (let index = 0; index < messages.length; index += 1) {
      if (index > 0) await waitUntil(waiter, lastSentAt + spacingMs[index], watch.stop);
      if (watch.lost.aborted || disconnected(output)) return await outcome(transferEnd().GONE);
      if (stopped.aborted) return await outcome(transferEnd().STOPPED);
      try {
        output.send(messages[index]);
      } catch (error) {
        return await outcome(disconnected(output) ? transferEnd().GONE : transferEnd().REFUSED, error);
      }
      // Taken after send() returns: the next message is timed from the latest
      // moment this one can have gone out.
      lastSentAt = performance.now();
      sent += 1;
      onProgress(sent);
    }
    return await outcome(transferEnd().SENT);
  } finally {
    watch.unwatch();
    waiter.close();
  }
}

/** Waits until `earliest` (on the performance.now() clock), unless `stop` fires first. */
async function waitUntil(waiter, earliest, stop) {
  for (let now = performance.now(); now < earliest && !stop.aborted; now = performance.now()) {
    await waiter.wait(earliest - now, stop);
  }
}

/**
 * Watches for `output` going away (a statechange event from it or from
 * `access` saying so): `lost` fires then, `stop` then or once `stopped`
 * fires. `unwatch()` removes the listeners.
 */
function watchOutput(output, access, stopped) {
  const lost = new AbortController();
  const stop = AbortSignal.any ? AbortSignal.any([stopped, lost.signal]) : stopped;
  const onStateChange = (event) => {
    if (event.port?.id === output.id && disconnected(event.port)) lost.abort();
  };
  access?.addEventListener?.('statechange', onStateChange);
  output.addEventListener?.('statechange', onStateChange);
  return {
    lost: lost.signal,
    stop,
    unwatch() {
      access?.removeEventListener?.('statechange', onStateChange);
      output.removeEventListener?.('statechange', onStateChange);
    },
  };
}

/**
 * The transfer's end, `end` after `sent` messages, once the last message
 * sent has had the time to cross the cable (`crossedAt`, on the
 * performance.now() clock): {sent, end, error, crossedAt}. A whole transfer
 * is whole only once the browser has also had the time to tell of a device
 * gone (`lost`).
 */
async function endOfTransfer({ end, error, sent, output, waiter, cableMs, lost }) {
  if (sent > 0 && end !== transferEnd().GONE) await waiter.wait(cableMs(sent - 1), lost);
  const crossedAt = performance.now();
  // A device already gone during the cable's wait is told at once.
  if (end === transferEnd().SENT && !lost.aborted) await waiter.wait(GONE_NOTICE_MS, lost);
  const goneAfterAll = end === transferEnd().SENT && (lost.aborted || disconnected(output));
  return { sent, end: goneAfterAll ? transferEnd().GONE : end, error, crossedAt };
}
