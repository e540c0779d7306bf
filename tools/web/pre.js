// Before the game starts in the page: the documents folder comes back from the browser's storage
// (IndexedDB) and every change is written back as soon as the frame that made it is over; the game's
// settings point at the server that served the page; touches are not also given to the game as mouse
// clicks. Once the game runs, the page hands taps, typing and the tab's visibility over to it (see
// src/platform/backends/web/main_loop.cpp) and the browser's back button is the game's back key.
var Module = typeof Module !== 'undefined' ? Module : {};
Module.preRun = Module.preRun || [];
Module.arguments = ['--config', '/web-settings.json'];
// A script that runs before the page's own (a test's, a demo's) may add the game's options, e.g.
// ['--autoplay', '--trace', '-'].
if (Array.isArray(self.mirrorhopArguments)) Module.arguments = Module.arguments.concat(self.mirrorhopArguments.map(String));
// What the page around the game shows (index.html sets these; a bare page logs them).
Module.say = Module.say || function (text) { console.warn(text); };
Module.preRun.push(function () {
  // Only the page's own server: an address taken from the page's URL could send a player's name and
  // password hash to anyone.
  var server = location.origin + '/';
  FS.writeFile('/web-settings.json', JSON.stringify({
    LEADERBOARD_SERVER_URL: server,
    PROMO_LIST_URL: server,
    NET_PROBE_URL: server + 'health'
  }));
  ENV.SDL_TOUCH_MOUSE_EVENTS = '0';
  // SDL reads keys on the canvas only: while the page's input field has the focus, its keys are the
  // field's (they come to the game as the field's edits).
  ENV.SDL_EMSCRIPTEN_KEYBOARD_ELEMENT = '#canvas';

  FS.mkdir('/documents');
  FS.mount(IDBFS, {}, '/documents');
  // Without storage (none in this browser, or it refuses) the game runs on without saving, and says
  // so once.
  var lost = false;
  var storageLost = function (err) {
    if (lost) return;
    lost = true;
    console.warn('documents not kept:', err);
    Module.say('Storage is unavailable: the game runs without saving.', 'notice');
  };
  var dirty = false, saving = false;
  var save = function () {
    if (lost || saving || !dirty) return;
    dirty = false;
    saving = true;
    FS.syncfs(false, function (err) {
      saving = false;
      if (err) storageLost(err);
      if (dirty) save();
    });
  };
  Module.saveDocuments = function () { dirty = true; save(); };
  Module.documentsSaved = function () { return !dirty && !saving; };
  // A change goes out when the code that made it returns to the browser: a whole frame's writes
  // together, never half a transaction, and no timer that a closing page would cut short.
  var touched = function (path) {
    if (String(path).indexOf('/documents/') !== 0) return;
    if (!dirty) Promise.resolve().then(save);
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
  var read = function () {
    FS.syncfs(true, function (err) {
      if (err) storageLost(err);
      removeRunDependency('documents');
    });
    // Asks the browser not to clear the documents when it runs short of room.
    if (navigator.storage && navigator.storage.persist) navigator.storage.persist().catch(function () {});
  };
  try {
    if (typeof indexedDB === 'undefined' || !indexedDB) throw new Error('no IndexedDB');
    read();
  } catch (e) {
    storageLost(e);
    removeRunDependency('documents');
  }
});

// Once the game runs (its SDL listeners are in place, so theirs run first).
Module.gameStarted = function () {
  var canvas = Module.canvas;
  var field = document.getElementById('keyboard');
  var call = function (name, types, values) { return Module.ccall(name, null, types, values); };
  var pump = function () { call('mirrorhop_pump', [], []); };
  // Taps reach the game while the browser still handles them: a tap on a text field can then focus
  // the page's field, which is what opens a phone's keyboard.
  ['touchstart', 'touchend', 'touchcancel', 'mousedown', 'mouseup'].forEach(function (type) {
    addEventListener(type, pump, { passive: true });
  });

  // Sound: browsers start it only after a gesture; the first tap or key lets it play.
  var audio = function () { return Module.SDL2 && Module.SDL2.audioContext; };
  var unlock = function () {
    var a = audio();
    if (a && a.state === 'suspended' && !document.hidden) a.resume();
  };
  ['touchend', 'mouseup', 'keydown', 'pointerup'].forEach(function (type) {
    addEventListener(type, unlock, { capture: true, passive: true });
  });
  // A hidden tab or a locked phone is a suspend, visible again a resume.
  document.addEventListener('visibilitychange', function () {
    pump();
    var a = audio();
    if (document.hidden) {
      Module.saveDocuments();
      if (a && a.state === 'running') a.suspend();
    } else if (a && navigator.userActivation && navigator.userActivation.hasBeenActive) {
      a.resume();
    }
  });

  // The page's input field, mirroring the game's focused text field.
  var mirrored = '', composing = false;
  Module.openKeyboard = function (text, secret, x, y, w, h) {
    mirrored = text;
    field.type = secret ? 'password' : 'text';
    field.style.left = x + 'px';
    field.style.top = y + 'px';
    field.style.width = Math.max(w, 1) + 'px';
    field.style.height = Math.max(h, 1) + 'px';
    if (!composing && field.value !== text) field.value = text;
    if (document.activeElement !== field) field.focus({ preventScroll: true });
  };
  Module.closeKeyboard = function () {
    mirrored = '';
    composing = false;
    field.value = '';
    if (document.activeElement === field) {
      field.blur();
      canvas.focus({ preventScroll: true });
    }
  };
  var edited = function () {
    var was = Array.from(mirrored), now = Array.from(field.value), same = 0;
    while (same < was.length && same < now.length && was[same] === now[same]) same++;
    if (same === was.length && same === now.length) return;
    mirrored = field.value;
    call('mirrorhop_edit', ['number', 'string'], [was.length - same, now.slice(same).join('')]);
  };
  field.addEventListener('input', function (e) { if (!composing && !e.isComposing) edited(); });
  field.addEventListener('compositionstart', function () { composing = true; });
  field.addEventListener('compositionupdate', function (e) { call('mirrorhop_compose', ['string'], [e.data || '']); });
  field.addEventListener('compositionend', function () {
    composing = false;
    call('mirrorhop_compose', ['string'], ['']);
    edited();
  });
  field.addEventListener('keydown', function (e) {
    if (composing || e.isComposing) return;
    var key = e.key === 'Enter' ? 'submit' : e.key === 'Tab' ? (e.shiftKey ? 'backtab' : 'tab')
      : e.key === 'Escape' ? 'back' : '';
    if (!key) return;
    e.preventDefault();
    edited();
    call('mirrorhop_key', ['string'], [key]);
  });

  // The browser's back button is the back key: the page keeps one step of history of its own, and
  // going back over it comes back at once, so the player never leaves the game by accident.
  if (!history.state || !history.state.game) history.pushState({ game: true }, '');
  addEventListener('popstate', function () {
    history.pushState({ game: true }, '');
    call('mirrorhop_key', ['string'], ['back']);
  });
};
