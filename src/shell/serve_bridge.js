// The page bridge of the serve host: window.LumenholdBridge over fetch and
// EventSource. The token comes from the address the program printed
// ("#token=..."); it is kept for the tab's life and taken out of the address.
(function () {
  'use strict';
  if (window.LumenholdBridge) return;

  var VERSION = '@LH_APP_VERSION@';
  var TOKEN_KEY = 'lumenhold.serveToken';

  function readToken() {
    var hash = window.location.hash.replace(/^#/, '');
    var rest = [];
    var token = null;
    hash.split('&').forEach(function (part) {
      if (part.indexOf('token=') === 0) token = decodeURIComponent(part.slice(6));
      else if (part) rest.push(part);
    });
    if (token !== null) {
      try { window.sessionStorage.setItem(TOKEN_KEY, token); } catch (e) { /* storage off */ }
      var url = window.location.pathname + window.location.search + (rest.length ? '#' + rest.join('&') : '');
      try { window.history.replaceState(window.history.state, '', url); } catch (e) { /* keep it */ }
      return token;
    }
    try { return window.sessionStorage.getItem(TOKEN_KEY) || ''; } catch (e) { return ''; }
  }

  var token = readToken();

  function invoke(command, args) {
    return fetch('/api/invoke/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args === undefined ? {} : args),
      credentials: 'omit',
      cache: 'no-store'
    }).then(function (response) {
      if (!response.ok) throw 'HTTP ' + response.status;
      return response.json();
    }, function (err) {
      throw String(err && err.message ? err.message : err);
    }).then(function (answer) {
      if (answer && answer.ok) return answer.result;
      throw answer && typeof answer.error === 'string' ? answer.error : String(answer && answer.error);
    });
  }

  // The program holds some events (the links it was started with) until a
  // page listens for them; it is told once the stream is open, and again
  // after every reconnect.
  var listened = Object.create(null);
  function reportListening(names) {
    if (!names.length) return Promise.resolve();
    return fetch('/api/listen', {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ events: names }),
      credentials: 'omit',
      cache: 'no-store'
    }).catch(function () { /* the next reconnect says it again */ });
  }

  // One event stream for the whole page; each listen adds a listener to it.
  var source = null;
  var opened = null;
  function stream() {
    if (!source) {
      source = new EventSource('/api/events?token=' + encodeURIComponent(token));
      opened = new Promise(function (resolve) {
        // Resolve on the first answer either way: a stream that fails now
        // reconnects by itself, and listen must not hang the page.
        source.addEventListener('open', function () { resolve(); }, { once: true });
        source.addEventListener('error', function () { resolve(); }, { once: true });
      });
      source.addEventListener('open', function () { reportListening(Object.keys(listened)); });
    }
    return source;
  }

  function listen(event, handler) {
    var es = stream();
    var listener = function (message) {
      var payload = null;
      try { payload = JSON.parse(message.data); } catch (e) { payload = message.data; }
      handler({ event: event, payload: payload });
    };
    es.addEventListener(event, listener);
    var unlisten = function () { es.removeEventListener(event, listener); };
    var fresh = !listened[event];
    listened[event] = true;
    // Not yet open: the open listener above reports it.
    if (es.readyState === 1 && fresh) reportListening([event]);
    var ready = es.readyState === 1 ? Promise.resolve() : opened;
    return ready.then(function () { return unlisten; });
  }

  // File dialogs: the serve host has no system dialog, so the page asks for a
  // path in a small dialog of its own.
  function english() {
    try { return (window.localStorage.getItem('lumenhold.lang') || '').indexOf('en') === 0; } catch (e) { return false; }
  }

  function pathPrompt(kind, options) {
    options = options || {};
    var en = english();
    var multiple = kind === 'open' && !!options.multiple;
    var title = options.title || (kind === 'save'
      ? (en ? 'Save file' : '保存文件')
      : options.directory ? (en ? 'Choose folder' : '选择文件夹') : (en ? 'Open file' : '打开文件'));
    var hint = multiple ? (en ? 'One full path per line' : '每行一个完整路径') : (en ? 'Full path' : '完整路径');
    var filters = (options.filters || []).map(function (f) {
      return (f.name ? f.name + ' ' : '') + '(' + (f.extensions || []).map(function (x) { return '*.' + x; }).join(', ') + ')';
    }).join('; ');

    return new Promise(function (resolve) {
      var overlay = document.createElement('div');
      overlay.setAttribute('data-lumenhold-path-prompt', kind);
      overlay.setAttribute('style', 'position:fixed;inset:0;z-index:2147483647;display:flex;align-items:center;' +
        'justify-content:center;background:rgba(0,0,0,.35);font:14px system-ui,sans-serif');
      var box = document.createElement('form');
      box.setAttribute('style', 'background:#fff;color:#222;border-radius:10px;padding:18px;min-width:420px;' +
        'max-width:80vw;box-shadow:0 10px 30px rgba(0,0,0,.25);display:flex;flex-direction:column;gap:10px');
      var heading = document.createElement('div');
      heading.textContent = title;
      heading.setAttribute('style', 'font-weight:600;font-size:15px');
      var field = document.createElement(multiple ? 'textarea' : 'input');
      field.setAttribute('name', 'path');
      field.setAttribute('aria-label', hint);
      field.setAttribute('placeholder', hint);
      field.setAttribute('style', 'padding:8px;border:1px solid #bbb;border-radius:6px;font:inherit' + (multiple ? ';min-height:90px' : ''));
      field.value = options.defaultPath || '';
      box.appendChild(heading);
      if (filters) {
        var note = document.createElement('div');
        note.textContent = filters;
        note.setAttribute('style', 'color:#666;font-size:12px');
        box.appendChild(note);
      }
      box.appendChild(field);
      var row = document.createElement('div');
      row.setAttribute('style', 'display:flex;justify-content:flex-end;gap:8px');
      var cancel = document.createElement('button');
      cancel.type = 'button';
      cancel.setAttribute('data-action', 'cancel');
      cancel.textContent = en ? 'Cancel' : '取消';
      var ok = document.createElement('button');
      ok.type = 'submit';
      ok.setAttribute('data-action', 'ok');
      ok.textContent = en ? 'OK' : '确定';
      row.appendChild(cancel);
      row.appendChild(ok);
      box.appendChild(row);
      overlay.appendChild(box);

      function finish(value) {
        document.removeEventListener('keydown', onKey, true);
        if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
        resolve(value);
      }
      function onKey(e) {
        if (e.key === 'Escape') { e.preventDefault(); finish(null); }
      }
      box.addEventListener('submit', function (e) {
        e.preventDefault();
        if (multiple) {
          var paths = field.value.split(/\r?\n/).map(function (s) { return s.trim(); }).filter(Boolean);
          finish(paths.length ? paths : null);
        } else {
          var path = field.value.trim();
          finish(path ? path : null);
        }
      });
      cancel.addEventListener('click', function () { finish(null); });
      if (options.onClose) options.onClose(function () { finish(undefined); });
      document.addEventListener('keydown', onKey, true);
      (document.body || document.documentElement).appendChild(overlay);
      field.focus();
    });
  }

  // The program's own dialogs (a folder for the data directory, a skill
  // archive) come as events; the first page to answer wins and the program
  // then tells the others to close theirs.
  var openPrompts = {};
  function answerPrompt(id, path) {
    return fetch('/api/path-prompt/' + encodeURIComponent(id), {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ path: path }),
      credentials: 'omit',
      cache: 'no-store'
    }).catch(function () { /* the program cancels it when the page goes */ });
  }
  function onPathPrompt(message) {
    var ask = message.payload || {};
    var id = String(ask.id || '');
    if (!id || openPrompts[id]) return;
    var folder = ask.kind === 'folder';
    var options = {
      directory: folder,
      filters: Array.isArray(ask.filters) ? ask.filters : [],
      onClose: function (close) { openPrompts[id] = close; }
    };
    openPrompts[id] = function () {};
    pathPrompt('open', options).then(function (path) {
      delete openPrompts[id];
      if (path !== undefined) answerPrompt(id, path);
    });
  }
  function onPathPromptDone(message) {
    var id = String((message.payload || {}).id || '');
    var close = openPrompts[id];
    if (close) close();
  }
  if (token) {
    listen('serve-path-prompt', onPathPrompt);
    listen('serve-path-prompt-done', onPathPromptDone);
  }

  var bridge = {
    invoke: invoke,
    listen: listen,
    getVersion: function () { return Promise.resolve(VERSION); },
    dialog: {
      save: function (options) { return pathPrompt('save', options); },
      open: function (options) { return pathPrompt('open', options); }
    }
  };
  Object.freeze(bridge.dialog);
  Object.defineProperty(window, 'LumenholdBridge', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
