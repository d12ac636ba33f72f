// The page: takes a file, has a worker run the core on it, shows the console
// text, the flash map, the figures and the downloads, and sends the stream
// over Web MIDI.
import { drawFlashMap } from './flash-map.js';
import { watchPace } from './pace-watch.js';
import { hasWebMidi, MidiUnavailable, requestMidiAccess, sendMessages } from './sender.js';
import {
  convert, gapLimits, inspectFile, loadCore, makePlan, prepareWorker, transferEnd, transferSentences,
} from './vorlane.js';

const $ = (id) => document.getElementById(id);

/** The scripting interface: `convert(name, bytes, raw)` as the command line runs it. */
window.vorlane = {
  async convert(name, bytes, raw = false) {
    const { status, console, output } = await convert(name, bytes, raw);
    return { status, console, output };
  },
};

/** How long a file may take before its reading progress and Cancel show. */
const READING_SHOWN_AFTER_MS = 300;
const PERCENT = 100;

function formatCount(count, unit) {
  return `${count.toLocaleString('en')} ${unit}${count === 1 ? '' : 's'}`;
}

/** The command line's text as the page shows it: without the blank line the converter begins with. */
function consoleShown(text) {
  return text.replace(/^\n+/, '');
}

/**
 * vorlane-send's refusal of the file `name`, `Error: cannot send "NAME": CAUSE.`
 * and any lines after it that say what to do, as the page's paragraphs: the
 * cause without the prefix, begun with a capital, then each line of the
 * remedy. None for no refusal; a first line in another shape is kept whole.
 */
function refusalParagraphs(text, name) {
  const [first = '', ...remedy] = text.split('\n').map((line) => line.trimEnd()).filter(Boolean);
  const prefix = `Error: cannot send "${name}": `;
  const cause = first.startsWith(prefix) ? first.slice(prefix.length) : first;
  return cause ? [cause.charAt(0).toUpperCase() + cause.slice(1), ...remedy] : [];
}

/** Shows the cause and the remedy of a refusal (refusalParagraphs) in their box, or hides it. */
function showRefusal(paragraphs) {
  const box = $('refusal');
  box.replaceChildren(...paragraphs.map((text) => {
    const paragraph = document.createElement('p');
    paragraph.textContent = text;
    return paragraph;
  }));
  box.hidden = paragraphs.length === 0;
}

let shown = null; // the file on display: its inspection and its download links
let reading = null; // {controller, timer} while a file is read
let latestFile = 0; // counts the files chosen; only the latest one is shown
let access = null; // the MIDIAccess, once the user asked for it
let transfer = null; // {controller} while a transfer runs
let maxGapMs = 0; // the sender's limit, from the core
const webMidi = hasWebMidi(); // whether this browser can send at all

/** The gap the user entered: whole milliseconds up to the sender's limit, else null. */
function gapMs() {
  const text = $('gap-input').value.trim();
  const value = Number(text);
  return /^[0-9]+$/.test(text) && value <= maxGapMs ? value : null;
}

function showFigures(plan) {
  const { blocks, blockSize, dataBytes } = plan;
  const filled = dataBytes % blockSize === 0
    ? ''
    : `; the last block ends in ${blockSize - (dataBytes % blockSize)} bytes of erased flash (0xFF)`;
  $('figure-bytes').textContent = `${formatCount(dataBytes, 'byte')}, in ${formatCount(blocks, 'block')} `
    + `of ${blockSize} bytes${filled}`;
  $('figure-messages').textContent = `${formatCount(plan.messages.length, 'message')}: a start message, `
    + `one per block (${blocks}), an end message`;
  $('figure-crc').textContent = plan.crc32;
  updateTransferTime();
}

/** The gap's error at its field, named by the field while it shows. */
function showGapError(gap) {
  const error = $('gap-error');
  error.textContent = gap === null ? `Enter a gap of 0 to ${maxGapMs} whole milliseconds.` : '';
  error.hidden = gap !== null;
  $('gap-input').setAttribute('aria-invalid', String(gap === null));
  $('gap-input').setAttribute('aria-describedby', gap === null ? 'gap-error gap-help' : 'gap-help');
}

function updateTransferTime() {
  const gap = gapMs();
  showGapError(gap);
  if (!shown?.inspection.accepted) return;
  $('figure-time').textContent = gap === null
    ? 'no time without a valid gap (below)'
    : `${shown.inspection.plan.duration(gap)} at a gap of ${gap} ms`;
  if (!transfer) $('send-button').disabled = !canSend();
}

