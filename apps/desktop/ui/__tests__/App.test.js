import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../App.vue'
import { device, installFakeCore } from './fake-core.js'

const standardDevices = [
  device('Plimo Microphone', 'input'),
  device('Built-in Mic', 'input'),
  device('Speakers', 'output'),
  device('Plimo Microphone', 'output'),
]

let wrapper
async function mountApp() {
  wrapper = mount(App)
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.restoreAllMocks()
  delete window.__PLIMO__
})

describe('device list', () => {
  it('fills both lists from list_devices and shows each name once per half', async () => {
    installFakeCore({ list_devices: standardDevices })
    await mountApp()
    const mic = wrapper.find('#input-device').findAll('option').map((o) => o.text())
    const out = wrapper.find('#output-device').findAll('option').map((o) => o.text())
    expect(mic).toEqual(['Plimo Microphone', 'Built-in Mic'])
    expect(out).toEqual(['Speakers', 'Plimo Microphone'])
  })

  it.each([
    ['skips virtual devices for the mic, prefers them for the output', standardDevices, 'Built-in Mic', 'Plimo Microphone'],
    ['matches "blackhole" in any letter case', [device('BlackHole 2ch', 'input'), device('USB Mic', 'input'), device('Out', 'output'), device('BLACKHOLE 2ch', 'output')], 'USB Mic', 'BLACKHOLE 2ch'],
    ['falls back to the first entry when every mic is virtual', [device('plimo mic', 'input'), device('Blackhole', 'input'), device('Speakers', 'output')], 'plimo mic', 'Speakers'],
    ['leaves both empty with no devices', [], '', ''],
  ])('default choice: %s', async (_, list, mic, out) => {
    installFakeCore({ list_devices: list })
    await mountApp()
    expect(wrapper.find('#input-device').element.value).toBe(mic)
    expect(wrapper.find('#output-device').element.value).toBe(out)
  })

  it('shows why the device list failed', async () => {
    installFakeCore({
      list_devices: () => {
        throw 'Connection refused'
      },
    })
    await mountApp()
    expect(wrapper.find('.toast-message').text()).toBe('Failed to load devices: Connection refused')
  })
})

describe('engine control', () => {
  it('starts with the chosen devices and the fixed engine settings', async () => {
    const core = installFakeCore({ list_devices: standardDevices, start_pipeline: null })
    await mountApp()
    await wrapper.find('#input-device').setValue('Plimo Microphone')
    await wrapper.find('#output-device').setValue('Speakers')
    core.handlers.get_status = { running: true, voice_effect: 'none', recording_enabled: false }
    await wrapper.find('button.btn-start').trigger('click')
    await flushPromises()

    expect(core.argsOf('start_pipeline')).toEqual([
      {
        inputDevice: 'Plimo Microphone',
        outputDevice: 'Speakers',
        systemInputDevice: null,
        noiseSuppression: true,
        voiceEffect: 'none',
      },
    ])
    expect(wrapper.find('.toast-message').text()).toBe('Audio engine active & routing clean sound.')
    expect(wrapper.find('.status-label').text()).toBe('Engine Live')
    expect(wrapper.find('button.btn-stop').text()).toBe('Stop Engine')
    expect(wrapper.find('#input-device').attributes('disabled')).toBeDefined()
  })

  it('shows the engine error text and stays in standby when the start is refused', async () => {
    installFakeCore({
      list_devices: standardDevices,
      start_pipeline: () => {
        throw 'pipeline already running'
      },
    })
    await mountApp()
    await wrapper.find('button.btn-start').trigger('click')
    await flushPromises()
    expect(wrapper.find('.toast-message').text()).toBe('Failed to start: pipeline already running')
    expect(wrapper.find('.status-label').text()).toBe('Engine Standby')
    expect(wrapper.find('button.btn-start').attributes('disabled')).toBeUndefined()
  })

  it('disables the start button and says "Starting..." until the start answers', async () => {
    let finish
    const core = installFakeCore({ list_devices: standardDevices })
    core.handlers.start_pipeline = () => new Promise((resolve) => (finish = resolve))
    await mountApp()
    await wrapper.find('button.btn-start').trigger('click')
    await flushPromises()
    const button = wrapper.find('button.btn-start')
    expect(button.text()).toBe('Starting...')
    expect(button.attributes('disabled')).toBeDefined()
    finish(null)
    await flushPromises()
    expect(wrapper.find('button.btn-start').text()).toBe('Start Engine')
    expect(wrapper.find('button.btn-start').attributes('disabled')).toBeUndefined()
  })

  it('stops the running engine and shows the stop failure text', async () => {
    const core = installFakeCore({
      list_devices: standardDevices,
      get_status: { running: true, voice_effect: 'none', recording_enabled: false },
      stop_pipeline: () => {
        throw 'poisoned lock: another task failed inside'
      },
    })
    await mountApp()
    await wrapper.find('button.btn-stop').trigger('click')
    await flushPromises()
    expect(wrapper.find('.toast-message').text()).toBe('Failed to stop: poisoned lock: another task failed inside')

    core.handlers.stop_pipeline = null
    core.handlers.get_status = { running: false, voice_effect: 'none', recording_enabled: false }
    await wrapper.find('button.btn-stop').trigger('click')
    await flushPromises()
    expect(core.argsOf('stop_pipeline')).toEqual([{}, {}])
    expect(wrapper.find('.toast-message').text()).toBe('Audio engine paused.')
    expect(wrapper.find('.status-label').text()).toBe('Engine Standby')
  })
})

describe('status poll', () => {
  it('asks get_status every 2500 ms and shows what it answers', async () => {
    const core = installFakeCore({ list_devices: standardDevices })
    await mountApp()
    const polls = () => core.argsOf('get_status').length
    const afterMount = polls()
    expect(wrapper.find('.status-label').text()).toBe('Engine Standby')

    core.handlers.get_status = { running: true, voice_effect: 'robot', recording_enabled: false }
    await vi.advanceTimersByTimeAsync(2499)
    expect(polls()).toBe(afterMount)
    await vi.advanceTimersByTimeAsync(1)
    expect(polls()).toBe(afterMount + 1)
    expect(wrapper.find('.status-label').text()).toBe('Engine Live')
    expect(wrapper.find('.voice-effect-name').text()).toBe('Cyber Robot')

    core.handlers.get_status = { running: false, voice_effect: 'UNKNOWN', recording_enabled: false }
    await vi.advanceTimersByTimeAsync(2500)
    expect(wrapper.find('.status-label').text()).toBe('Engine Standby')
    expect(wrapper.find('.voice-effect-name').text()).toBe('UNKNOWN')
  })

  it('keeps the last status and logs when a poll fails', async () => {
    const core = installFakeCore({
      list_devices: standardDevices,
      get_status: { running: true, voice_effect: 'none', recording_enabled: false },
    })
    await mountApp()
    core.handlers.get_status = () => {
      throw 'core busy'
    }
    await vi.advanceTimersByTimeAsync(2500)
    expect(wrapper.find('.status-label').text()).toBe('Engine Live')
    expect(console.error).toHaveBeenCalledWith('Failed to get status:', 'core busy')
  })

  it('stops polling once unmounted', async () => {
    const core = installFakeCore({ list_devices: standardDevices })
    await mountApp()
    wrapper.unmount()
    wrapper = undefined
    const before = core.argsOf('get_status').length
    await vi.advanceTimersByTimeAsync(10000)
    expect(core.argsOf('get_status').length).toBe(before)
  })
})
