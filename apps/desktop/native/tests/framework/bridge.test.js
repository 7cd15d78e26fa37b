// The page side of the bridge (native/src/framework/bridge.js) as the window runs it,
// against a stand-in for WebKit's message channel.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const here = path.dirname(fileURLToPath(import.meta.url))
const source = readFileSync(path.join(here, '../../src/framework/bridge.js'), 'utf8')

// A window of its own per test, with a stand-in for the core behind WebKit's message
// channel. The core answers through `respond(message)`: an envelope object, or a
// thrown error for a failed postMessage. Like the real core it gives the answer as
// a script run in the page (`__answer`), queued with the events it emits (`emit`);
// `held` keeps the queue until `flush()`, which runs one script per task.
function loadBridge(respond, { held = false } = {}) {
  const sent = []
  const ids = []
  const queue = []
  let window
  const flush = async () => {
    await new Promise((resolve) => setImmediate(resolve)) // messages under way reach the core
    while (queue.length) {
      queue.shift()()
      await new Promise((resolve) => setImmediate(resolve))
    }
  }
  const run = (script) => {
    queue.push(script)
    if (!held) setImmediate(flush)
  }
  window = {
    webkit: {
      messageHandlers: {
        plimo: {
          postMessage: async (text) => {
            const { id, ...message } = JSON.parse(text)
            sent.push(message)
            ids.push(id)
            const envelope = await respond(message)
            run(() => window.__PLIMO__.__answer(id, envelope))
            return null
          },
        },
      },
    },
  }
  const later = [] // what the script leaves for setTimeout
  new Function('window', 'setTimeout', source)(window, (fn) => later.push(fn))
  const emit = (event, payload) => run(() => window.__PLIMO__.__dispatch(event, payload))
  return { bridge: window.__PLIMO__, sent, ids, window, later, emit, flush }
}

const ok = (value) => ({ ok: true, value })

describe('bridge script', () => {
  it('sends the command with its arguments and resolves with the value', async () => {
    const { bridge, sent } = loadBridge(() => ok({ running: false }))
    await expect(bridge.invoke('get_status')).resolves.toEqual({ running: false })
    await bridge.invoke('start_pipeline', { inputDevice: 'Mic' })
    await bridge.invoke('x', null)
    expect(sent).toEqual([
      { cmd: 'get_status', args: {} },
      { cmd: 'start_pipeline', args: { inputDevice: 'Mic' } },
      { cmd: 'x', args: {} },
    ])
  })

  it('rejects with the error text as the core wrote it', async () => {
    const { bridge } = loadBridge(() => ({ ok: false, error: 'pipeline already running' }))
    await expect(bridge.invoke('start_pipeline')).rejects.toBe('pipeline already running')
  })

  it('rejects with a text when the message cannot be sent or the arguments are not JSON', async () => {
    const { bridge, sent } = loadBridge(() => {
      throw new Error('channel closed')
    })
    await expect(bridge.invoke('get_status')).rejects.toBe('channel closed')
    const looped = {}
    looped.self = looped
    await expect(bridge.invoke('echo', looped)).rejects.toMatch(/^arguments of echo are not JSON: /)
    expect(sent).toEqual([{ cmd: 'get_status', args: {} }])
  })

  it('delivers events to the listeners of that event until they unlisten', async () => {
    let nextId = 7
    const { bridge, sent } = loadBridge((m) => ok(m.cmd === 'plugin:event|listen' ? nextId++ : null))
    const errors = []
    const processed = []
    const unlistenErrors = await bridge.listen('recording:error', (e) => errors.push(e))
    await bridge.listen('recording:processed', (e) => processed.push(e))

    bridge.__dispatch('recording:error', 'boom')
    bridge.__dispatch('recording:processed', { id: 'm1' })
    expect(errors).toEqual([{ event: 'recording:error', payload: 'boom' }])
    expect(processed).toEqual([{ event: 'recording:processed', payload: { id: 'm1' } }])

    await unlistenErrors()
    await expect(unlistenErrors()).resolves.toBe(null) // a second call sends nothing
    bridge.__dispatch('recording:error', 'again')
    expect(errors).toHaveLength(1)
    expect(sent.filter((m) => m.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { event: 'recording:error', eventId: 7 } },
    ])
    await expect(bridge.listen('x', 'not a function')).rejects.toBe('listen needs a handler function')
  })

  it('keeps delivering when one listener throws', async () => {
    let nextId = 1
    const { bridge, later } = loadBridge(() => ok(nextId++))
    const seen = []
    await bridge.listen('e', () => {
      throw new Error('faulty listener')
    })
    await bridge.listen('e', (e) => seen.push(e.payload))
    bridge.__dispatch('e', 42)
    expect(seen).toEqual([42])
    expect(later).toHaveLength(1)
    expect(() => later[0]()).toThrow('faulty listener') // rethrown later, on its own
  })

  it('answers and events reach the page in the order the core gave them', async () => {
    let nextId = 1
    // Like an upload that fails at once: its event is emitted before the toggle answers.
    const core = loadBridge(
      (m) => {
        if (m.cmd === 'plugin:event|listen') return ok(nextId++)
        if (m.cmd === 'toggle_recording') core.emit('recording:error', 'early')
        return ok(m.cmd)
      },
      { held: true },
    )
    const seen = []
    const listening = core.bridge.listen('recording:error', (e) => seen.push(`event ${e.payload}`))
    await core.flush()
    await listening
    const toggle = core.bridge.invoke('toggle_recording').then((v) => seen.push(`answer ${v}`))
    await new Promise((resolve) => setImmediate(resolve))
    core.emit('recording:error', 'late')
    const status = core.bridge.invoke('get_status').then((v) => seen.push(`answer ${v}`))
    await core.flush()
    await Promise.all([toggle, status])
    expect(seen).toEqual(['event early', 'answer toggle_recording', 'event late', 'answer get_status'])
  })

  it('settles each call by its own id, once, and never by an id of another page load', async () => {
    const core = loadBridge((m) => ok(m.args.n), { held: true })
    const other = loadBridge(() => ok(null))
    const a = core.bridge.invoke('echo', { n: 1 })
    const b = core.bridge.invoke('echo', { n: 2 }).catch((e) => `rejected: ${e}`)
    await other.bridge.invoke('echo', {})
    await new Promise((resolve) => setImmediate(resolve))
    expect(new Set([...core.ids, ...other.ids]).size).toBe(3)
    // An answer for an id of the other load and a second answer are ignored.
    core.bridge.__answer(other.ids[0], ok('stale'))
    core.bridge.__answer(core.ids[1], { ok: false, error: 'second wins' })
    core.bridge.__answer(core.ids[1], ok('too late'))
    await core.flush()
    await expect(a).resolves.toBe(1)
    await expect(b).resolves.toBe('rejected: second wins')
  })

  it('a message the core could not read is refused on its receipt', async () => {
    const { bridge, window } = loadBridge(() => ok(null))
    window.webkit.messageHandlers.plimo.postMessage = async () =>
      JSON.stringify({ ok: false, error: 'malformed message from the page' })
    await expect(bridge.invoke('get_status')).rejects.toBe('malformed message from the page')
  })

  it('is installed once and cannot be replaced by the page', () => {
    const { bridge, window } = loadBridge(() => ok(null))
    new Function('window', source)(window)
    expect(window.__PLIMO__).toBe(bridge)
    expect(Object.isFrozen(bridge)).toBe(true)
    expect(() => {
      'use strict'
      window.__PLIMO__ = {}
    }).toThrow(TypeError)
  })
})