function showDownloads(downloads, note) {
  const list = $('download-list');
  list.replaceChildren(
    ...downloads.map(({ name, bytes, what }) => {
      const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      shown.urls.push(url);
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.textContent = name;
      item.append(link, ` ${what}, ${formatCount(bytes.length, 'byte')}`);
      return item;
    }),
  );
  $('download-note').textContent = note;
}

/** Hides every result of the file on display and lets go of it: nothing of it can be downloaded or sent. */
function clearShown() {
  for (const url of shown?.urls ?? []) URL.revokeObjectURL(url);
  shown?.inspection.plan.release();
  shown = null;
  for (const id of ['result', 'figures', 'map-section', 'downloads']) $(id).hidden = true;
  $('console').textContent = '';
  $('download-list').replaceChildren();
  showSendControls(false);
  $('send-button').disabled = true;
  $('send-status').textContent = '';
  $('progress-text').textContent = '';
  $('send-progress').value = 0;
  showPace(null);
}

/** The send controls for an accepted file, else what sending waits for; nothing of it without Web MIDI. */
function showSendControls(accepted) {
  $('send-controls').hidden = !accepted || !webMidi;
  $('send-waiting').hidden = accepted || !webMidi;
}

/** Lets the browser paint and take input before the next step of showing a result. */
function nextTask() {
  return new Promise((resolve) => {
    setTimeout(resolve);
  });
}

/**
 * Shows the result for the file `serial`, in steps that each keep the main
 * thread briefly; stops if another file was chosen meanwhile.
 */
async function show(serial, name, inspection) {
  shown = { inspection, urls: [] };
  $('file-name').textContent = name;
  $('console').textContent = consoleShown(inspection.console);
  $('result').hidden = false;
  const { accepted } = inspection;
  // Why a file is refused and what to do, in vorlane-send's words from the
  // core, come first; what the command line says goes below.
  const refusal = accepted ? [] : refusalParagraphs(inspection.refusal ?? '', name);
  $('verdict').textContent = accepted
    ? `Accepted: ${formatCount(inspection.plan.blocks, 'block')} for the bootloader.`
    : `Refused: this file cannot be downloaded or sent.${
      refusal.length > 0 ? '' : ' What the command line says below tells why.'}`;
  $('verdict').className = `verdict ${accepted ? 'accepted' : 'refused'}`;
  showRefusal(refusal);
  if (accepted) {
    showFigures(inspection.plan);
    $('figures').hidden = false;
    await nextTask();
    if (serial !== latestFile) return;
    showDownloads(inspection.downloads, inspection.downloadNote);
    $('downloads').hidden = false;
    showSendControls(true);
    $('send-button').disabled = !canSend();
    await nextTask();
    if (serial !== latestFile) return;
    drawFlashMap(
      { grid: $('flash-map'), legend: $('map-legend'), detail: $('map-detail'), label: `Flash map of ${name}` },
      inspection.plan.map,
      inspection.plan.blockSize,
    );
    $('map-section').hidden = false;
  }
  // What the page had to tell about the reading stays before the verdict.
  $('page-status').textContent = `${inspection.notice ? `${inspection.notice} ` : ''}`
    + `“${name}” is ${accepted ? 'accepted' : 'refused'}.`;
}

function showReading(name, read, total) {
  const percent = total > 0 ? Math.floor((PERCENT * read) / total) : PERCENT;
  $('read-progress').value = percent;
  $('reading-text').textContent = `Reading “${name}”… ${percent} %`;
}

function endReading() {
  if (!reading) return;
  clearTimeout(reading.timer);
  reading = null;
  $('reading').hidden = true;
}

/** Reads `file` in a worker and shows what the converter and the sender make of it. */
async function openFile(file) {
  if (transfer) return;
  const serial = ++latestFile;
  reading?.controller.abort();
  endReading();
  // The earlier file's result goes at once: only the newest file counts.
  clearShown();
  const { name } = file;
  const controller = new AbortController();
  reading = {
    controller,
    timer: setTimeout(() => {
      $('reading').hidden = false;
    }, READING_SHOWN_AFTER_MS),
  };
  showReading(name, 0, file.size);
  $('page-status').textContent = `Reading “${name}”…`;
  try {
    let notice = '';
    const inspection = await inspectFile(file, name, {
      cancelled: controller.signal,
      onProgress: (read, total) => {
        if (serial === latestFile) showReading(name, read, total);
      },
      onNotice: (text) => {
        notice = text;
        if (serial === latestFile) $('page-status').textContent = text;
      },
    });
    inspection.notice = notice;
    if (serial === latestFile) endReading();
    await nextTask();
    if (serial !== latestFile) {
      inspection.plan.release();
      return;
    }
    await show(serial, name, inspection);
  } catch (error) {
    if (serial !== latestFile) return;
    endReading();
    $('page-status').textContent = error.name === 'AbortError'
      ? `Reading “${name}” was cancelled: nothing of it is shown.`
      : `“${name}” could not be read: ${error.message} Nothing of it can be downloaded or sent.`;
  }
}

