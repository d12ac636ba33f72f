import { launchChromium } from '../tests/web/support.js';
import { mkdtempSync, copyFileSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
const chromium = await launchChromium();
const dir = mkdtempSync('/tmp/wf-page-');
copyFileSync('build/web/vorlane.html', dir + '/vorlane.html');
const page = await chromium.context.newPage();
page.on('console', m => console.log('console:', m.text()));
await page.goto('file://' + dir + '/vorlane.html');
await page.waitForFunction(() => document.body.dataset.ready === 'true', null, {timeout: 10000});
await page.evaluate(() => {
  window.long = [];
  new PerformanceObserver((list) => { for (const e of list.getEntries()) window.long.push([Math.round(e.startTime), Math.round(e.duration), e.name]); }).observe({ type: 'longtask', buffered: true });
  const st = document.getElementById('page-status');
  window.marks = [];
  new MutationObserver(() => window.marks.push([Math.round(performance.now()), st.textContent])).observe(st, {childList: true, characterData: true, subtree: true});
});
for (let i = 0; i < 3; i++) {
  await page.evaluate(() => { document.getElementById('file-input').value = ''; window.t0 = performance.now(); });
  await page.setInputFiles('#file-input', process.argv[2]);
  await page.waitForFunction(() => /(accepted|refused)\.$/.test(document.getElementById('page-status').textContent), null, {timeout: 100000});
  console.log(JSON.stringify(await page.evaluate(() => ({t0: Math.round(window.t0), long: window.long, marks: window.marks}))));
  await page.evaluate(() => { window.long = []; window.marks = []; });
}
// unreadable
writeFileSync('/tmp/wf-gone.hex', readFileSync('tests/fixtures/real/avr-tiny.hex'));
await page.evaluate(() => { const s = document.createElement('input'); s.type = 'file'; s.id = 'spare'; document.body.append(s); });
await page.setInputFiles('#spare', '/tmp/wf-gone.hex');
rmSync('/tmp/wf-gone.hex');
await page.evaluate(() => { const i = document.getElementById('file-input'); i.files = document.getElementById('spare').files; i.dispatchEvent(new Event('change')); });
await page.waitForTimeout(2000);
console.log(await page.textContent('#page-status'), await page.textContent('#console'));
await chromium.close();
