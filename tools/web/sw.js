// The game's files kept for playing without a network. Each build is one cache, named after the
// build's content: a new build installs its own complete set next to the old one and takes over only
// then, so a page never mixes the files of two builds. Requests to the leaderboard, the health probe
// and everything else go to the network as they are (offline they fail, and the game says so).
// tools/web/package.py writes the build's version and files in below.
const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'mirrorhop-' + VERSION;
const paths = new Set(FILES.map((f) => new URL(f, self.registration.scope).pathname));

self.addEventListener('install', (event) => {
  // From the browser's cache where it can: the page that registers the worker has just loaded them all.
  event.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith('mirrorhop-') && k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin || !paths.has(url.pathname)) return;
  // The page's address may carry a query; the cached page is the same page.
  event.respondWith(caches.open(CACHE)
    .then((c) => c.match(request, { ignoreSearch: true }))
    .then((found) => found || fetch(request)));
});
