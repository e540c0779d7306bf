// The browser build in headless Chromium, served by a real leaderboard server on loopback: the menu,
// a real click on Play, the how-to-play page, the game; the display tree against the desktop build's for
// the same taps; a setting kept across a browser restart; the leaderboard's rows. Then as a phone
// (390x844 at ratio 3, touch): installable, the replies' encodings and lifetimes, the canvas at the
// phone's pixels, the first tap's sound, a hidden page suspended, the back key on the menu and a page
// closed right after a change losing nothing, the browser's back button, offline from the worker's
// copy, a name typed through the page's field while offline reaching the server once online, a second
// tab, no storage, a file that fails to load, and an address in the page's URL ignored.
// Last, a new build put on the server while the old one is installed starts at the next start.
//   node smoke.mjs --server BIN --web DIR --desktop BIN --package tools/web/package.py --out DIR
//                  [--figures] [--only desktop|phone|update]
// --figures also measures, as a phone on a slow network, the first frame and the frame intervals.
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
async function startServer(web = args.web, db = path.join(scratch, 'board.db')) {
  const gen = spawnSync(args.server, ['--db', db, '--generate-players', '40', '--seed', '3'], { encoding: 'utf8' });
  if (gen.status !== 0) throw new Error('cannot generate players: ' + gen.stderr);
  const server = spawn(args.server, ['--listen', '127.0.0.1:0', '--db', db, '--web', web], {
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
  return { server, url: `http://127.0.0.1:${port}/`, port };
}

// gesture: sound waits for the player's first tap, as in a phone's browser.
async function launch(userDataDir, { gesture = false } = {}) {
  const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-quic', '--no-first-run', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-renderer-backgrounding',
    '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows'];
  flags.push(gesture ? '--autoplay-policy=document-user-activation-required' : '--autoplay-policy=no-user-gesture-required');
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
  try {
    await page.waitForFunction(() => typeof Module !== 'undefined' && Module.calledRun &&
      Module.ccall('mirrorhop_canvas', 'string', [], []) !== '', { timeout: 120000, polling: 100 });
  } catch (e) {
    const said = await page.evaluate(() => document.getElementById('status')?.textContent).catch(() => '?');
    throw new Error(`the game did not start at ${url} (the page says "${said}"): ${e.message}`);
  }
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

const PHONE = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const state = async (page) => JSON.parse(await page.evaluate(() => Module.ccall('mirrorhop_canvas', 'string', [], [])));
// Waits for ms of the game's own clock (which runs slower than the wall's on a loaded machine).
async function settle(page, ms) {
  const start = (await state(page)).now;
  for (let i = 0; i < 600 && (await state(page)).now < start + ms; i++) await sleep(50);
}
const statusText = (page) => page.evaluate(() => document.getElementById('status').textContent);
async function tapNamed(page, name, what) {
  const t = await tree(page, 'tap');
  const n = visibleNamed(t, name);
  if (!n) throw new Error(`${what}: ${name} is not on the screen`);
  const p = await pagePoint(page, centre(n).x, centre(n).y);
  await page.touchscreen.tap(p.x, p.y);
}
async function settingKept(page, url, icon, what) {
  await openGame(page, url);
  await waitFor(page, what, (t) => visibleNamed(t, 'images/icons/play.png'));
  const t = await tree(page, 'menu');
  return check(!!visibleNamed(t, icon), what);
}

async function phone(url, port) {
  const origin = `http://127.0.0.1:${port}`;
  const browser = await launch(path.join(scratch, 'profile-phone'), { gesture: true });
  let page = await browser.newPage();
  const errors = [];
  const elsewhere = [];
  const replies = {};
  const watch = (p) => {
    p.on('pageerror', (e) => errors.push(String(e)));
    p.on('request', (r) => { if (!r.url().startsWith(origin) && !/^(data|blob):/.test(r.url())) elsewhere.push(r.url()); });
    p.on('response', (r) => { replies[new URL(r.url()).pathname] = r.headers(); });
  };
  watch(page);
  await page.setViewport(PHONE);
  // An address in the page's URL must not become the game's server.
  await openGame(page, url + '?server=http://192.0.2.1:9/');
  await waitFor(page, 'the phone shows the menu', (t) => visibleNamed(t, 'images/icons/play.png'));
  await settle(page, 3000); // the menu's buttons have flown in
  await page.screenshot({ path: path.join(out, 'phone-menu.png') });
  // The flags were left out of the first download; they come once the game runs.
  const flagsIn = () => page.waitForFunction(() => Module.picturesArrived > 0, { timeout: 60000 })
    .then(() => page.evaluate(() => ['0.jpg', '0@2x.jpg'].every((f) => FS.analyzePath('/assets/images/flags/' + f).exists)))
    .catch(() => false);
  check(await flagsIn(), 'the flags come in after the first frame');
  const size = await page.evaluate(() => [canvas.width, canvas.height]);
  check(size[0] === 1170 && size[1] === 2532, `the canvas draws the phone's 1170x2532 pixels (${size})`);

  let t;
  let cdp = await page.createCDPSession();
  const manifest = await cdp.send('Page.getAppManifest');
  check(manifest.errors.length === 0 && /Mirrorhop/.test(manifest.data || ''),
    'the manifest is read without errors' + (manifest.errors.length ? ': ' + JSON.stringify(manifest.errors) : ''));
  let installable;
  for (let i = 0; i < 40; i++) { // the worker must have taken over first
    installable = await cdp.send('Page.getInstallabilityErrors');
    if (installable.installabilityErrors.length === 0) break;
    await sleep(250);
  }
  check(installable.installabilityErrors.length === 0, 'Chromium finds the page installable' +
    (installable.installabilityErrors.length ? ': ' + JSON.stringify(installable.installabilityErrors) : ''));
  const wasm = Object.keys(replies).find((p) => /^\/game\.[0-9a-f]{16}\.wasm$/.test(p));
  const w = replies[wasm] || {};
  check(/^(br|gzip)$/.test(w['content-encoding'] || '') && /immutable/.test(w['cache-control'] || '') && !!w.etag,
    `the wasm comes compressed, kept for good, with an ETag (${w['content-encoding']}; ${w['cache-control']})`);
  const index = replies['/'] || {};
  check(index['cache-control'] === 'no-cache' && index['content-type'] === 'text/html; charset=utf-8',
    'the page itself is asked for again on each load');
  // The files that change from build to build under the same name are asked for again on each load.
  const headers = await page.evaluate(() => Promise.all([
    ['favicon.ico', 'image/x-icon'], ['manifest.webmanifest', 'application/manifest+json'],
    ['sw.js', 'text/javascript; charset=utf-8'], [files.later.url, 'application/octet-stream']].map(([f, type]) =>
    fetch(f, { cache: 'no-store' }).then((r) => [f, r.status, r.headers.get('content-type') === type, r.headers.get('cache-control')]))));
  const wanted = ([f, status, typed, cache]) => status === 200 && typed && cache === (/^game\./.test(f) ? 'public, max-age=31536000, immutable' : 'no-cache');
  check(headers.every(wanted), 'the favicon, manifest, worker and late pictures with their types and lifetimes: ' +
    JSON.stringify(headers.filter((h) => !wanted(h))));

  // Sound starts with the first tap (a tap on an empty spot of the menu, under its buttons). This
  // Chromium lets a page that the test opened play at once, so the sound is held first as a phone's
  // browser holds it.
  await page.evaluate(() => Module.SDL2.audioContext.suspend());
  const before = await page.evaluate(() => Module.SDL2 && Module.SDL2.audioContext && Module.SDL2.audioContext.state);
  const empty = await pagePoint(page, 240, 680);
  await page.touchscreen.tap(empty.x, empty.y);
  await sleep(300);
  const after = await page.evaluate(() => Module.SDL2 && Module.SDL2.audioContext && Module.SDL2.audioContext.state);
  check(after === 'running' && before !== 'running', `the first tap lets the sound play (${before}, then ${after})`);

  // Hidden (another tab in front), the game stands still; visible again, it goes on.
  const other = await browser.newPage();
  await other.bringToFront();
  await sleep(500);
  const hidden = await page.evaluate(() => document.visibilityState);
  const s1 = await state(page);
  await sleep(500);
  const s2 = await state(page);
  const sound = await page.evaluate(() => Module.SDL2.audioContext.state);
  check(hidden === 'hidden' && s1.suspended && s1.now === s2.now && sound !== 'running',
    `a hidden page is suspended: its clock and sound stop (${hidden}, ${s1.suspended}, ${s1.now} -> ${s2.now}, ${sound})`);
  await other.close();
  await page.bringToFront();
  await sleep(500);
  const s3 = await state(page);
  await sleep(300);
  const s4 = await state(page);
  check(!s3.suspended && s4.now > s3.now, 'visible again, the game goes on');

  // The back key on the menu (Escape) does not end the game: a setting changed after it is kept.
  await page.keyboard.press('Escape');
  await settle(page, 500);
  await tapNamed(page, 'images/icons/sfxOn.png', 'sound effects off');
  await waitFor(page, 'after Escape on the menu a tap still turns the effects off',
    (t) => visibleNamed(t, 'images/icons/sfxOff.png'));
  // ... and the music off right before the page goes.
  await tapNamed(page, 'images/icons/musicOn.png', 'music off');
  await sleep(60);
  await page.close();
  page = await browser.newPage();
  watch(page);
  await page.setViewport(PHONE);
  await settingKept(page, url, 'images/icons/sfxOff.png', 'a setting changed after Escape on the menu is kept');
  await settingKept(page, url, 'images/icons/musicOff.png', 'a setting changed 60 ms before the page closed is kept');

  // The browser's back button is the back key: from how to play back to the menu, still in the game.
  await sleep(1000);
  check(!(await run(page, 'press images/icons/play.png')), 'Play on the phone');
  await waitFor(page, 'how to play on the phone', (t) => visibleNamed(t, 'gotIt'));
  await sleep(1000);
  await page.evaluate(() => history.back());
  await waitFor(page, 'the back button goes back to the menu', (t) => visibleNamed(t, 'images/icons/play.png') && !visibleNamed(t, 'gotIt'));
  check(page.url().startsWith(url), 'the back button goes back to the menu, still on the page');

  // A second tab leaves the documents to the first.
  const second = await browser.newPage();
  await second.goto(url, { waitUntil: 'load' });
  await sleep(1000);
  check(/another tab/.test(await statusText(second)), 'a second tab says the game is open elsewhere');
  await second.close();
  await page.bringToFront();

  // Offline after the first load: the worker's copy starts the game, which plays.
  const control = await page.evaluate(() => navigator.serviceWorker.ready.then(() => !!navigator.serviceWorker.controller));
  check(control, 'the worker controls the page');
  await page.setOfflineMode(true);
  await openGame(page, url);
  cdp = await page.createCDPSession();
  await waitFor(page, 'offline, the game starts from the copy', (t) => visibleNamed(t, 'images/icons/play.png'));
  check(true, 'offline, the game starts from the copy');
  check(await flagsIn(), 'offline, the flags come from the copy too');
  await sleep(1500);
  check(!(await run(page, 'press images/icons/leaderboard.png')), 'the leaderboard offline');
  await waitFor(page, 'offline, the leaderboard says there is no internet connection',
    (t) => find(t, (n) => n.text && n.text.startsWith('No internet connection')));
  check(true, 'offline, the leaderboard says there is no internet connection');
  await page.keyboard.press('Escape'); // the alert goes
  await sleep(500);
  check(!(await run(page, 'press images/icons/play.png')), 'Play offline');
  await waitFor(page, 'offline, how to play', (t) => visibleNamed(t, 'gotIt'));
  await sleep(1000);
  check(!(await run(page, 'press gotIt')), 'Got it offline');
  await waitFor(page, 'offline, the game plays', (t) => visibleNamed(t, 'pim') && visibleNamed(t, 'tuk'));
  check(true, 'offline, the game plays');
  await sleep(1500);
  await page.touchscreen.tap(100, 422);
  await page.screenshot({ path: path.join(out, 'phone-game.png') });

  // Back online: a name typed through the page's field (the phone's keyboard) reaches the server.
  await page.setOfflineMode(false);
  await openGame(page, url);
  await waitFor(page, 'the menu again', (t) => visibleNamed(t, 'images/icons/play.png'));
  await settle(page, 2500); // the menu's buttons have flown in
  // Two fingers at once, each on a switch: both switch.
  t = await tree(page, 'switches');
  const fingers = [];
  for (const [id, icon] of [[1, 'images/icons/musicOff.png'], [2, 'images/icons/sfxOff.png']]) {
    const n = visibleNamed(t, icon);
    if (n) fingers.push({ id, ...(await pagePoint(page, centre(n).x, centre(n).y)) });
  }
  if (check(fingers.length === 2, 'both switches are off')) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await waitFor(page, 'two fingers at once flip both switches',
      (t) => visibleNamed(t, 'images/icons/musicOn.png') && visibleNamed(t, 'images/icons/sfxOn.png'), 5000);
    check(true, 'two fingers at once flip both switches');
  }
  await run(page, 'press images/icons/leaderboard.png');
  await waitFor(page, 'the leaderboard online', (t) => visibleNamed(t, 'images/icons/sendScore.png'), 45000);
  await sleep(1500);
  await page.screenshot({ path: path.join(out, 'phone-leaderboard.png') });
  await run(page, 'press images/icons/sendScore.png');
  await waitFor(page, 'the sign-in choice', (t) => visibleNamed(t, 'images/icons/custom.png'));
  await sleep(1500);
  await run(page, 'press images/icons/custom.png');
  await waitFor(page, 'sign in or create', (t) => visibleNamed(t, 'images/icons/create.png'));
  await sleep(1500);
  await run(page, 'press images/icons/create.png');
  await waitFor(page, 'account creation', (t) => visibleNamed(t, 'username'));
  await sleep(1500);
  // The connection drops while the player types: what was typed waits in the fields, and goes out
  // with the next Create once the network is back.
  await page.setOfflineMode(true);
  await tapNamed(page, 'username', 'the name field');
  const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
  check(focused === 'keyboard', `a tap on the name field focuses the page's own field (${focused})`);
  const name = 'Phone' + (Date.now() % 100000);
  await page.keyboard.type(name.slice(0, 3));
  await page.keyboard.type('x');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(name.slice(3));
  await page.keyboard.press('Tab'); // on to the password
  const secret = await page.evaluate(() => document.getElementById('keyboard').type);
  check(secret === 'password', 'Tab moves on to the password field, typed as a secret');
  await page.keyboard.type('hop-hop');
  await page.keyboard.press('Tab');
  await page.keyboard.type('hop-hop');
  await sleep(300);
  await page.screenshot({ path: path.join(out, 'phone-create-account.png') });
  t = await tree(page, 'typed');
  const field = visibleNamed(t, 'username');
  check(!!field && !!find(field, (n) => n.text === name), `the name field shows what was typed (${name})`);
  await page.keyboard.press('Enter'); // a field's Enter closes the keyboard
  await sleep(200);
  const closed = await page.evaluate(() => document.activeElement && document.activeElement.id);
  check(closed !== 'keyboard', 'Enter closes the keyboard');
  const storedName = () => (spawnSync('sqlite3', [path.join(scratch, 'board.db'),
    `SELECT name FROM players WHERE name = '${name}'`], { encoding: 'utf8' }).stdout || '').trim();
  await run(page, 'press images/icons/create.png'); // offline: sends nothing
  await sleep(1000);
  const early = storedName();
  if (visibleNamed(await tree(page, 'offline-create'), 'loading')) await tapNamed(page, 'loading', 'the connecting page');
  t = await waitFor(page, 'the fields stay', (t) => visibleNamed(t, 'username'));
  check(!early && !!find(visibleNamed(t, 'username'), (n) => n.text === name),
    `offline nothing is sent, and the name stays in its field (${early || 'not sent'})`);
  await page.setOfflineMode(false);
  await run(page, 'press images/icons/create.png');
  let stored = '';
  for (let i = 0; i < 60 && !stored; i++) {
    await sleep(250);
    stored = storedName();
  }
  check(stored === name, `the name typed on the phone reaches the server when the network is back (${stored || 'nothing'})`);
  check(elsewhere.length === 0, 'every request went to the page\'s own server' + (elsewhere.length ? ': ' + elsewhere.join(' ') : ''));
  check(errors.length === 0, 'no error on the phone' + (errors.length ? ': ' + errors.join('; ') : ''));
  await browser.close();

  // No storage, and a file that cannot be loaded: the page says so.
  const bare = await launch(path.join(scratch, 'profile-bare'));
  const p1 = await bare.newPage();
  await p1.evaluateOnNewDocument(() => { Object.defineProperty(window, 'indexedDB', { value: undefined }); });
  await openGame(p1, url);
  await sleep(500);
  const note = await p1.evaluate(() => document.getElementById('notice').textContent);
  check(/Storage is unavailable/.test(note), `without storage the page says so (${note})`);
  await waitFor(p1, 'without storage the game still starts', (t) => visibleNamed(t, 'images/icons/play.png'));
  check(true, 'without storage the game still starts');
  await p1.close();
  // A leaderboard drawn before the flags have come shows them once they do.
  const p3 = await (await bare.createBrowserContext()).newPage();
  await p3.setViewport(PHONE);
  let release;
  const held = new Promise((r) => { release = r; });
  await p3.setRequestInterception(true);
  p3.on('request', (r) => (/\.pictures$/.test(r.url()) ? held.then(() => r.continue()) : r.continue()));
  await openGame(p3, url);
  await waitFor(p3, 'the menu before the flags', (t) => visibleNamed(t, 'images/icons/play.png'));
  await settle(p3, 1500);
  await run(p3, 'press images/icons/leaderboard.png');
  t = await waitFor(p3, 'the leaderboard before the flags', (t) => find(t, (n) => /flags\//.test(n.name || '') && n.isVisible !== false), 45000);
  await settle(p3, 1500);
  t = await tree(p3, 'flags');
  const flag = find(t, (n) => /flags\//.test(n.name || '') && n.isVisible !== false);
  const a = await pagePoint(p3, flag.bounds[0] + 2, flag.bounds[1] + 2), z = await pagePoint(p3, flag.bounds[2] - 2, flag.bounds[3] - 2);
  const blank = await p3.screenshot({ clip: { x: a.x, y: a.y, width: z.x - a.x, height: z.y - a.y } });
  release();
  await p3.waitForFunction(() => Module.picturesArrived > 0, { timeout: 60000 });
  await settle(p3, 500);
  const drawn = await p3.screenshot({ clip: { x: a.x, y: a.y, width: z.x - a.x, height: z.y - a.y } });
  check(!blank.equals(drawn), `a flag left blank while its file was on its way is drawn once it came (${flag.name})`);
  await p3.close();
  const p2 = await (await bare.createBrowserContext()).newPage();
  await p2.setRequestInterception(true);
  p2.on('request', (r) => (/\.wasm$/.test(r.url()) ? r.respond({ status: 404, body: 'Not found' }) : r.continue()));
  await p2.goto(url, { waitUntil: 'load' });
  await sleep(2000);
  const said = await statusText(p2);
  check(/could not be loaded \(the server answered 404\)/.test(said), `a file that fails to load is named (${said})`);
  await bare.close();
}

// A second build of the game from this one, as a new release would be: its script sets Module.build
// and its wasm carries a custom section "build", both "B", so the test sees which files ran.
function secondBuild() {
  const built = path.join(scratch, 'built-b');
  fs.mkdirSync(built);
  const file = (ext) => path.join(args.web, fs.readdirSync(args.web).find((n) => new RegExp(`^game\\.[0-9a-f]{16}\\.${ext}$`).test(n)));
  fs.writeFileSync(path.join(built, 'game.js'), fs.readFileSync(file('js'), 'utf8') + "\n;Module.build = 'B';\n");
  const payload = Buffer.concat([Buffer.from([5]), Buffer.from('build'), Buffer.from('B')]);
  fs.writeFileSync(path.join(built, 'game.wasm'), Buffer.concat([fs.readFileSync(file('wasm')), Buffer.from([0, payload.length]), payload]));
  fs.copyFileSync(file('data'), path.join(built, 'game.data'));
  const b = path.join(scratch, 'web-b');
  const r = spawnSync('/usr/bin/python3', [args.package, built, b, '--plain'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error('the second build failed: ' + r.stderr);
  return b;
}

// Build A is served and installed; then the server's folder is switched to build B. The next start
// runs B's page, script and wasm together, B's worker then replaces A's, and offline B starts from
// its copy.
async function update() {
  const b = secondBuild();
  const served = path.join(scratch, 'served');
  fs.symlinkSync(path.resolve(args.web), served);
  const s = await startServer(served, path.join(scratch, 'update.db'));
  const browser = await launch(path.join(scratch, 'profile-update'));
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.evaluateOnNewDocument(() => {
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = function (m, imports) {
      if (m instanceof WebAssembly.Module) window.wasmBuild = WebAssembly.Module.customSections(m, 'build').length ? 'B' : 'A';
      return instantiate.apply(this, arguments);
    };
  });
  await page.setViewport(PHONE);
  const cache = (dir) => 'mirrorhop-' + /const VERSION = '([0-9a-f]+)'/.exec(fs.readFileSync(path.join(dir, 'sw.js'), 'utf8'))[1];
  const ran = async (what) => {
    await openGame(page, s.url);
    await waitFor(page, what + ': the menu', (t) => visibleNamed(t, 'images/icons/play.png'));
    return page.evaluate(() => JSON.stringify({ page: files.js.url, script: Module.build || 'A', wasm: window.wasmBuild }));
  };
  const named = (dir) => fs.readdirSync(dir).find((n) => /^game\.[0-9a-f]{16}\.js$/.test(n));
  const expect = (dir, build) => JSON.stringify({ page: named(dir), script: build, wasm: build });
  const copies = () => page.evaluate(() => caches.keys().then((k) => k.join(' ')));
  const ownCopy = async (dir) => {
    for (let i = 0; i < 120 && (await copies()) !== cache(dir); i++) await sleep(250);
    return (await copies()) === cache(dir);
  };

  let got = await ran('build A');
  check(got === expect(args.web, 'A') && (await ownCopy(args.web)), `build A runs and is installed (${got})`);
  fs.rmSync(served);
  fs.symlinkSync(b, served);
  got = await ran('the next start after an update');
  check(got === expect(b, 'B'), `the next start after an update runs the new page, script and wasm together (${got})`);
  check(await ownCopy(b), `the new build's copy replaces the old one (${await copies()})`);
  await page.setOfflineMode(true);
  got = await ran('offline after the update');
  check(got === expect(b, 'B'), `offline after the update the new build starts from its copy (${got})`);
  check(errors.length === 0, 'no error during the update' + (errors.length ? ': ' + errors.join('; ') : ''));
  await browser.close();
  s.server.kill('SIGTERM');
}

// The figures, as a phone on a slow network: 390x844 at ratio 3, the CPU slowed down 4 times and
// DevTools' "Fast 3G" (562.5 ms latency, 1.47 Mbit/s down, 675 kbit/s up). The first frame after a cold
// load and from the worker's copy, the bytes until then and which files they were, and the frame
// intervals over 20 s in the menu, in play and in bonus time.
const FAST_3G = { offline: false, latency: 562.5, downloadThroughput: 1474560 / 8, uploadThroughput: 675000 / 8 };
async function figures(url) {
  const browser = await launch(path.join(scratch, 'profile-figures'));
  const page = await browser.newPage();
  await page.setViewport(PHONE);
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', FAST_3G);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
  const urls = {};
  let files = {};
  cdp.on('Network.responseReceived', (e) => { urls[e.requestId] = new URL(e.response.url).pathname; });
  cdp.on('Network.loadingFinished', (e) => {
    const name = urls[e.requestId] || '?';
    files[name] = (files[name] || 0) + e.encodedDataLength;
  });
  const firstFrame = () => page.waitForFunction(() => typeof Module !== 'undefined' && Module.firstFrameMs !== null,
    { timeout: 300000, polling: 50 }).then(() => page.evaluate(() => Module.firstFrameMs));
  const kb = (n) => (n / 1024).toFixed(0) + ' KB';
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  const cold = await firstFrame();
  const before = files;
  const total = Object.values(before).reduce((a, b) => a + b, 0);
  console.log(`figure: cold load to the first frame ${cold.toFixed(0)} ms; ${(total / 1048576).toFixed(2)} MB on the wire ` +
    '(' + Object.entries(before).sort((a, b) => b[1] - a[1]).map(([n, b]) => `${n} ${kb(b)}`).join(', ') + ')');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await sleep(3000); // the worker fills its copy
  files = {};
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  const warm = await firstFrame();
  const again = Object.values(files).reduce((a, b) => a + b, 0);
  console.log(`figure: from the worker's copy to the first frame ${warm.toFixed(0)} ms; ${kb(again)} on the wire`);

  const intervals = async (label) => {
    const f = await page.evaluate(() => new Promise((resolve) => {
      const times = [];
      const step = (t) => {
        times.push(t);
        if (t - times[0] < 20000) requestAnimationFrame(step); else resolve(times);
      };
      requestAnimationFrame(step);
    }));
    const gaps = f.slice(1).map((t, i) => t - f[i]).sort((a, b) => a - b);
    const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
    console.log(`figure: ${label} over 20 s: ${gaps.length} frames, median ${at(0.5).toFixed(1)} ms, ` +
      `p99 ${at(0.99).toFixed(1)} ms, ${gaps.filter((g) => g > 17).length} over 17 ms`);
  };
  await waitFor(page, 'menu', (t) => visibleNamed(t, 'images/icons/play.png'), 120000);
  await sleep(2000);
  await intervals('menu');
  await run(page, 'press images/icons/play.png');
  await waitFor(page, 'how to play', (t) => visibleNamed(t, 'gotIt'), 60000);
  await sleep(2000);
  await run(page, 'press gotIt');
  await waitFor(page, 'play', (t) => visibleNamed(t, 'pim'), 60000);
  await sleep(2000);
  await intervals('play (the first lesson)');
  await page.screenshot({ path: path.join(out, 'figures-game.png') });

  // Bonus time: the autoplay bot plays until it has collected the stars for it (about 160 s of play);
  // its trace comes out on the console.
  await page.evaluateOnNewDocument(() => { self.mirrorhopArguments = ['--autoplay', '--trace', '-']; });
  let bonus = false;
  page.on('console', (m) => { if (/"ev":"bonus","on":true/.test(m.text())) bonus = true; });
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  for (let i = 0; i < 600 * 4 && !bonus; i++) await sleep(250);
  if (check(bonus, 'the autoplay reaches bonus time')) {
    await intervals('bonus time');
    await page.screenshot({ path: path.join(out, 'figures-bonus.png') });
  }
  await browser.close();
}

let server;
try {
  ({ server } = await startServer().then((s) => { server = s.server; return s; }).then(async (s) => {
    if (!args.only || args.only === 'desktop') await smoke(s.url);
    if (!args.only || args.only === 'phone') await phone(s.url, s.port);
    if (!args.only || args.only === 'update') await update();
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
