// The page: takes a file, runs the core on it, shows the console text, the
// flash map, the figures and the downloads, and sends the stream over Web MIDI.
import { drawFlashMap } from './flash-map.js';
import { MidiUnavailable, requestMidiAccess, sendMessages } from './sender.js';
import { BLOCK_KINDS, convert, inspectFile, loadCore } from './vorlane.js';

const DEFAULT_GAP_MS = 100;
const MAX_GAP_MS = 60000;
const MS_PER_SECOND = 1000;
const SECONDS_PER_MINUTE = 60;

const $ = (id) => document.getElementById(id);

/** The scripting interface: `convert(name, bytes, raw)` as the command line runs it. */
window.vorlane = {
  async convert(name, bytes, raw = false) {
    const { status, console, output } = await convert(name, bytes, raw);
    return { status, console, output };
  },
};

/** "4 min 24.3 s", "166.4 ms" */
export function formatDuration(ms) {
  if (ms < MS_PER_SECOND) return `${ms.toFixed(1)} ms`;
  const seconds = ms / MS_PER_SECOND;
  if (seconds < SECONDS_PER_MINUTE) return `${seconds.toFixed(1)} s`;
  const minutes = Math.floor(seconds / SECONDS_PER_MINUTE);
  return `${minutes} min ${(seconds - minutes * SECONDS_PER_MINUTE).toFixed(1)} s`;
}

function formatCount(count, unit) {
  return `${count.toLocaleString('en')} ${unit}${count === 1 ? '' : 's'}`;
}

let shown = null; // the file on display: its inspection and its download links
let access = null; // the MIDIAccess, once the user asked for it
let transfer = null; // {controller} while a transfer runs

function gapMs() {
  const value = Number($('gap-input').value);
  return Number.isFinite(value) && value >= 0 && value <= MAX_GAP_MS ? value : null;
}

function showFigures(inspection) {
  $('figure-blocks').textContent = String(inspection.blocks);
  $('figure-bytes').textContent = String(inspection.dataBytes);
  $('figure-crc').textContent = inspection.crc32;
  updateTransferTime();
}

function updateTransferTime() {
  if (!shown?.inspection.accepted) return;
  const gap = gapMs();
  $('figure-time').textContent = gap === null
    ? 'enter a gap from 0 to 60000 ms'
    : `${formatDuration(shown.inspection.durationMs(gap))} at a gap of ${gap} ms`;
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
  shown = null;
}

async function showFile(name, bytes) {
  releaseShown();
  $('page-status').textContent = `Reading “${name}”…`;
  const inspection = await inspectFile(name, bytes);
  shown = { inspection, urls: [] };

  $('file-name').textContent = name;
  $('console').textContent = inspection.console;
  $('result').hidden = false;
  const accepted = inspection.accepted;
  $('verdict').textContent = accepted
    ? `Accepted: ${formatCount(inspection.blocks, 'block')} for the bootloader.`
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

  showFigures(inspection);
  drawFlashMap(
    {
      grid: $('flash-map'),
      legend: $('map-legend'),
      detail: $('map-detail'),
      label: `Flash map of ${name}`,
    },
    Array.from(inspection.map, (kind) => BLOCK_KINDS[kind]),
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

function progressText(inspection, sent, timeLeftMs) {
  const total = inspection.messages.length;
  // The start message comes before the first block, the end message after the last.
  const blocks = Math.max(0, Math.min(inspection.blocks, sent - 1));
  const percent = Math.floor((100 * sent) / total);
  return `Block ${blocks} of ${inspection.blocks}, ${percent} %, ${formatDuration(timeLeftMs)} left`;
}

async function startSending() {
  const inspection = shown?.inspection;
  const output = access?.outputs.get($('output-select').value);
  const gap = gapMs();
  if (!inspection?.accepted || !output || gap === null || transfer) return;
  const controller = new AbortController();
  transfer = { controller };
  setSending(true);
  const total = inspection.messages.length;
  const progress = $('send-progress');
  progress.max = total;
  progress.value = 0;
  const timeLeft = inspection.timeLeftMs(gap);
  $('progress-text').textContent = progressText(inspection, 0, timeLeft[0]);
  $('send-status').textContent = `Sending to ${output.name || output.id}…`;
  const started = performance.now();
  const result = await sendMessages({
    output,
    messages: inspection.messages,
    spacingMs: inspection.spacingMs(gap),
    cancelled: controller.signal,
    onProgress(sent) {
      progress.value = sent;
      const text = progressText(inspection, sent, timeLeft[sent]);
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
    $('send-status').textContent = `Done: all ${total} messages sent in `
      + `${formatDuration(performance.now() - started)}.`;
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
  $('gap-input').value = String(DEFAULT_GAP_MS);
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
loadCore().then(
  () => {
    document.body.dataset.ready = 'true';
  },
  (error) => {
    $('page-status').textContent = `The converter could not be loaded: ${error.message}`;
  },
);