// ---- Sending ----

const NO_WEB_MIDI = 'This browser has no Web MIDI, so this page cannot send to a MIDI device. '
  + 'Web MIDI is in Chrome, Edge and Opera on a computer, and in Firefox once you accept the '
  + 'site permission add-on it offers; Safari has none, nor has any browser on an iPhone or iPad. '
  + 'Download the .syx file instead and send it with vorlane-send, or open this page in one of '
  + 'those browsers.';

/** What to tell for a failed request for MIDI access. */
function midiFailureText(error) {
  if (error.reason === 'no-web-midi') return NO_WEB_MIDI;
  if (error.reason === 'refused') {
    return 'The browser did not allow this page to send System Exclusive messages to MIDI '
      + 'devices. Allow MIDI device access for this site in the browser’s site settings, '
      + 'then press “Find MIDI outputs” again. (In Firefox, accept the site permission '
      + 'add-on it offers.)';
  }
  return `The computer’s MIDI system failed: ${error.cause?.name ?? 'Error'}: `
    + `${error.cause?.message ?? error.message} This is not a matter of permission. Check that `
    + 'the MIDI interface is connected and its driver works, or restart the browser, then '
    + 'press “Find MIDI outputs” again.';
}

function canSend() {
  return Boolean(shown?.inspection.accepted && access && $('output-select').value && gapMs() !== null);
}

function listOutputs() {
  const select = $('output-select');
  const chosen = select.value;
  const outputs = [...access.outputs.values()];
  if (outputs.length === 0) {
    select.replaceChildren(new Option('No MIDI output found', ''));
    select.disabled = true;
  } else {
    select.replaceChildren(...outputs.map((output) => new Option(output.name || output.id, output.id)));
    if (outputs.some((output) => output.id === chosen)) select.value = chosen;
    select.disabled = Boolean(transfer);
  }
  $('send-button').disabled = transfer !== null || !canSend();
  return outputs.length;
}

async function findOutputs() {
  const status = $('send-status');
  status.textContent = 'Asking the browser for MIDI access…';
  try {
    access = await requestMidiAccess();
  } catch (error) {
    access = null;
    // Any failure is told, the unexpected ones as the MIDI system's: the
    // status never stays on "Asking".
    status.textContent = midiFailureText(
      error instanceof MidiUnavailable ? error : new MidiUnavailable('failed', error),
    );
    return;
  }
  access.onstatechange = () => {
    if (access) listOutputs();
  };
  const count = listOutputs();
  status.textContent = count === 0
    ? 'No MIDI output found. Connect the MIDI interface, then press “Find MIDI outputs” again.'
    : `${formatCount(count, 'MIDI output')} found. Choose one and press Send.`;
}

function setSending(sending) {
  $('send-button').disabled = sending || !canSend();
  $('stop-button').disabled = !sending;
  $('find-outputs').disabled = sending;
  $('output-select').disabled = sending || !access;
  $('gap-input').disabled = sending;
  $('file-input').disabled = sending;
}

/**
 * Keeps the screen on while sending, where the browser can; resolves to a
 * release function. The browser lets go of the lock while the page is
 * hidden: it is taken again each time the page becomes visible.
 */
async function keepAwake() {
  let lock = null;
  let released = false;
  const take = async () => {
    if (released || (lock && !lock.released)) return;
    try {
      lock = (await navigator.wakeLock?.request('screen')) ?? null;
    } catch {
      lock = null;  // a hidden page, or a browser that says no: the transfer goes on
    }
    // Released while the browser was granting it.
    if (released) lock?.release().catch(() => {});
  };
  const onVisibilityChange = () => {
    if (document.visibilityState === 'visible') take();
  };
  document.addEventListener('visibilitychange', onVisibilityChange);
  await take();
  return () => {
    released = true;
    document.removeEventListener('visibilitychange', onVisibilityChange);
    lock?.release().catch(() => {});
  };
}

