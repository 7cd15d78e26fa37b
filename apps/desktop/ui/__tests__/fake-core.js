import { vi } from 'vitest'

// Stand-in for the native bridge: each command answers from `handlers`
// (a value, or a function of the arguments that may throw the error text).
export function installFakeCore(handlers = {}) {
  const calls = []
  const core = {
    calls,
    handlers: {
      list_devices: [],
      get_status: { running: false, voice_effect: 'none', recording_enabled: false },
      ...handlers,
    },
    argsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args)
    },
  }
  window.__PLIMO__ = {
    invoke: vi.fn(async (cmd, args) => {
      calls.push({ cmd, args })
      if (!(cmd in core.handlers)) throw `Command ${cmd} not found`
      const h = core.handlers[cmd]
      return typeof h === 'function' ? h(args) : h
    }),
    listen: vi.fn(async () => () => {}),
  }
  return core
}

export function device(name, kind) {
  return { id: `${kind}:${name}`, name, is_input: kind === 'input', is_output: kind === 'output' }
}
