import { vi } from 'vitest'

// Stand-in for the native bridge: each command answers from `handlers`
// (a value, or a function of the arguments that may throw the error text or
// return a promise). Events are pushed with `emit`, shaped as the bridge does.
export function installFakeCore(handlers = {}) {
  const calls = []
  const listeners = new Map()
  const core = {
    calls,
    listeners,
    handlers: {
      list_devices: [],
      get_status: { running: false, voice_effect: 'none', recording_enabled: false },
      is_driver_installed: false,
      ...handlers,
    },
    argsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args)
    },
    commands() {
      return calls.map((c) => c.cmd)
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload })
    },
  }
  window.__PLIMO__ = {
    invoke: vi.fn(async (cmd, args) => {
      calls.push({ cmd, args })
      if (!(cmd in core.handlers)) throw `Command ${cmd} not found`
      const h = core.handlers[cmd]
      return typeof h === 'function' ? h(args) : h
    }),
    listen: vi.fn(async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return vi.fn(() => listeners.get(event).delete(handler))
    }),
  }
  return core
}

export function device(name, kind) {
  return { id: `${kind}:${name}`, name, is_input: kind === 'input', is_output: kind === 'output' }
}

// A command answer that the test releases by hand, to look at the page meanwhile.
export function held() {
  let release
  let fail
  const handler = () =>
    new Promise((resolve, reject) => {
      release = resolve
      fail = reject
    })
  return {
    handler,
    release: (value = null) => release(value),
    fail: (text) => fail(text),
  }
}
