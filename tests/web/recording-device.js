// A stand-in for the browser's Web MIDI, put in the page before it loads
// (page.addInitScript): navigator.requestMIDIAccess grants access to one
// output that records every message with the time it was handed over
// (performance.now()), its bytes and whether the page was hidden then, in
// window.recordingDevice. Nothing else
// of the browser is replaced: its timers, visibility and wake lock are its own.

/** The init script; `name` is the output's name. */
export function recordingDevice(name) {
  const record = { sent: [], opens: 0, closes: 0 };
  window.recordingDevice = record;
  const output = Object.assign(new EventTarget(), {
    id: 'recording-output',
    name,
    type: 'output',
    state: 'connected',
    connection: 'closed',
    open() {
      record.opens += 1;
      this.connection = 'open';
      return Promise.resolve(this);
    },
    close() {
      record.closes += 1;
      this.connection = 'closed';
      return Promise.resolve(this);
    },
    send(data) {
      if (this.connection !== 'open') throw new DOMException('The port is closed.', 'InvalidStateError');
      record.sent.push({ at: performance.now(), bytes: Array.from(data), hidden: document.hidden });
    },
  });
  const access = Object.assign(new EventTarget(), {
    inputs: new Map(), outputs: new Map([[output.id, output]]), sysexEnabled: true,
  });
  Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', {
    configurable: true,
    writable: true,
    value: () => Promise.resolve(access),
  });
}
