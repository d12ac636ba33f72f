// Watches a running transfer against its pace. The browser may hold a page
// back (a background tab's timers run at most once a second, after a while
// once a minute), and with it the transfer: messages then go out later than
// the pace allows, never sooner. The watch tells, while the transfer runs,
// when it has fallen behind the time its messages take at the chosen gap.

/** Lateness under this is the ordinary jitter of timers, never told. */
const LEAST_LATENESS_MS = 2000;
/** Nor is lateness under this share of the time the messages take. */
const LEAST_LATE_SHARE = 0.1;
/** How often the watch looks at the clock while the next message waits. */
const LOOK_EVERY_MS = 1000;

/** When each message is due at the earliest, counted from the first: the running sum of the spacings. */
function dueTimes(spacingMs) {
  let sum = 0;
  return Array.from(spacingMs, (spacing) => {
    sum += spacing;
    return sum;
  });
}

/**
 * Watches a transfer whose first message went out at `started`
 * (performance.now()); `spacingMs[i]` is the least time from message i - 1 to
 * message i. `tell(behind)` hears, at each message and every second between
 * them, {elapsedMs, dueMs, sent} while the transfer is behind its pace (the
 * next message, due after dueMs, has not gone out after elapsedMs), and null
 * while it is not. Returns {sent(count), stop()}: `sent` is called after each
 * message, `stop` at the transfer's end.
 */
export function watchPace(spacingMs, started, tell) {
  const due = dueTimes(spacingMs);
  let sent = 0;
  const look = () => {
    if (sent >= due.length) return;
    const elapsedMs = performance.now() - started;
    const lateness = elapsedMs - due[sent];
    const behind = lateness > LEAST_LATENESS_MS && lateness > LEAST_LATE_SHARE * due[sent];
    tell(behind ? { elapsedMs, dueMs: due[sent], sent } : null);
  };
  // Looked at again as the page comes back into view, where its timers had
  // been held back too.
  const onVisibilityChange = () => {
    if (document.visibilityState === 'visible') look();
  };
  const timer = setInterval(look, LOOK_EVERY_MS);
  document.addEventListener('visibilitychange', onVisibilityChange);
  return {
    sent(count) {
      sent = count;
      look();
    },
    stop() {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibilityChange);
    },
  };
}
