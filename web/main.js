// The page: takes a file, runs the core on it, shows the console text, the
// flash map, the figures and the downloads, and sends the stream over Web MIDI.
import { drawFlashMap } from './flash-map.js';
import { MidiUnavailable, requestMidiAccess, sendMessages } from './sender.js';
import { convert, gapLimits, inspectFile, loadCore } from './vorlane.js';

const $ = (id) => document.getElementById(id);

/** The scripting interface: `convert(name, bytes, raw)` as the command line runs it. */
window.vorlane = {
  async convert(name, bytes, raw = false) {
    const { status, console, output } = await convert(name, bytes, raw);
    return { status, console, output };
  },
};

function formatCount(count, unit) {
  return `${count.toLocaleString('en')} ${unit}${count === 1 ? '' : 's'}`;
}

let shown = null; // the file on display: its inspection and its download links
let latestFile = 0; // counts the files chosen; only the latest one is shown
let access = null; // the MIDIAccess, once the user asked for it
let transfer = null; // {controller} while a transfer runs
let maxGapMs = 0; // the sender's limit, from the core

/** The gap the user entered: whole milliseconds up to the sender's limit, else null. */
function gapMs() {
  const text = $('gap-input').value.trim();
  const value = Number(text);
  return /^[0-9]+$/.test(text) && value <= maxGapMs ? value : null;
}

function showFigures(plan) {
  $('figure-blocks').textContent = String(plan.blocks);
  $('figure-bytes').textContent = String(plan.dataBytes);
  $('figure-crc').textContent = plan.crc32;
  updateTransferTime();
}

function updateTransferTime() {
  if (!shown?.inspection.accepted) return;
  const gap = gapMs();
  $('figure-time').textContent = gap === null
    ? `enter a gap of 0 to ${maxGapMs} whole milliseconds`
    : `${shown.inspection.plan.duration(gap)} at a gap of ${gap} ms`;
  $('gap-input').setAttribute('aria-invalid', String(gap === null));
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

function releaseShown() {
  for (const url of shown?.urls ?? []) URL.revokeObjectURL(url);
  shown?.inspection.plan.release();
  shown = null;
}

async function showFile(name, bytes) {
  const serial = ++latestFile;
  $('page-status').textContent = `Reading “${name}”…`;
  const inspection = await inspectFile(name, bytes);
  if (serial !== latestFile || transfer) {
    // Another file was chosen meanwhile, or a transfer started: the file
    // being sent stays shown, and its plan in use.
    inspection.plan.release();
    if (transfer) {
      $('page-status').textContent = `“${name}” was not opened: a transfer is running.`;
    }
    return;
  }
  releaseShown();
  shown = { inspection, urls: [] };

  $('file-name').textContent = name;
  $('console').textContent = inspection.console;
  $('result').hidden = false;
  const accepted = inspection.accepted;
  $('verdict').textContent = accepted
    ? `Accepted: ${formatCount(inspection.plan.blocks, 'block')} for the bootloader.`
    : 'Refused: this file cannot be downloaded or sent. The message below says why.';
  $('verdict').className = `verdict ${accepted ? 'accepted' : 'refused'}`;
  for (const id of ['figures', 'map-section', 'downloads', 'send']) $(id).hidden = !accepted;
  $('send-status').textContent = '';
  $('progress-text').textContent = '';
  $('send-progress').value = 0;
  $('page-status').textContent = accepted
    ? `“${name}” is accepted.`
    : `“${name}” is refused.`;
  if (!accepted) return;

  showFigures(inspection.plan);
  drawFlashMap(
    {
      grid: $('flash-map'),
      legend: $('map-legend'),
      detail: $('map-detail'),
      label: `Flash map of ${name}`,
    },
    inspection.plan.map,
  );
  showDownloads(inspection.downloads, inspection.downloadNote);
  $('send-button').disabled = !canSend();
}

async function openFile(file) {
  if (transfer) return;
  try {
    await showFile(file.name, new Uint8Array(await file.arrayBuffer()));
  } catch (error) {
    $('page-status').textContent = `“${file.name}” could not be read: ${error.message}`;
  }
}

// ---- Sending ----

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
    if (!(error instanceof MidiUnavailable)) throw error;
    status.textContent = error.reason === 'no-web-midi'
      ? 'This browser has no Web MIDI, so this page cannot send to a MIDI device. '
        + 'Use Chrome, Edge, Opera or Firefox on a computer, or download the .syx file '
        + 'and send it with vorlane-send.'
      : 'The browser did not allow this page to send System Exclusive messages to MIDI '
        + 'devices. Allow MIDI device access for this site in the browser’s site settings, '
        + 'then press “Find MIDI outputs” again. (In Firefox, accept the site permission '
        + 'add-on it offers.)';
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
  $('cancel-button').disabled = !sending;
  $('find-outputs').disabled = sending;
  $('output-select').disabled = sending || !access;
  $('gap-input').disabled = sending;
  $('file-input').disabled = sending;
}

