// The game's files kept for playing without a network. Each build is one cache, named after the
// build's content: a new build installs its own complete set next to the old one and takes over only
// then, so a page never mixes the files of two builds. Requests to the leaderboard, the health probe
// and everything else go to the network as they are (offline they fail, and the game says so).
// The page itself is asked of the server first (while the worker starts, where the browser can), so
// that a new build starts at the next start: its page names its own files, which this copy does not
// hold and which therefore come from the server, and its own worker then replaces this one. Without a
// network, or when the server does not answer within PAGE_WAIT_MS (a network so slow that waiting
// longer would hold up every start), the page comes from the copy, and a new build starts one start
// later. The round trip is the price of every start online: about 0.6 s on a slow mobile network.
// tools/web/package.py writes the build's version and files in below.
const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'mirrorhop-' + VERSION;
const PAGE_WAIT_MS = 1000;
const paths = new Set(FILES.map((f) => new URL(f, self.registration.scope).pathname));

self.addEventListener('install', (event) => {
  // From the browser's cache where it can: the page that registers the worker has just loaded them all.
  event.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('mirrorhop-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.registration.navigationPreload && self.registration.navigationPreload.enable())
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin || !paths.has(url.pathname)) return;
  // The page's address may carry a query; the cached page is the same page.
  const kept = caches.open(CACHE).then((c) => c.match(request, { ignoreSearch: true }));
  event.respondWith(request.mode === 'navigate' ? page(event, kept)
    : kept.then((found) => found || fetch(request)));
});

// The server's page if it comes soon and whole, else the copy's (and with neither, the network's error).
async function page(event, kept) {
  const asked = Promise.resolve(event.preloadResponse).then((r) => r || fetch(event.request));
  const fresh = asked.then((r) => (r.ok ? r : Promise.reject(new Error('answered ' + r.status))));
  const late = new Promise((resolve) => setTimeout(resolve, PAGE_WAIT_MS, null));
  const first = await Promise.race([fresh.catch(() => null), late]);
  return first || (await kept) || fresh;
}
