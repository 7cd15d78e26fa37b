// The page side of the bridge, injected into the top frame before any page script:
//   window.__PLIMO__.invoke(cmd, args)    -> Promise of the JSON answer; rejects with the error text
//   window.__PLIMO__.listen(event, fn)    -> Promise of an unlisten function; fn gets {event, payload}
// Answers come back as a JSON envelope {ok, value | error} so the page sees the
// error text exactly as the core wrote it. Embedded into the program at build time.
(function () {
  'use strict';
  if (window.__PLIMO__) return;
  var channel = window.webkit.messageHandlers.plimo;
  var listeners = new Map();

  function errorText(e) {
    return e && e.message !== undefined ? String(e.message) : String(e);
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject('arguments of ' + cmd + ' are not JSON: ' + errorText(e));
    }
    return Promise.resolve()
      .then(function () { return channel.postMessage(message); })
      .then(function (text) {
        var answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.error;
      }, function (e) { throw errorText(e); });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      listeners.set(id, { event: event, handler: handler });
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve(null);
        return invoke('plugin:event|unlisten', { event: event, eventId: id });
      };
    });
  }

  // Called by the core for every emitted event.
  function dispatch(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });  // one faulty listener does not stop the others
      }
    });
  }

  Object.defineProperty(window, '__PLIMO__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