/**
 * Says that the transfer of `plan` is behind its pace, and by how much
 * (`behind`, from watchPace), or nothing when it is not.
 */
function showPace(plan, behind) {
  const note = $('pace-note');
  note.hidden = !behind;
  note.textContent = behind
    ? `Behind its pace: ${plan.formatMs(behind.elapsedMs)} so far for ${behind.sent} of `
      + `${plan.messages.length} messages, which take ${plan.formatMs(behind.dueMs)} at this gap. `
      + 'The browser is holding this page back, as it may while the tab is in the background: '
      + 'the transfer takes longer, and no message goes out sooner than the pace allows.'
    : '';
}

/** The browser's own words for `error`: "InvalidStateError: The port is closed." */
function browserWords(error) {
  return `${error?.name ?? 'Error'}: ${error?.message ?? String(error)}`;
}

/**
 * The status after a transfer ends: vorlane-send's sentence for the same
 * outcome, from the core, and beside it what the browser said, if anything.
 */
function transferOutcome(plan, result, portName, elapsedMs) {
  const refused = result.end === transferEnd().REFUSED;
  const sentence = plan.outcome({
    end: result.end,
    port: portName,
    sent: result.sent,
    failed: refused ? result.sent + 1 : 0,
    detail: refused ? browserWords(result.error) : '',
    elapsedMs,
  });
  return result.error && !refused ? `${sentence} The browser said: ${browserWords(result.error)}` : sentence;
}

/** Shows `text` beside the progress bar, and gives it to a screen reader as the bar's value. */
function showProgressText(text) {
  $('send-progress').setAttribute('aria-valuetext', text);
  $('progress-text').textContent = text;
}

/**
 * The progress line for a transfer of `plan` that ended early with `sent`
 * messages out, counted as the sentence for its end counts them: "stopped
 * after message 13 of 802" when the user stopped it, "ended after ..."
 * otherwise.
 */
function progressEnded(plan, sent, stopped) {
  const where = sent > 0 ? `after message ${sent} of ${plan.messages.length}` : 'before the first message';
  return `${stopped ? 'stopped' : 'ended'} ${where}`;
}

async function startSending() {
  const plan = shown?.inspection.accepted ? shown.inspection.plan : null;
  const output = access?.outputs.get($('output-select').value);
  const gap = gapMs();
  if (!plan || !output || gap === null || transfer) return;
  const controller = new AbortController();
  const portName = output.name || output.id;
  transfer = { controller };
  let status;
  // Everything from here on inside the try: whatever fails, the page leaves
  // "Sending" and its controls come back.
  try {
    setSending(true);
    $('stop-button').focus();
    const progress = $('send-progress');
    progress.max = plan.messages.length;
    progress.value = 0;
    showProgressText(plan.progress(0, gap));
    showPace(null);
    $('send-status').textContent = `Sending to ${portName}…`;
    status = await asOnlySender(output, portName,
      () => transferTo(output, plan, gap, controller.signal, portName));
  } catch (error) {
    showProgressText(progressEnded(plan, Number($('send-progress').value), false));
    const { maybeIncomplete } = await transferSentences();
    status = {
      opened: true,
      text: `The transfer to “${portName}” failed: ${browserWords(error)}. ${maybeIncomplete}`,
    };
  } finally {
    // Closed on every path, once the last message has crossed the cable, as
    // vorlane-send closes its port: the page holds no port between two
    // transfers.
    await Promise.resolve(output.close?.()).catch(() => {});
    transfer = null;
    setSending(false);
  }
  if (status.opened === false) {
    showProgressText(progressEnded(plan, 0, false));
    $('send-button').focus();
  } else if (document.activeElement === $('stop-button') || document.activeElement === document.body) {
    ($('send-button').disabled ? $('find-outputs') : $('send-button')).focus();
  }
  $('send-status').textContent = status.text;
}

/**
 * Runs `send` holding this browser's lock on `output`, so that two pages
 * (this page in two tabs) never send to one port at once; resolves to
 * {opened: false, text} when another page holds it. Where the browser keeps
 * no locks for the page, runs `send` as it is.
 */
