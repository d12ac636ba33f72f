// The flash map: the flash's blocks (1024 of 256 bytes, as the core gives
// them) drawn as a grid of 32 columns, one row per 8 KiB, with a legend. The
// grid is one tab stop; the arrow keys, Home, End, Page Up and Page Down move
// through it (a roving tabindex). The kinds are the core's (blockKind()), and
// so are the classes that colour them: "kind-" and the kind's name.

import { blockKind } from './vorlane.js';

const COLUMNS = 32;
const PAGE_ROWS = 8;
const ADDRESS_DIGITS = 5;

/** The event listeners of each drawn map, removed when it is drawn anew. */
const listeners = new WeakMap();

let kindTexts = null;

/**
 * How each kind of block is named in the legend and read out, keyed on the
 * core's names of the kinds (blockKind()), in the legend's order. Made
 * once the core has loaded.
 */
function kindText() {
  const kind = blockKind();
  kindTexts ??= new Map([
    [kind.DATA, { legend: 'Data', detail: 'holds data' }],
    [kind.ERASED, { legend: 'Erased, inside the image (all 0xFF)', detail: 'erased, inside the image' }],
    [kind.PAST, { legend: 'Past the image (not written)', detail: 'past the image, not written' }],
    [kind.BOOTLOADER, { legend: 'Bootloader’s own area', detail: 'the bootloader’s own area' }],
  ]);
  return kindTexts;
}

function hex(address) {
  return `0x${address.toString(16).toUpperCase().padStart(ADDRESS_DIGITS, '0')}`;
}

/** "Block 37: 0x02500 to 0x025FF, holds data", for blocks of `blockSize` bytes. */
export function blockDescription(block, kind, blockSize) {
  const first = block * blockSize;
  return `Block ${block}: ${hex(first)} to ${hex(first + blockSize - 1)}, ${kindText().get(kind).detail}`;
}

function plural(count) {
  return `${count} block${count === 1 ? '' : 's'}`;
}

/** Fills `legend` with each kind's swatch, name and count of blocks in `kinds`. */
function drawLegend(legend, kinds) {
  const counts = {};
  for (const kind of kindText().keys()) counts[kind] = 0;
  for (const kind of kinds) counts[kind] += 1;
  legend.replaceChildren(
    ...[...kindText()].map(([kind, text]) => {
      const item = document.createElement('li');
      const swatch = document.createElement('span');
      swatch.className = `block kind-${kind}`;
      swatch.setAttribute('aria-hidden', 'true');
      item.append(swatch, ` ${text.legend}: ${plural(counts[kind])}`);
      return item;
    }),
  );
}

/** One row of the grid: its address, then the cells of its blocks (added to `cells`). */
function gridRow(row, kinds, blockSize, cells) {
  const rowElement = document.createElement('div');
  rowElement.setAttribute('role', 'row');
  rowElement.className = 'map-row';
  const header = document.createElement('span');
  header.setAttribute('role', 'rowheader');
  header.className = 'row-address';
  header.textContent = hex(row * COLUMNS * blockSize);
  rowElement.append(header);
  for (let column = 0; column < COLUMNS; column += 1) {
    const block = row * COLUMNS + column;
    const cell = document.createElement('span');
    cell.setAttribute('role', 'gridcell');
    cell.className = `block kind-${kinds[block]}`;
    cell.dataset.block = String(block);
    cell.tabIndex = block === 0 ? 0 : -1;
    cell.setAttribute('aria-label', blockDescription(block, kinds[block], blockSize));
    cells.push(cell);
    rowElement.append(cell);
  }
  return rowElement;
}

/** Fills `grid` with a row per COLUMNS blocks of `kinds`; returns the cells, one a block. */
function drawGrid(grid, label, kinds, blockSize) {
  grid.setAttribute('role', 'grid');
  grid.setAttribute('aria-label', label);
  grid.setAttribute('aria-rowcount', String(kinds.length / COLUMNS));
  const rows = [];
  const cells = [];
  for (let row = 0; row * COLUMNS < kinds.length; row += 1) rows.push(gridRow(row, kinds, blockSize, cells));
  grid.replaceChildren(...rows);
  return cells;
}

/**
 * The block the key of `event` moves to from `block`, among `count` blocks;
 * null for a key that moves nothing. Up and down stay in the column.
 */
function blockAfterKey(event, block, count) {
  const rowStart = block - (block % COLUMNS);
  const moves = {
    ArrowLeft: block - 1,
    ArrowRight: block + 1,
    ArrowUp: block - COLUMNS,
    ArrowDown: block + COLUMNS,
    Home: event.ctrlKey ? 0 : rowStart,
    End: event.ctrlKey ? count - 1 : rowStart + COLUMNS - 1,
    PageUp: block - PAGE_ROWS * COLUMNS,
    PageDown: block + PAGE_ROWS * COLUMNS,
  };
  if (!Object.hasOwn(moves, event.key)) return null;
  let target = moves[event.key];
  const vertical = ['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown'].includes(event.key);
  if (vertical && target < 0) target = block % COLUMNS;
  if (vertical && target >= count) target = count - COLUMNS + (block % COLUMNS);
  return target;
}

/**
 * Follows the pointer and the keys over the `cells` of `grid`: `detail`
 * shows the block under the pointer or the focus; a click or a key moves
 * the focus (one cell of the grid is a tab stop at a time).
 */
function followPointer(grid, cells, detail) {
  const show = (cell) => {
    detail.textContent = cell.getAttribute('aria-label');
  };
  let current = cells[0];
  const moveTo = (block) => {
    const next = cells[Math.max(0, Math.min(cells.length - 1, block))];
    current.tabIndex = -1;
    next.tabIndex = 0;
    current = next;
    next.focus();
  };

  // The listeners of the map drawn before go with it.
  listeners.get(grid)?.abort();
  const controller = new AbortController();
  listeners.set(grid, controller);
  const on = (type, handler) => grid.addEventListener(type, handler, { signal: controller.signal });

  on('mouseover', (event) => {
    if (event.target.dataset?.block) show(event.target);
  });
  on('focusin', (event) => {
    if (event.target.dataset?.block) show(event.target);
  });
  on('click', (event) => {
    if (event.target.dataset?.block) moveTo(Number(event.target.dataset.block));
  });
  on('keydown', (event) => {
    const target = blockAfterKey(event, Number(current.dataset.block), cells.length);
    if (target === null) return;
    event.preventDefault();
    moveTo(target);
  });
  on('mouseleave', () => {
    detail.textContent = grid.contains(document.activeElement)
      ? current.getAttribute('aria-label') : '\u00a0';
  });
}

/**
 * Draws `kinds` (one kind name per block of `blockSize` bytes) into `grid`
 * and the counts into `legend`; `detail` shows the block under the pointer
 * or the focus.
 */
export function drawFlashMap({ grid, legend, detail, label }, kinds, blockSize) {
  drawLegend(legend, kinds);
  const cells = drawGrid(grid, label, kinds, blockSize);
  followPointer(grid, cells, detail);
  detail.textContent = '\u00a0';
}
