// The page side of the bridge, injected into the top frame before any page script:
//   window.__PLIMO__.invoke(cmd, args)    -> Promise of the JSON answer; rejects with the error text
//   window.__PLIMO__.listen(event, fn)    -> Promise of an unlisten function; fn gets {event, payload}
// Each call carries an id; the core answers it with a script that calls __answer(id,
// {ok, value | error}), the same way it delivers events through __dispatch, so answers
// and events reach the page in the order the core gave them. The page sees the error
// text exactly as the core wrote it. Embedded into the program at build time.
(function () {
  'use strict';
  if (window.__PLIMO__) return;
  var channel = window.webkit.messageHandlers.plimo;
  var listeners = new Map();

  function errorText(e) {
    return e && e.message !== undefined ? String(e.message) : String(e);
  }

  // Ids name this page load too, so that an answer meant for the page before a
  // reload can never settle a call of the new one.
  var load = Date.now().toString(36) + Math.random().toString(36).slice(2);
  var nextCall = 1;
  var pending = new Map();

  function settle(id, answer) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (answer && answer.ok === true) call.resolve(answer.value);
    else call.reject(answer && answer.error !== undefined ? answer.error : 'malformed answer from the core');
  }

  function invoke(cmd, args) {
    var id = load + '-' + nextCall++;
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, id: id });
    } catch (e) {
      return Promise.reject('arguments of ' + cmd + ' are not JSON: ' + errorText(e));
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      Promise.resolve()
        .then(function () { return channel.postMessage(message); })
        .then(function (receipt) {
          // The receipt carries an answer only for a message the core could not read.
          var answer = typeof receipt === 'string' ? JSON.parse(receipt) : null;
          if (answer && answer.ok === false) settle(id, answer);
        })
        .catch(function (e) { settle(id, { ok: false, error: errorText(e) }); });
    });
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

  // Called by the core for the answer of each call.
  function answer(id, envelope) {
    settle(id, envelope);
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
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch, __answer: answer }),
    writable: false,
    configurable: false,
  });
})();