async function asOnlySender(output, portName, send) {
  const { nothingSent } = await transferSentences();
  let holding = false;
  try {
    return await navigator.locks.request(`vorlane-send ${output.id}`, { ifAvailable: true },
      (lock) => {
        if (!lock) {
          return {
            opened: false,
            text: `Another page is sending to “${portName}”. Wait for it to finish, then press `
              + `Send again. ${nothingSent}`,
          };
        }
        holding = true;
        return send();
      });
  } catch (error) {
    if (holding) throw error;
    return send();
  }
}

/**
 * Opens `output` and sends the plan's messages at a gap of `gap` ms until
 * `stopped` (an AbortSignal: the user's Stop); resolves to {opened, text}, the status to show.
 */
async function transferTo(output, plan, gap, stopped, portName) {
  const progress = $('send-progress');
  try {
    // Opened before the first message: a send() on a port still opening
    // would be held back and could leave right before the next message.
    await output.open();
  } catch (error) {
    const { nothingSent } = await transferSentences();
    return {
      opened: false,
      text: `The MIDI output “${portName}” could not be opened: ${error?.message ?? error} `
        + 'Another program may be using the port: close other MIDI programs (and a DAW), then '
        + `press Send again. ${nothingSent}`,
    };
  }
  const release = await keepAwake();
  const spacingMs = plan.spacingMs(gap);
  const started = performance.now();
  const pace = watchPace(spacingMs, started, (behind) => showPace(plan, behind));
  try {
    const result = await sendMessages({
      output,
      access,
      messages: plan.messages,
      spacingMs,
      cableMs: plan.cableMs,
      stopped,
      onProgress(sent) {
        progress.value = sent;
        showProgressText(plan.progress(sent, gap));
        pace.sent(sent);
      },
    });
    // A transfer that ended early shows where, not a time left.
    if (result.end !== transferEnd().SENT) {
      showProgressText(progressEnded(plan, result.sent, result.end === transferEnd().STOPPED));
    }
    // From the first message until the last had crossed the cable, as
    // vorlane-send tells it.
    return { opened: true, text: transferOutcome(plan, result, portName, result.crossedAt - started) };
  } finally {
    pace.stop();
    release();
  }
}

// ---- Wiring ----

function wire() {
  $('file-input').addEventListener('change', (event) => {
    const [file] = event.target.files;
    if (file) openFile(file);
  });
  const zone = $('drop-zone');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = transfer ? 'none' : 'copy';
    zone.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) zone.classList.remove('dragging');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('dragging');
    const [file] = event.dataTransfer?.files ?? [];
    if (file) openFile(file);
  });
  $('cancel-reading').addEventListener('click', () => reading?.controller.abort());
  $('gap-input').addEventListener('input', updateTransferTime);
  $('output-select').addEventListener('change', () => {
    $('send-button').disabled = !canSend();
  });
  $('find-outputs').addEventListener('click', findOutputs);
  $('send-button').addEventListener('click', startSending);
  $('stop-button').addEventListener('click', () => transfer?.controller.abort());
  window.addEventListener('beforeunload', (event) => {
    if (transfer) event.preventDefault();
  });
}

/** Says on load, asking nothing, whether this browser can send at all. */
function tellMidiSupport() {
  if (webMidi) return;
  $('midi-missing').textContent = NO_WEB_MIDI;
  $('midi-missing').hidden = false;
  $('send-steps').hidden = true;
  showSendControls(false);
}

/**
 * Runs, once on load, what the page runs on the main thread for a file, on a
 * one-byte firmware: the browser compiles that code on its first use, which
 * would otherwise hold the page up when the first real file is shown.
 */
async function warmUp() {
  const plan = await makePlan(new TextEncoder().encode(':0100000000FF\n:00000001FF\n'));
  if (plan.ok) {
    plan.spacingMs(0);
    plan.duration(0);
    plan.progress(1, 0);
    const element = (tag) => document.createElement(tag);
    drawFlashMap(
      { grid: element('div'), legend: element('ul'), detail: element('p'), label: '' },
      plan.map,
      plan.blockSize,
    );
  }
  plan.release();
}

wire();
tellMidiSupport();
loadCore().then(gapLimits).then(
  async ({ defaultMs, maxMs }) => {
    maxGapMs = maxMs;
    $('gap-input').value = String(defaultMs);
    $('gap-input').max = String(maxMs);
    $('load-problem').remove();
    prepareWorker();
    await warmUp();
    document.body.dataset.ready = 'true';
  },
  (error) => {
    $('load-problem').textContent = `The converter could not be loaded: ${error.message}`;
  },
);
