// Before the game starts in the page: the documents folder comes back from the browser's storage
// (IndexedDB) and is saved there again after every write (within a quarter of a second) and when the
// page goes; the game's settings point at the server that served the page; touches are not also
// given to the game as mouse clicks.
var Module = typeof Module !== 'undefined' ? Module : {};
Module.preRun = Module.preRun || [];
Module.arguments = ['--config', '/web-settings.json'];
Module.preRun.push(function () {
  var server = (typeof location !== 'undefined' ? location.origin : '') + '/';
  var query = typeof location !== 'undefined' ? new URLSearchParams(location.search) : new URLSearchParams();
  if (query.get('server')) server = query.get('server').replace(/\/?$/, '/');
  FS.writeFile('/web-settings.json', JSON.stringify({
    LEADERBOARD_SERVER_URL: server,
    PROMO_LIST_URL: server,
    NET_PROBE_URL: server + 'health'
  }));
  ENV.SDL_TOUCH_MOUSE_EVENTS = '0';

  FS.mkdir('/documents');
  FS.mount(IDBFS, {}, '/documents');
  var dirty = false, saving = false;
  var save = function () {
    if (saving || !dirty) return;
    dirty = false;
    saving = true;
    FS.syncfs(false, function (err) {
      saving = false;
      if (err) console.warn('documents not saved:', err);
      if (dirty) setTimeout(save, 0);
    });
  };
  Module.saveDocuments = function () { dirty = true; save(); };
  var touched = function (path) {
    if (String(path).indexOf('/documents/') !== 0) return;
    if (!dirty) setTimeout(save, 250);
    dirty = true;
  };
  ['write', 'rename', 'unlink', 'truncate', 'ftruncate'].forEach(function (name) {
    var original = FS[name];
    FS[name] = function (target) {
      touched(name === 'write' ? target.path : name === 'ftruncate' ? (FS.getStream(target) || {}).path : target);
      return original.apply(this, arguments);
    };
  });
  addEventListener('pagehide', function () { dirty = true; save(); });
  addRunDependency('documents');
  FS.syncfs(true, function (err) {
    if (err) console.warn('documents not read back:', err);
    removeRunDependency('documents');
  });
});
