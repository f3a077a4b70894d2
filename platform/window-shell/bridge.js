// window.__SHELL__: the page's way to the shell. Calls travel as DOM events
// with string details; the engine's side adds the sender's frame, so nothing
// in a message can claim another page or frame.
(function () {
  'use strict';
  if (window.__SHELL__) return;

  var nextCall = 1;
  var nextHandler = 1;
  var pending = new Map();   // call id -> {resolve, reject}
  var handlers = new Map();  // event -> Map(handler id -> function)

  function asText(value) {
    if (typeof value === 'string') return value;
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  document.addEventListener('__shell_ipc_reply', function (e) {
    var reply;
    try { reply = JSON.parse(e.detail); } catch (err) { return; }
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value === undefined ? null : reply.value);
    else call.reject(asText(reply.value));
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var body;
      try {
        body = JSON.stringify({ id: id, cmd: String(command), args: args === undefined ? {} : args });
      } catch (err) {
        reject('invalid arguments: ' + String(err));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent('__shell_ipc', { detail: body }));
    });
  }

  function unlistenLocal(event, id) {
    var map = handlers.get(event);
    if (!map || !map.delete(id)) return false;
    if (map.size === 0) handlers.delete(event);
    return true;
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    var id = nextHandler++;
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      return function unlisten() {
        if (!unlistenLocal(event, id)) return Promise.resolve(null);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    }, function (err) {
      unlistenLocal(event, id);
      throw err;
    });
  }

  function dispatch(message) {
    var map = handlers.get(message.event);
    if (!map) return;
    Array.from(map.values()).forEach(function (handler) {
      try { handler({ event: message.event, payload: message.payload }); } catch (err) {
        setTimeout(function () { throw err; });
      }
    });
  }

  function windowCommand(name) {
    return function () { return invoke('plugin:window|' + name, {}); };
  }

  var win = Object.freeze({
    close: windowCommand('close'),
    minimize: windowCommand('minimize'),
    toggleMaximize: windowCommand('toggle_maximize'),
    internalToggleMaximize: windowCommand('internal_toggle_maximize'),
    startDragging: windowCommand('start_dragging'),
    isMaximized: windowCommand('is_maximized'),
    onResized: function (handler) {
      return listen('shell://resized', function (e) { handler(e.payload); });
    },
    onFocusChanged: function (handler) {
      return listen('shell://focus', function (e) { handler(e.payload); });
    }
  });

  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
      },
      window: win,
      __dispatch: dispatch
    }),
    writable: false,
    configurable: false
  });

  // Drag regions: press with the primary button to move the window, double
  // press to toggle maximize; controls inside the region keep their clicks.
  var INTERACTIVE = 'button, a, input, select, textarea, label, summary, [contenteditable], [role="button"]';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest('[data-shell-drag-region]');
    if (!region) return;
    var control = e.target.closest(INTERACTIVE);
    if (control && region.contains(control)) return;
    e.preventDefault();
    if (e.detail >= 2) win.internalToggleMaximize();
    else win.startDragging();
  }, true);
})();
