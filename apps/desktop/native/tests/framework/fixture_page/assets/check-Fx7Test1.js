// Exercises the bridge from inside the real window and reports what it saw through
// the demo app's "report" command.
const bridge = window.__PLIMO__;
const results = {};

async function rejection(promise) {
  try {
    await promise;
    return 'resolved';
  } catch (e) {
    return typeof e === 'string' ? e : 'not a string: ' + String(e);
  }
}

async function check() {
  results.echo = await bridge.invoke('echo', { text: 'héllo', n: 7 });
  results.unknown = await rejection(bridge.invoke('no_such_command'));
  results.failing = await rejection(bridge.invoke('fail'));
  results.log_plugin = await rejection(bridge.invoke('plugin:log|log', { level: 1, message: 'x' }));
  results.set_title = await rejection(bridge.invoke('plugin:window|set_title', { value: 'x' }));
  results.title = await bridge.invoke('plugin:window|title');

  let received;
  const arrived = new Promise((resolve) => { received = resolve; });
  const unlisten = await bridge.listen('demo:ping', (event) => received(event));
  results.unlisten_type = typeof unlisten;
  await bridge.invoke('emit_from_thread', { event: 'demo:ping', payload: { n: 42 } });
  results.event = await arrived;
  await unlisten();

  // A hostile message straight to the channel: refused, and the bridge goes on answering.
  const levels = 100000;
  const deep = '{"cmd":"echo","args":{"x":' + '['.repeat(levels) + ']'.repeat(levels) + '}}';
  results.deep = JSON.parse(await window.webkit.messageHandlers.plimo.postMessage(deep)).error;
  results.after_deep = await bridge.invoke('echo', { n: 1 });

  const order = [];
  const unlistenOrder = await bridge.listen('demo:order', (event) => order.push(event.payload));
  order.push(await bridge.invoke('event_then_answer'));
  results.order = order.join(',');
  await unlistenOrder();

  results.css_loaded = getComputedStyle(document.body).backgroundColor;
  document.getElementById('state').textContent = 'bridge check done';
  await bridge.invoke('report', results);
}

check().catch((e) => bridge.invoke('report', { error: String(e && e.message !== undefined ? e.message : e) }));
