// The browser build in headless Chromium, served by a real leaderboard server on loopback: the menu,
// a real click on Play, the how-to-play page, the game; the display tree against the desktop build's for
// the same taps; a setting kept across a browser restart; the leaderboard's rows.
//   node smoke.mjs --server BIN --web DIR --desktop BIN --out DIR [--figures]
// --figures also measures page load to first frame and frames a second at 1080x1920.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--figures') args.figures = true;
  else args[a.replace(/^--/, '')] = process.argv[++i];
}
const out = path.resolve(args.out);
fs.mkdirSync(out, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'mh-web-'));
let failures = 0, passes = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  ok ? passes++ : failures++;
  return ok;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function chromiumPath() {
  if (process.env.MIRRORHOP_CHROMIUM) return process.env.MIRRORHOP_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
      if (fs.existsSync(path.join(dir, name))) return path.join(dir, name);
  return null;
}

// The leaderboard server with some players, on a free port.
async function startServer() {
  const db = path.join(scratch, 'board.db');
  const gen = spawnSync(args.server, ['--db', db, '--generate-players', '40', '--seed', '3'], { encoding: 'utf8' });
  if (gen.status !== 0) throw new Error('cannot generate players: ' + gen.stderr);
  const server = spawn(args.server, ['--listen', '127.0.0.1:0', '--db', db, '--web', args.web], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('server did not start: ' + log)), 30000);
    server.stderr.on('data', (d) => {
      log += d;
      const m = /listening on .*:(\d+)/.exec(log);
      if (m) { clearTimeout(t); resolve(Number(m[1])); }
    });
    server.on('exit', (code) => reject(new Error(`server exited ${code}: ${log}`)));
  });
  return { server, url: `http://127.0.0.1:${port}/` };
}

async function launch(userDataDir) {
  const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-quic', '--no-first-run', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--autoplay-policy=no-user-gesture-required', '--disable-renderer-backgrounding',
    '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows'];
  if (process.getuid?.() === 0) flags.push('--no-sandbox'); // Chromium refuses to start as root without it
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, userDataDir, args: flags,
    protocolTimeout: 120000 });
}

// Runs one harness line in the page ("" when it worked).
const run = (page, line) => page.evaluate((l) => Module.ccall('mirrorhop_run', 'string', ['string'], [l]), line);
// The display tree now, as the desktop's shot writes it.
async function tree(page, name) {
  const error = await run(page, `shot ${name}`);
  if (error) throw new Error(error);
  const text = await page.evaluate((n) => FS.readFile(`/shots/${n}.json`, { encoding: 'utf8' }), name);
  fs.writeFileSync(path.join(out, `${name}.json`), text);
  return JSON.parse(text);
}
function find(node, test) {
  if (test(node)) return node;
  for (const c of node.children || []) { const f = find(c, test); if (f) return f; }
  return null;
}
const visibleNamed = (t, name) => find(t, (n) => n.name === name && n.isVisible !== false);
async function waitFor(page, what, test, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const t = await tree(page, 'poll');
    if (test(t)) return t;
    if (Date.now() > end) { check(false, what); await page.screenshot({ path: path.join(out, 'failed.png') }); throw new Error(what); }
    await sleep(250);
  }
}
async function openGame(page, url) {
  const t0 = Date.now();
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof Module !== 'undefined' && Module.calledRun &&
    Module.ccall('mirrorhop_canvas', 'string', [], []) !== '', { timeout: 120000, polling: 100 });
  return Date.now() - t0;
}
// Where canvas point (x, y) is on the page.
async function pagePoint(page, x, y) {
  const c = JSON.parse(await page.evaluate(() => Module.ccall('mirrorhop_canvas', 'string', [], [])));
  const ratio = await page.evaluate(() => devicePixelRatio);
  return { x: (c.offsetX + x * c.scale) / ratio, y: (c.offsetY + y * c.scale) / ratio };
}
const centre = (n) => ({ x: (n.bounds[0] + n.bounds[2]) / 2, y: (n.bounds[1] + n.bounds[3]) / 2 });

// What the two builds must agree on: every object's type and name in order, and every text with its size
// (the fonts' metrics); positions and animated sizes move with the real clock in the page.
function shape(node) {
  const s = { type: node.type, name: node.name };
  if (node.text !== undefined) { s.text = node.text; s.width = node.width; s.height = node.height; }
  if (node.children) s.children = node.children.map(shape);
  return s;
}

function desktopTree(script, name) {
  const dir = path.join(scratch, 'desktop');
  fs.writeFileSync(path.join(scratch, 'desktop.txt'), script);
  const r = spawnSync(args.desktop, ['--headless', '--size', '540x960', '--script',
    path.join(scratch, 'desktop.txt'), '--shots', dir, '--data-dir', path.join(scratch, 'desktop-data'), '--offline'],
  { encoding: 'utf8', env: { ...process.env, SDL_AUDIODRIVER: 'dummy' } });
  if (r.status !== 0) throw new Error('desktop run failed: ' + r.stderr);
  return JSON.parse(fs.readFileSync(path.join(dir, `${name}.json`), 'utf8'));
}

