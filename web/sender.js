// Sending a stream of SysEx messages to a Web MIDI output, paced for the
// bootloader: each message goes out no sooner than the least spacing the
// core gives for it after its predecessor went out. Cancel stops between two
// messages, never inside one.

/** Why no MIDI output could be had. */
export class MidiUnavailable extends Error {
  /** `reason` is 'no-web-midi' or 'refused'. */
  constructor(reason, detail) {
    super(detail || reason);
    this.reason = reason;
  }
}

/**
 * Asks the browser for MIDI access with System Exclusive messages. Resolves
 * to the MIDIAccess; rejects with MidiUnavailable.
 */
export async function requestMidiAccess() {
  if (typeof navigator.requestMIDIAccess !== 'function') {
    throw new MidiUnavailable('no-web-midi');
  }
  try {
    return await navigator.requestMIDIAccess({ sysex: true });
  } catch (error) {
    throw new MidiUnavailable('refused', error && error.message);
  }
}

/** A wait that Cancel can cut short, timed by a worker where there is one. */
function createWaiter() {
  let worker = null;
  try {
    worker = new Worker(new URL('./timer-worker.js', import.meta.url));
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
    wait(ms, cancelled) {
      return new Promise((resolve) => {
        const id = nextId++;
        const done = () => {
          pending.delete(id);
          cancelled.removeEventListener('abort', done);
          resolve();
        };
        pending.set(id, done);
        cancelled.addEventListener('abort', done);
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
 * Sends `messages` (Uint8Arrays) to `output` in order. `spacingMs[i]` is the
 * least time between message i - 1 going out and message i; `onProgress(sent)`
 * is called after each message. Stops before the next message once `cancelled`
 * (an AbortSignal) fires. Resolves to {sent, cancelled, error}.
 */
export async function sendMessages({ output, messages, spacingMs, cancelled, onProgress }) {
  const waiter = createWaiter();
  let sent = 0;
  let lastSentAt = 0;
  try {
    for (let index = 0; index < messages.length; index += 1) {
      if (index > 0) {
        const earliest = lastSentAt + spacingMs[index];
        for (let now = performance.now(); now < earliest && !cancelled.aborted;
          now = performance.now()) {
          await waiter.wait(earliest - now, cancelled);
        }
      }
      if (cancelled.aborted) return { sent, cancelled: true, error: null };
      try {
        output.send(messages[index]);
      } catch (error) {
        return { sent, cancelled: false, error };
      }
      // Taken after send() returns: the next message is timed from the latest
      // moment this one can have gone out.
      lastSentAt = performance.now();
      sent += 1;
      onProgress(sent);
    }
    return { sent, cancelled: false, error: null };
  } finally {
    waiter.close();
  }
}
