// The page bridge of the window host: window.LumenholdBridge over WebKit
// script messages. Every call goes to the program as one JSON text and comes
// back as {"ok":true,"result":...} or {"ok":false,"error":"..."}; events
// arrive through __lumenholdEvent, which the program calls.
(function () {
  'use strict';
  if (window.LumenholdBridge) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumenhold;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var VERSION = '@LH_APP_VERSION@';

  function call(message) {
    return post(JSON.stringify(message)).then(function (text) {
      var answer = JSON.parse(text);
      if (answer && answer.ok) return answer.result;
      throw answer && typeof answer.error === 'string' ? answer.error : String(answer && answer.error);
    }, function (err) {
      throw String(err && err.message ? err.message : err);
    });
  }

  var listeners = Object.create(null);
  var nextId = 1;

  // The program holds some events (the links it was started with) until a
  // page listens for them, so it is told of every event listened to.
  function listen(event, handler) {
    var id = nextId++;
    (listeners[event] = listeners[event] || Object.create(null))[id] = handler;
    var unlisten = function () {
      if (listeners[event]) delete listeners[event][id];
    };
    return post(JSON.stringify({ kind: 'listen', event: String(event) })).then(
      function () { return unlisten; },
      function () { return unlisten; });
  }

  function deliver(event, payload) {
    var set = listeners[event];
    if (!set) return;
    Object.keys(set).forEach(function (id) {
      try { set[id]({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  // The window covers the view with a placeholder until the page has drawn
  // its first frame: the second animation frame after the document is parsed
  // comes after that frame.
  function tellDrawn() {
    post(JSON.stringify({ kind: 'drawn' })).then(null, function () {});
  }
  if (typeof window.requestAnimationFrame === 'function' && window.document) {
    var afterFirstFrame = function () {
      window.requestAnimationFrame(function () { window.requestAnimationFrame(tellDrawn); });
    };
    if (window.document.readyState === 'loading') {
      window.document.addEventListener('DOMContentLoaded', afterFirstFrame, { once: true });
    } else {
      afterFirstFrame();
    }
  }

  var bridge = {
    invoke: function (command, args) {
      return call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen: listen,
    getVersion: function () { return Promise.resolve(VERSION); },
    dialog: {
      save: function (options) { return call({ kind: 'dialog', mode: 'save', options: options || {} }); },
      open: function (options) { return call({ kind: 'dialog', mode: 'open', options: options || {} }); }
    }
  };
  Object.freeze(bridge.dialog);
  Object.defineProperty(window, '__lumenholdEvent', { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, 'LumenholdBridge', { value: Object.freeze(bridge), writable: false, configurable: false });
})();
