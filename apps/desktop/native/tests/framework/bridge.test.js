// The page side of the bridge (native/src/framework/bridge.js) as the window runs it,
// against a stand-in for WebKit's message channel.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const here = path.dirname(fileURLToPath(import.meta.url))
const source = readFileSync(path.join(here, '../../src/framework/bridge.js'), 'utf8')

// A window of its own per test, whose channel answers through `respond(message)`:
// an envelope object, or a thrown error for a failed postMessage.
function loadBridge(respond) {
  const sent = []
  const window = {
    webkit: {
      messageHandlers: {
        plimo: {
          postMessage: async (text) => {
            const message = JSON.parse(text)
            sent.push(message)
            return JSON.stringify(await respond(message))
          },
        },
      },
    },
  }
  const later = [] // what the script leaves for setTimeout
  new Function('window', 'setTimeout', source)(window, (fn) => later.push(fn))
  return { bridge: window.__PLIMO__, sent, window, later }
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