async function smoke(url) {
  const profile = path.join(scratch, 'profile');
  let browser = await launch(profile);
  let page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewport({ width: 540, height: 960, deviceScaleFactor: 1 });
  await openGame(page, url);
  let t = await waitFor(page, 'the main menu shows Play', (t) => visibleNamed(t, 'images/icons/play.png'));
  await sleep(1500); // the menu's entrance settles
  await page.screenshot({ path: path.join(out, 'menu.png') });
  check(true, 'the main menu shows Play');

  // A setting, to be found again after the browser restarts.
  t = await tree(page, 'menu');
  const music = visibleNamed(t, 'images/icons/musicOn.png');
  if (check(!!music, 'the music switch shows')) {
    const p = await pagePoint(page, centre(music).x, centre(music).y);
    await page.touchscreen.tap(p.x, p.y); // a touch, as on a phone
    await waitFor(page, 'a touch turns the music off', (t) => visibleNamed(t, 'images/icons/musicOff.png'));
    check(true, 'a touch turns the music off');
  }

  // A real click on Play: the how-to-play page comes first on a first game.
  t = await tree(page, 'menu');
  const play = visibleNamed(t, 'images/icons/play.png');
  const p = await pagePoint(page, centre(play).x, centre(play).y);
  await page.mouse.click(p.x, p.y);
  await waitFor(page, 'a click on Play opens how to play', (t) => visibleNamed(t, 'gotIt'));
  check(true, 'a click on Play opens how to play');
  await sleep(1500);
  const howTo = await tree(page, 'howto');
  await page.screenshot({ path: path.join(out, 'howto.png') });
  const desktopHowTo = desktopTree('1500 press images/icons/play.png\n5000 shot howto\n', 'howto');
  const same = JSON.stringify(shape(howTo)) === JSON.stringify(shape(desktopHowTo));
  if (!check(same, 'how to play: the same objects, texts and sizes as the desktop build')) {
    fs.writeFileSync(path.join(out, 'howto.web.shape.json'), JSON.stringify(shape(howTo), null, 1));
    fs.writeFileSync(path.join(out, 'howto.desktop.shape.json'), JSON.stringify(shape(desktopHowTo), null, 1));
  }
  check(!(await run(page, 'press gotIt')), 'Got it is pressed');
  await waitFor(page, 'the game starts with Pim and Tuk', (t) => visibleNamed(t, 'pim') && visibleNamed(t, 'tuk'));
  check(true, 'the game starts with Pim and Tuk');
  await sleep(2000);
  await page.screenshot({ path: path.join(out, 'game.png') });
  await run(page, 'tap left');
  await sleep(300);
  await page.screenshot({ path: path.join(out, 'game-jump.png') });
  // Out of the game with the browser's Escape (the back key).
  await page.keyboard.press('Escape');
  await sleep(1000);
  await page.screenshot({ path: path.join(out, 'after-escape.png') });

  // The browser goes and comes back: the setting is still there.
  await browser.close();
  browser = await launch(profile);
  page = await browser.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewport({ width: 540, height: 960, deviceScaleFactor: 1 });
  await openGame(page, url);
  await waitFor(page, 'after a browser restart the music is still off',
    (t) => visibleNamed(t, 'images/icons/musicOff.png') && !visibleNamed(t, 'images/icons/musicOn.png'));
  check(true, 'after a browser restart the music is still off');

  // The leaderboard from the server that served the page.
  await sleep(1500);
  check(!(await run(page, 'press images/icons/leaderboard.png')), 'the leaderboard button is pressed');
  t = await waitFor(page, 'the leaderboard shows rows from the server',
    (t) => find(t, (n) => n.text && /^Player/i.test(n.text)) || find(t, (n) => n.name && /^row/i.test(n.name)), 45000);
  check(true, 'the leaderboard shows rows from the server');
  await sleep(1000);
  await page.screenshot({ path: path.join(out, 'leaderboard.png') });
  check(errors.length === 0, 'no error in the page' + (errors.length ? ': ' + errors.join('; ') : ''));
  await browser.close();
}

// Page load to first frame, and frames a second in the game and in bonus time at 1080x1920.
async function figures(url) {
  const browser = await launch(path.join(scratch, 'profile-figures'));
  const page = await browser.newPage();
  await page.setViewport({ width: 1080, height: 1920, deviceScaleFactor: 1 });
  const loadMs = await openGame(page, url);
  const first = await page.evaluate(() => new Promise((r) => {
    const wait = () => (Module.firstFrameMs !== null ? r(Module.firstFrameMs) : requestAnimationFrame(wait));
    wait();
  }));
  const rate = async (label) => {
    const f = await page.evaluate(() => new Promise((resolve) => {
      const times = [];
      const step = (t) => { times.push(t); if (times.length < 301) requestAnimationFrame(step); else resolve(times); };
      requestAnimationFrame(step);
    }));
    const gaps = f.slice(1).map((t, i) => t - f[i]);
    const seconds = (f[f.length - 1] - f[0]) / 1000;
    const over = gaps.filter((g) => g > 17).length;
    console.log(`figure: ${label}: ${(gaps.length / seconds).toFixed(1)} frames a second, longest frame ` +
      `${Math.max(...gaps).toFixed(1)} ms, ${over} of ${gaps.length} over 17 ms`);
  };
  console.log(`figure: page load to first frame ${first.toFixed(0)} ms (to the game running ${loadMs} ms)`);
  await waitFor(page, 'menu', (t) => visibleNamed(t, 'images/icons/play.png'), 60000);
  await sleep(1000);
  await rate('main menu');
  await run(page, 'press images/icons/play.png');
  await waitFor(page, 'how to play', (t) => visibleNamed(t, 'gotIt'));
  await sleep(1500);
  await run(page, 'press gotIt');
  await waitFor(page, 'game', (t) => visibleNamed(t, 'pim'));
  await sleep(1500);
  await rate('game');
  await page.screenshot({ path: path.join(out, 'figures-game.png') });
  await browser.close();
}

let server;
try {
  ({ server } = await startServer().then((s) => { server = s.server; return s; }).then(async (s) => {
    await smoke(s.url);
    if (args.figures) await figures(s.url);
    return s;
  }));
} catch (e) {
  check(false, String(e && e.stack || e));
} finally {
  server?.kill('SIGTERM');
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
