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

  // An address pasted into this tab that differs only after "#" does not
  // load the page again; with a token in it, it must.
  window.addEventListener('hashchange', function () {
    if (/(^#|&)token=/.test(window.location.hash)) {
      readToken();
      window.location.reload();
    }
  });

  // Without a valid token the page can reach nothing: instead of an empty
  // page that looks like lost data, one notice says how to get in, in both
  // languages (the language setting is out of reach too).
  var NOTICES = {
    missing: {
      zh: ['这个地址缺少访问令牌',
        '无界面模式的 Lumenhold 只接受它启动时打印的完整地址，地址里带着访问令牌：http://127.0.0.1:端口/#token=…。' +
        '这一行以“Lumenhold UI:”开头，在启动 Lumenhold 的终端里（程序的标准输出）；日志里的这一行不含令牌。' +
        '令牌每次启动都会更换，书签里的地址下次就不能用了；要固定令牌，请在启动前设置环境变量 LUMENHOLD_SERVE_TOKEN。' +
        '你的配置都还在，没有丢失。'],
      en: ['This address has no access token',
        'Headless Lumenhold answers only the full address it printed when it started, which carries an access token: ' +
        'http://127.0.0.1:PORT/#token=…. That line begins with "Lumenhold UI:" and is in the terminal where Lumenhold was ' +
        'started (its standard output); the log keeps the line without the token. The token changes at every start, so a ' +
        'bookmarked address stops working; to keep one token, set LUMENHOLD_SERVE_TOKEN before starting. ' +
        'Your profiles are still there: nothing is lost.']
    },
    stale: {
      zh: ['Lumenhold 已重新启动',
        '这个页面属于程序的上一次启动，它的访问令牌已经失效。请打开程序这次启动时打印的地址（以“Lumenhold UI:”开头的那一行，' +
        '在启动 Lumenhold 的终端里），也可以把它粘贴到这个标签页。要让令牌在重启后不变，请在启动前设置环境变量 LUMENHOLD_SERVE_TOKEN。' +
        '你的配置都还在，没有丢失。'],
      en: ['Lumenhold has restarted',
        'This page belongs to an earlier start of the program and its access token is no longer valid. Open the address ' +
        'the program printed this time (the line that begins with "Lumenhold UI:", in the terminal where Lumenhold was ' +
        'started), or paste it into this tab. To keep the token across restarts, set LUMENHOLD_SERVE_TOKEN before starting. ' +
        'Your profiles are still there: nothing is lost.']
    }
  };

  function storedPreference(key) {
    try { return window.localStorage.getItem(key) || ''; } catch (e) { return ''; }
  }

  var noticeShown = null;
  function showTokenNotice(kind) {
    if (noticeShown) return;
    noticeShown = kind;
    var texts = NOTICES[kind];
    var dark = storedPreference('lumenhold.theme') === 'dark';
    var order = storedPreference('lumenhold.lang') === 'en' && storedPreference('lumenhold.lang.userSet') ? ['en', 'zh'] : ['zh', 'en'];
    var box = document.createElement('main');
    box.setAttribute('data-lumenhold-notice', kind);
    box.setAttribute('role', 'alert');
    box.setAttribute('style', 'display:block;box-sizing:border-box;min-height:100vh;margin:0;padding:56px 24px;' +
      'font:15px/1.65 -apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Noto Sans CJK SC","WenQuanYi Zen Hei",sans-serif;' +
      (dark ? 'background:#0f1115;color:#e6e6e9' : 'background:#f6f6f8;color:#18181b'));
    order.forEach(function (lang) {
      var part = document.createElement('section');
      part.setAttribute('lang', lang === 'zh' ? 'zh-CN' : 'en');
      part.setAttribute('style', 'max-width:720px;margin:0 auto 28px');
      var heading = document.createElement('h1');
      heading.setAttribute('style', 'font-size:22px;margin:0 0 10px');
      heading.textContent = texts[lang][0];
      var body = document.createElement('p');
      body.setAttribute('style', 'margin:0');
      body.textContent = texts[lang][1];
      part.appendChild(heading);
      part.appendChild(body);
      box.appendChild(part);
    });
    var draw = function () {
      // The page's own elements stay in place, out of sight, so its scripts
      // run on as they would; nothing of it shows or takes input.
      if (document.body) {
        document.body.setAttribute('inert', '');
        document.body.style.setProperty('display', 'none', 'important');
      }
      document.documentElement.appendChild(box);
      document.title = texts[order[0]][0];
    };
    if (document.body) draw();
    else document.addEventListener('DOMContentLoaded', draw, { once: true });
  }

  function noticeError() {
    var texts = NOTICES[noticeShown || 'stale'];
    return texts.zh[0] + ' / ' + texts.en[0];
  }

  // A refused token means the program now runs with another one.
  function tokenRefused() {
    showTokenNotice('stale');
    if (source) source.close();
  }

  function invoke(command, args) {
    if (noticeShown) return Promise.reject(noticeError());
    return fetch('/api/invoke/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args === undefined ? {} : args),
      credentials: 'omit',
      cache: 'no-store'
    }).then(function (response) {
      if (response.status === 401) {
        tokenRefused();
        throw noticeError();
      }
      if (!response.ok) throw 'HTTP ' + response.status;
      return response.json();
    }, function (err) {
      throw String(err && err.message ? err.message : err);
    }).then(function (answer) {
      if (answer && answer.ok) {
        if (OPENERS[command] && typeof answer.result === 'string' && answer.result) showFolderPlace(answer.result);
        return answer.result;
      }
      // No opener on the program's machine (no desktop there): the folder
      // the failure names is still shown, with what went wrong.
      if (OPENERS[command] && answer && typeof answer.path === 'string' && answer.path) {
        showFolderPlace(answer.path, typeof answer.error === 'string' ? answer.error : '');
        return null;
      }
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
      // A stream the program refused for good (the token of an earlier
      // start) is not retried by the browser: ask once whether the token
      // still counts.
      source.addEventListener('error', function () {
        if (source.readyState !== 2 || noticeShown) return;
        fetch('/api/listen', {
          method: 'POST',
          headers: { 'Authorization': 'Bearer ' + token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ events: [] }),
          credentials: 'omit',
          cache: 'no-store'
        }).then(function (response) {
          if (response.status === 401) tokenRefused();
        }, function () { /* the program is not running: nothing to say yet */ });
      });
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

  // A folder the program opens shows on the screen of the machine it runs
  // on, not necessarily the one of this browser: the page says where it is.
  // The buttons of the bridge's own boxes (the folder panel, the path prompt).
  // Their colours are their own, in the page's theme, so that no page rule
  // reaches into them.
  function darkPage() {
    return document.documentElement.getAttribute('data-theme') === 'dark';
  }
  function boxColours() {
    return darkPage()
      ? { box: 'background:#1c1f26;color:#e6e6e9;border:1px solid #3a3f4b', field: 'background:#111318;color:#e6e6e9;border:1px solid #3a3f4b',
        button: 'border:1px solid #3a3f4b;background:#262a33;color:#e6e6e9', note: '#a1a1aa', said: '#4ade80' }
      : { box: 'background:#fff;color:#222', field: 'background:#fff;color:#222;border:1px solid #bbb',
        button: 'border:1px solid #c4c4cc;background:#f4f4f5;color:#18181b', note: '#666', said: '#166534' };
  }
  function boxButtonStyle() {
    return 'padding:5px 12px;border-radius:6px;' + boxColours().button + ';font:inherit;cursor:pointer';
  }
  var OPENERS = { open_folder: true, open_logs_folder: true, open_backups_folder: true, open_grok_config_folder: true };
  var folderPlace = null;
  var folderPlaceShown = null;
  function showFolderPlace(path, failure) {
    var en = english();
    var colours = boxColours();
    if (folderPlace && folderPlace.parentNode) folderPlace.parentNode.removeChild(folderPlace);
    var panel = document.createElement('div');
    folderPlace = panel;
    folderPlaceShown = { path: path, failure: failure };
    panel.setAttribute('data-lumenhold-folder-place', '');
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', en ? 'Folder location' : '文件夹位置');
    panel.setAttribute('style', 'position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483646;' +
      colours.box + ';border-radius:10px;padding:14px 16px;width:min(640px,calc(100vw - 32px));box-sizing:border-box;' +
      'box-shadow:0 10px 30px rgba(0,0,0,.25);display:flex;flex-direction:column;gap:8px;font:13px system-ui,sans-serif');
    // The program's text in the page's language, where the page knows it.
    if (failure && typeof window.localizeProgramText === 'function') failure = window.localizeProgramText(failure);
    var note = document.createElement('div');
    note.textContent = failure
      ? (en ? 'The folder could not be opened on the computer Lumenhold runs on (' + failure + '). It is here:'
        : '无法在运行 Lumenhold 的电脑上打开文件夹（' + failure + '）。它在这里：')
      : (en ? 'The folder was opened on the computer Lumenhold runs on. It is here:'
        : '文件夹已在运行 Lumenhold 的电脑上打开，它在这里：');
    var field = document.createElement('input');
    field.setAttribute('readonly', '');
    field.setAttribute('aria-label', en ? 'Folder path' : '文件夹路径');
    field.setAttribute('style', 'padding:6px 8px;border-radius:6px;font:12px ui-monospace,monospace;' + colours.field);
    field.value = path;
    var row = document.createElement('div');
    row.setAttribute('style', 'display:flex;justify-content:flex-end;align-items:center;gap:8px');
    var said = document.createElement('span');
    said.setAttribute('role', 'status');
    said.setAttribute('style', 'margin-right:auto;color:' + colours.said);
    var copy = document.createElement('button');
    copy.type = 'button';
    copy.setAttribute('data-action', 'copy');
    copy.textContent = en ? 'Copy path' : '复制路径';
    var close = document.createElement('button');
    close.type = 'button';
    close.setAttribute('data-action', 'close');
    close.textContent = en ? 'Close' : '关闭';
    copy.addEventListener('click', function () {
      var done = function () { said.textContent = en ? 'Copied' : '已复制'; };
      var byHand = function () {
        field.focus();
        field.select();
        var copied = false;
        try { copied = document.execCommand('copy'); } catch (e) { copied = false; }
        if (copied) done();
        else said.textContent = en ? 'Selected: press Ctrl+C' : '已选中，请按 Ctrl+C';
      };
      if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(path).then(done, byHand);
      else byHand();
    });
    close.addEventListener('click', function () {
      if (panel.parentNode) panel.parentNode.removeChild(panel);
      if (folderPlace === panel) folderPlace = null;
    });
    [copy, close].forEach(function (b) { b.setAttribute('style', boxButtonStyle()); });
    row.appendChild(said);
    row.appendChild(copy);
    row.appendChild(close);
    panel.appendChild(note);
    panel.appendChild(field);
    panel.appendChild(row);
    (document.body || document.documentElement).appendChild(panel);
  }

  // File dialogs: the serve host has no system dialog, so the page asks for a
  // path in a small dialog of its own.
  // The page's language as it shows now (the page keeps the root's lang);
  // without one, the stored one.
  function english() {
    var shown = document.documentElement.getAttribute('lang');
    if (shown) return shown.indexOf('en') === 0;
    try { return (window.localStorage.getItem('lumenhold.lang') || '').indexOf('en') === 0; } catch (e) { return false; }
  }

  // An open folder panel is drawn again in a new language or theme.
  if (typeof MutationObserver === 'function') {
    new MutationObserver(function () {
      if (folderPlace && folderPlace.parentNode && folderPlaceShown) showFolderPlace(folderPlaceShown.path, folderPlaceShown.failure);
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang', 'data-theme'] });
  }

  function pathPrompt(kind, options) {
    options = options || {};
    var en = english();
    var colours = boxColours();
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
      box.setAttribute('style', colours.box + ';border-radius:10px;padding:18px;min-width:420px;' +
        'max-width:80vw;box-shadow:0 10px 30px rgba(0,0,0,.25);display:flex;flex-direction:column;gap:10px');
      var heading = document.createElement('div');
      heading.textContent = title;
      heading.setAttribute('style', 'font-weight:600;font-size:15px');
      var field = document.createElement(multiple ? 'textarea' : 'input');
      field.setAttribute('name', 'path');
      field.setAttribute('aria-label', hint);
      field.setAttribute('placeholder', hint);
      field.setAttribute('style', 'padding:8px;border-radius:6px;font:inherit;' + colours.field +
        (multiple ? ';min-height:90px' : ''));
      field.value = options.defaultPath || '';
      box.appendChild(heading);
      if (filters) {
        var note = document.createElement('div');
        note.textContent = filters;
        note.setAttribute('style', 'color:' + colours.note + ';font-size:12px');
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
      [cancel, ok].forEach(function (b) { b.setAttribute('style', boxButtonStyle()); });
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
  // No token at all: the page has nothing to talk to. Its script finds no
  // bridge and stops; the notice is what shows.
  if (!token) {
    showTokenNotice('missing');
    return;
  }
  listen('serve-path-prompt', onPathPrompt);
  listen('serve-path-prompt-done', onPathPromptDone);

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
