import { launchChromium } from '../tests/web/support.js';
import { mkdtempSync, copyFileSync } from 'node:fs';
const chromium = await launchChromium();
const dir = mkdtempSync('/tmp/wf-page-');
copyFileSync('build/web/vorlane.html', dir + '/vorlane.html');
const page = await chromium.context.newPage();
page.on('console', m => console.log('console:', m.text()));
page.on('worker', w => w.on('console', m => console.log('worker console:', m.text())));
await page.goto('file://' + dir + '/vorlane.html');
await page.waitForFunction(() => document.body.dataset.ready === 'true', null, {timeout: 10000});
for (let i = 0; i < 2; i++) {
await page.evaluate(() => { document.getElementById('file-input').value = ''; });
const t = Date.now();
await page.setInputFiles('#file-input', process.argv[2]);
await page.waitForFunction(() => /(accepted|refused)\.$/.test(document.getElementById('page-status').textContent), null, {timeout: 100000});
console.log(Date.now() - t, await page.textContent('#page-status'));
}
await chromium.close();
