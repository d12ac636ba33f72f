// Makes the README's picture: the built page in Debian's Chromium, a real
// firmware converted in it, the page from its top to the end of the flash map
// saved as a PNG. Run through scripts/screenshot-page.
// Usage: node screenshot.mjs SITE_FOLDER FIRMWARE OUTPUT_PNG
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchChromium, serveFolder } from './support.js';

const WIDTH = 1280;
const HEIGHT = 900;
const TIMEOUT_MS = 60_000;

const [site, firmware, output] = process.argv.slice(2).map((path) => resolve(path));
// The page as one file, or as a folder with its index.
const pageName = existsSync(join(site, 'index.html')) ? 'index.html' : 'vorlane.html';
if (!existsSync(join(site, pageName))) {
  console.error(`screenshot: no index.html or vorlane.html in ${site}: run bash scripts/build-web`);
  process.exit(1);
}

const server = await serveFolder(site);
const browser = await launchChromium();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: WIDTH, height: HEIGHT });
  await page.goto(server.url + pageName);
  await page.setInputFiles('input[type=file]', firmware);
  await page.locator('#flash-map [role=gridcell]').first().waitFor({ timeout: TIMEOUT_MS });
  const map = await page.locator('#map-section').boundingBox();
  await page.screenshot({
    path: output,
    fullPage: true,
    clip: { x: 0, y: 0, width: WIDTH, height: Math.ceil(map.y + map.height + 16) },
  });
  console.log(`screenshot: ${output}`);
} finally {
  await browser.close();
  await server.close();
}
