import { afterEach, describe, expect, it, vi } from 'vitest'
import { errorText, invoke, listen } from '../ipc.js'

afterEach(() => {
  delete window.__PLIMO__
})

describe('ipc', () => {
  it('passes the command, its arguments and the answer through unchanged', async () => {
    window.__PLIMO__ = { invoke: vi.fn(async () => [1, 2]), listen: vi.fn() }
    await expect(invoke('list_devices')).resolves.toEqual([1, 2])
    await invoke('start_pipeline', { inputDevice: 'a' })
    expect(window.__PLIMO__.invoke.mock.calls).toEqual([
      ['list_devices', {}],
      ['start_pipeline', { inputDevice: 'a' }],
    ])
  })

  it('rejects with the error text of the command', async () => {
    window.__PLIMO__ = { invoke: vi.fn(async () => Promise.reject('Command x not found')), listen: vi.fn() }
    await expect(invoke('x')).rejects.toBe('Command x not found')
  })

  it('returns the unlisten function from listen', async () => {
    const unlisten = () => {}
    window.__PLIMO__ = { invoke: vi.fn(), listen: vi.fn(async () => unlisten) }
    const handler = () => {}
    await expect(listen('recording:error', handler)).resolves.toBe(unlisten)
    expect(window.__PLIMO__.listen).toHaveBeenCalledWith('recording:error', handler)
  })

  it('rejects with a clear text, not a crash, outside the desktop shell', async () => {
    await expect(invoke('get_status')).rejects.toMatch(/^Native bridge unavailable/)
    await expect(listen('recording:error', () => {})).rejects.toMatch(/^Native bridge unavailable/)
  })

  it('turns a bridge that throws into a rejected promise', async () => {
    window.__PLIMO__ = {
      invoke: () => {
        throw new Error('bad message')
      },
      listen: vi.fn(),
    }
    await expect(invoke('get_status')).rejects.toBe('bad message')
  })

  it.each([
    ['plain text', 'pipeline already running', 'pipeline already running'],
    ['an Error', new Error('boom'), 'boom'],
    ['an object', { code: 3 }, '{"code":3}'],
    ['null', null, 'null'],
  ])('errorText of %s', (_, value, text) => {
    expect(errorText(value)).toBe(text)
  })
})