/** The sender's progress line without its text bar: "block 8 of 16, 50%, 2.1 s left". */
function progressText(plan, sent, gap) {
  const line = plan.progress(sent, gap);
  return line.slice(line.indexOf('] ') + 2);
}

async function startSending() {
  const plan = shown?.inspection.accepted ? shown.inspection.plan : null;
  const output = access?.outputs.get($('output-select').value);
  const gap = gapMs();
  if (!plan || !output || gap === null || transfer) return;
  const controller = new AbortController();
  transfer = { controller };
  setSending(true);
  const total = plan.messages.length;
  const progress = $('send-progress');
  progress.max = total;
  progress.value = 0;
  $('progress-text').textContent = progressText(plan, 0, gap);
  $('send-status').textContent = `Sending to ${output.name || output.id}…`;
  try {
    // Opened before the first message: a send() on a port still opening
    // would be held back and could leave right before the next message.
    await output.open();
  } catch (error) {
    transfer = null;
    setSending(false);
    $('send-status').textContent = `The MIDI output could not be opened (${error.message}). `
      + 'Nothing was sent.';
    return;
  }
  const started = performance.now();
  const result = await sendMessages({
    output,
    messages: plan.messages,
    spacingMs: plan.spacingMs(gap),
    cancelled: controller.signal,
    onProgress(sent) {
      progress.value = sent;
      const text = progressText(plan, sent, gap);
      progress.setAttribute('aria-valuetext', text);
      $('progress-text').textContent = text;
    },
  });
  transfer = null;
  setSending(false);
  const incomplete = 'The device now holds an incomplete firmware: send the whole file again '
    + 'before you use it.';
  if (result.error) {
    $('send-status').textContent = `Sending failed after message ${result.sent} of ${total} `
      + `(${result.error.message}). ${incomplete}`;
  } else if (result.cancelled) {
    $('send-status').textContent = result.sent === 0
      ? 'Cancelled before the first message: nothing was sent.'
      : `Cancelled after message ${result.sent} of ${total}. ${incomplete}`;
  } else {
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    $('send-status').textContent = `Done: all ${total} messages sent in ${seconds} s.`;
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
  $('gap-input').addEventListener('input', updateTransferTime);
  $('output-select').addEventListener('change', () => {
    $('send-button').disabled = !canSend();
  });
  $('find-outputs').addEventListener('click', findOutputs);
  $('send-button').addEventListener('click', startSending);
  $('cancel-button').addEventListener('click', () => transfer?.controller.abort());
  window.addEventListener('beforeunload', (event) => {
    if (transfer) event.preventDefault();
  });
}

wire();
loadCore().then(gapLimits).then(
  ({ defaultMs, maxMs }) => {
    maxGapMs = maxMs;
    $('gap-input').value = String(defaultMs);
    $('gap-input').max = String(maxMs);
    $('load-problem').remove();
    document.body.dataset.ready = 'true';
  },
  (error) => {
    $('load-problem').textContent = `The converter could not be loaded: ${error.message}`;
  },
);
