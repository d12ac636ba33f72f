import { launchChromium } from '../tests/web/support.js';
import { mkdtempSync, copyFileSync } from 'node:fs';
const chromium = await launchChromium();
const dir = mkdtempSync('/tmp/wf-page-');
copyFileSync('build/web/vorlane.html', dir + '/vorlane.html');
const page = await chromium.context.newPage();
await page.goto('file://' + dir + '/vorlane.html');
await page.setInputFiles('#file-input', process.argv[2]);
for (let i = 0; i < 2; i++)
console.log(await page.evaluate(() => new Promise((done) => {
  const source = `onmessage = async ({ data: file }) => {
    const out = {};
    let t = performance.now();
    const reader = file.stream().getReader(); let n = 0, chunks = 0;
    for (;;) { const { done, value } = await reader.read(); if (done) break; n += value.length; chunks++; }
    out.stream = performance.now() - t; out.chunk = n / chunks;
    for (const size of [1 << 20, 4 << 20, 16 << 20]) {
      for (const depth of [1, 3]) {
        t = performance.now();
        const pending = []; let off = 0;
        const next = () => { if (off < file.size) { pending.push(file.slice(off, off + size).arrayBuffer()); off += size; } };
        for (let d = 0; d < depth; d++) next();
        while (pending.length) { await pending.shift(); next(); }
        out['slice' + (size >> 20) + 'M x' + depth] = performance.now() - t;
      }
    }
    postMessage(out);
  };`;
  const w = new Worker(URL.createObjectURL(new Blob([source])));
  w.onmessage = ({ data }) => { w.terminate(); done(JSON.stringify(data)); };
  w.postMessage(document.getElementById('file-input').files[0]);
})));
await chromium.close();
