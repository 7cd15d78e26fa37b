import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../App.vue'
import { device, held, installFakeCore } from './fake-core.js'

const standardDevices = [
  device('Plimo Microphone', 'input'),
  device('Built-in Mic', 'input'),
  device('Speakers', 'output'),
  device('Plimo Microphone', 'output'),
]
const RUNNING = { running: true, voice_effect: 'none', recording_enabled: false }
const RECORDING = { running: true, voice_effect: 'none', recording_enabled: true }
const STOPPED = { running: false, voice_effect: 'none', recording_enabled: false }
const MEETING = {
  title: 'Weekly sync',
  summary: 'We agreed on the launch date.',
  action_items: ['Send the notes', 'Book the room'],
  transcript: 'Alice: hello\nBob: hi',
}

let wrapper
async function mountApp() {
  wrapper = mount(App)
  await flushPromises()
  return wrapper
}
const text = (css) => (wrapper.find(css).exists() ? wrapper.find(css).text() : null)
const toast = () => text('.toast-message')
const optionTexts = (id) => wrapper.find(id).findAll('option').map((o) => o.text())
async function click(css) {
  await wrapper.find(css).trigger('click')
  await flushPromises()
}
const failWith = (error) => () => {
  throw error
}

let clipboard
beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  clipboard = { writeText: vi.fn(async () => {}) }
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.restoreAllMocks()
  delete window.__PLIMO__
})

describe('texts', () => {
  it('shows the six presets in order with their icons, names and descriptions', async () => {
    installFakeCore()
    await mountApp()
    const cards = wrapper.findAll('.effect-card').map((c) => [
      c.find('.fx-icon').text(),
      c.find('.fx-name').text(),
      c.find('.fx-desc').text(),
    ])
    expect(cards).toEqual([
      ['\u2728', 'Natural Clean', 'Studio clarity with zero coloration'],
      ['\u{1F399}\uFE0F', 'Podcast Warmth', 'Rich low-end warmth & broadcast presence'],
      ['\u26A1', 'Deep Voice', 'Lowered pitch with cinematic baritone weight'],
      ['\u{1F388}', 'Helium Anime', 'High pitch shift, upbeat and bright'],
      ['\u{1F916}', 'Cyber Robot', '55Hz ring modulator with cybernetic texture'],
      ['\u{1F4FB}', 'Walkie-Talkie', 'Vintage military radio / megaphone bandpass'],
    ])
    expect(wrapper.findAll('.effect-card.active')).toHaveLength(1)
    expect(text('.effect-card.active .fx-name')).toBe('Natural Clean')
    expect(text('.effect-card.active .fx-active-tag')).toBe('Active')
  })

  it('has the header, card headings and fixed lines byte for byte', async () => {
    installFakeCore()
    await mountApp()
    expect(text('.brand-text h1')).toBe('Plimo AI Studio')
    expect(text('.badge-version')).toBe('v2.0 \u2022 Pro')
    expect(wrapper.findAll('.card-header').map((h) => [h.find('h2').text(), h.find('.subtitle').text()])).toEqual([
      ['AI Voice Modulator', 'Transform your speech in real-time before it hits Google Meet & Zoom'],
      ['Device Routing', 'Hardware mic in, virtual microphone out to call applications'],
      ['Meeting Recorder', 'AI Transcription & Action Items'],
      ['CoreAudio HAL Driver', 'macOS Virtual Device'],
    ])
    expect(wrapper.findAll('.header-icon').map((h) => h.classes()[1])).toEqual(['purple', 'blue', 'red', 'emerald'])
    expect(wrapper.findAll('.input-hint').map((h) => h.text())).toEqual([
      'Your physical microphone',
      'Select "Plimo Microphone" inside Meet/Zoom',
      'Keep set to "None" when speaking into Mac speakers to prevent room feedback.',
    ])
    expect(text('.switch-text strong')).toBe('Neural Noise Suppression')
    expect(text('.switch-text span')).toBe('Removes dog barks, keyboard clicks, and fan hum with RNNoise')
    expect(text('.recording-status-text strong')).toBe('Ready to record')
    expect(text('.recording-status-text span')).toBe('Tap start to begin transcription')
    expect(text('.btn-secondary')).toBe('Recordings Folder')
  })

  it('draws the icons with their exact shapes', async () => {
    installFakeCore({ get_status: RUNNING })
    await mountApp()
    expect(wrapper.find('.brand-logo path').attributes('d')).toBe('M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3Z')
    expect(wrapper.find('.brand-logo svg').attributes('stroke-width')).toBe('2.2')
    expect(wrapper.find('.btn-stop rect').attributes()).toMatchObject({ x: '4', y: '4', width: '16', height: '16', rx: '2' })
    expect(wrapper.find('.header-icon.blue polygon').attributes('points')).toBe('11 5 6 9 2 9 2 15 6 15 11 19 11 5')
    expect(wrapper.find('.header-icon.emerald path').attributes('d')).toBe('M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z')
    expect(wrapper.find('.btn-secondary path').attributes('d')).toBe(
      'M4 20h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.93a2 2 0 0 1-1.66-.9l-.82-1.2A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13c0 1.1.9 2 2 2Z',
    )
  })
})

describe('devices', () => {
  it('fills the three lists; the remote-caller list offers every input after its two fixed choices', async () => {
    installFakeCore({ list_devices: standardDevices })
    await mountApp()
    expect(optionTexts('#input-device')).toEqual(['Plimo Microphone', 'Built-in Mic'])
    expect(optionTexts('#output-device')).toEqual(['Speakers', 'Plimo Microphone'])
    expect(optionTexts('#system-input-device')).toEqual([
      'None \u2014 Record my voice only (Zero echo)',
      'System Audio (ScreenCaptureKit \u2014 use when on headphones with callers)',
      'Plimo Microphone',
      'Built-in Mic',
    ])
    const values = wrapper.find('#system-input-device').findAll('option').map((o) => o.element.value)
    expect(values.slice(0, 2)).toEqual(['', 'System Audio (macOS ScreenCaptureKit)'])
  })

  it('before the device list arrives, shows no selection and "None" as the remote caller', async () => {
    const list = held()
    installFakeCore({ list_devices: list.handler })
    await mountApp()
    expect(wrapper.find('#input-device').element.value).toBe('')
    expect(wrapper.find('#output-device').element.value).toBe('')
    expect(wrapper.find('#system-input-device').element.selectedOptions[0].text).toBe(
      'None \u2014 Record my voice only (Zero echo)',
    )
    list.release(standardDevices)
  })

  it.each([
    ['skips virtual devices for the mic, prefers them for the output', standardDevices, 'Built-in Mic', 'Plimo Microphone', true],
    [
      'matches "blackhole" in any letter case; a blackhole name is not the driver',
      [device('BlackHole 2ch', 'input'), device('USB Mic', 'input'), device('Out', 'output'), device('BLACKHOLE 2ch', 'output')],
      'USB Mic',
      'BLACKHOLE 2ch',
      false,
    ],
    ['matches "plimo" in any letter case', [device('Mic', 'input'), device('Out', 'output'), device('PLIMO out', 'output')], 'Mic', 'PLIMO out', true],
    ['falls back to the first entry when every mic is virtual', [device('plimo mic', 'input'), device('Blackhole', 'input'), device('Speakers', 'output')], 'plimo mic', 'Speakers', true],
    ['a device that both records and plays is in both lists', [device('Headset', 'input'), device('Headset', 'output')], 'Headset', 'Headset', false],
    ['leaves both empty with no devices', [], '', '', false],
    // The engine lists the real inputs first and the monitors of output devices after them.
    [
      "in the engine's order, the first real input that is not virtual",
      [
        device('Plimo Microphone', 'input'),
        device('Test Headset Mic', 'input'),
        device('Monitor of Plimo Microphone', 'input'),
        device('Monitor of Test Speakers', 'input'),
        device('Test Speakers', 'output'),
        device('Plimo Microphone', 'output'),
      ],
      'Test Headset Mic',
      'Plimo Microphone',
      true,
    ],
    [
      "in the engine's order with no real microphone, the first monitor not of the virtual one",
      [
        device('Plimo Microphone', 'input'),
        device('Monitor of Plimo Microphone', 'input'),
        device('Monitor of Test Speakers', 'input'),
        device('Test Speakers', 'output'),
        device('Plimo Microphone', 'output'),
      ],
      'Monitor of Test Speakers',
      'Plimo Microphone',
      true,
    ],
  ])('default choice: %s', async (_, list, mic, out, driver) => {
    // The driver check never answers here, so only the device names count.
    installFakeCore({ list_devices: list, is_driver_installed: () => new Promise(() => {}) })
    await mountApp()
    expect(wrapper.find('#input-device').element.value).toBe(mic)
    expect(wrapper.find('#output-device').element.value).toBe(out)
    expect(wrapper.find('#system-input-device').element.value).toBe('')
    expect(text('.driver-status-badge strong')).toBe(driver ? 'Plimo Microphone Active' : 'Driver Not Installed')
  })

  it('keeps a chosen device through a later device list, also when it is gone, and starts with it', async () => {
    const core = installFakeCore({ list_devices: standardDevices, install_driver: null })
    await mountApp()
    await wrapper.find('#input-device').setValue('Plimo Microphone')
    core.handlers.list_devices = [device('New Mic', 'input'), device('Speakers', 'output')]
    await click('.btn-driver-install')
    expect(optionTexts('#input-device')).toEqual(['New Mic'])
    await click('.btn-start')
    expect(core.argsOf('start_pipeline')[0].inputDevice).toBe('Plimo Microphone')
    expect(core.argsOf('start_pipeline')[0].outputDevice).toBe('Plimo Microphone')
  })

  it.each([
    ['an error text', failWith('Connection refused'), 'Failed to load devices: Connection refused'],
    ['an answer that is no list', { nope: 1 }, 'Failed to load devices: unexpected answer {"nope":1}'],
  ])('a failed device list shows a toast: %s', async (_, answer, message) => {
    const core = installFakeCore({ list_devices: answer })
    await mountApp()
    expect(toast()).toBe(message)
    expect(optionTexts('#input-device')).toEqual([])
    expect(core.commands()).toContain('get_status')
  })

  it('sends an empty microphone when there is none and shows the refusal', async () => {
    const core = installFakeCore({ start_pipeline: failWith('input device "" not found') })
    await mountApp()
    await click('.btn-start')
    expect(core.argsOf('start_pipeline')[0].inputDevice).toBe('')
    expect(toast()).toBe('Failed to start: input device "" not found')
  })
})

describe('actions', () => {
  // [name, status at mount, driver installed, button, command, arguments, success toast, failure toast]
  const actions = [
    ['start', STOPPED, false, '.btn-start', 'start_pipeline', null, 'Audio engine active & routing clean sound.', 'Failed to start: '],
    ['stop', RUNNING, false, '.btn-stop', 'stop_pipeline', {}, 'Audio engine paused.', 'Failed to stop: '],
    ['record', RUNNING, false, '.btn-record', 'toggle_recording', {}, null, 'Recording toggle failed: '],
    ['folder', STOPPED, false, '.btn-secondary', 'open_recordings_folder', {}, null, 'Could not open folder: '],
    ['install', STOPPED, false, '.btn-driver-install', 'install_driver', {}, 'Plimo Virtual Microphone installed successfully!', 'Driver installation failed: '],
    ['uninstall', STOPPED, true, '.btn-driver-uninstall', 'uninstall_driver', {}, 'Virtual microphone uninstalled.', 'Driver uninstall failed: '],
  ]

  it.each(actions)('%s: success sends the command with its arguments', async (_, status, driver, button, command, args, success) => {
    const core = installFakeCore({ list_devices: standardDevices, get_status: status, is_driver_installed: driver, [command]: null })
    await mountApp()
    await click(button)
    expect(core.argsOf(command)).toEqual([
      args ?? { inputDevice: 'Built-in Mic', outputDevice: 'Plimo Microphone', systemInputDevice: null, noiseSuppression: true, voiceEffect: 'none' },
    ])
    expect(toast()).toBe(success)
  })

  it.each(actions)('%s: failure shows its prefix and the core\'s text', async (_, status, driver, button, command, _args, _ok, prefix) => {
    const core = installFakeCore({ list_devices: standardDevices, get_status: status, is_driver_installed: driver })
    core.handlers[command] = failWith('poisoned lock: another task failed inside')
    await mountApp()
    const before = core.calls.length
    await click(button)
    expect(toast()).toBe(prefix + 'poisoned lock: another task failed inside')
    // A failed command is followed by nothing of its own.
    expect(core.commands().slice(before)).toEqual([command])
  })

  it.each([
    ['start', STOPPED, false, 'start_pipeline', '.btn-start', 'Starting...', ['start_pipeline', 'get_status']],
    ['stop', RUNNING, false, 'stop_pipeline', '.btn-stop', 'Stop Engine', ['stop_pipeline', 'get_status']],
    ['install', STOPPED, false, 'install_driver', '.btn-driver-install', 'Authorizing...', ['install_driver', 'is_driver_installed', 'list_devices', 'get_status']],
    ['uninstall', STOPPED, true, 'uninstall_driver', '.btn-driver-uninstall', 'Working...', ['uninstall_driver', 'is_driver_installed', 'list_devices', 'get_status']],
  ])('%s: clears the toast, disables its button until its last step, in order', async (_, status, driver, command, button, busyText, steps) => {
    const answer = held()
    const core = installFakeCore({ list_devices: standardDevices, get_status: status, is_driver_installed: driver, open_recordings_folder: failWith('x') })
    core.handlers[command] = answer.handler
    await mountApp()
    await click('.btn-secondary')
    expect(toast()).toBe('Could not open folder: x')
    const before = core.calls.length
    await click(button)
    expect(toast()).toBeNull()
    expect(text(button)).toBe(busyText)
    expect(wrapper.find(button).attributes('disabled')).toBeDefined()
    answer.release(null)
    await flushPromises()
    expect(core.commands().slice(before)).toEqual(steps)
    expect(wrapper.find('.btn-start, .btn-stop').attributes('disabled')).toBeUndefined()
    expect(wrapper.find('.driver-buttons button').attributes('disabled')).toBeUndefined()
  })

  it('after a driver change, a failing device reload replaces the success toast', async () => {
    const core = installFakeCore({ install_driver: null })
    await mountApp()
    core.handlers.is_driver_installed = true
    core.handlers.list_devices = failWith('no sound server')
    await click('.btn-driver-install')
    expect(toast()).toBe('Failed to load devices: no sound server')
    expect(text('.driver-status-badge strong')).toBe('Plimo Microphone Active')
  })

  it('a refused start leaves the engine status alone', async () => {
    const core = installFakeCore({ start_pipeline: failWith('pipeline already running') })
    await mountApp()
    const polls = core.argsOf('get_status').length
    await click('.btn-start')
    expect(core.argsOf('get_status')).toHaveLength(polls)
    expect(text('.status-label')).toBe('Engine Standby')
  })

  it('a running engine shows the stop button, locks the lists and enables the record button', async () => {
    const core = installFakeCore({ list_devices: standardDevices, start_pipeline: null })
    await mountApp()
    expect(wrapper.find('.btn-record').attributes('disabled')).toBeDefined()
    core.handlers.get_status = RUNNING
    await click('.btn-start')
    expect(wrapper.find('.status-indicator').classes()).toContain('active')
    expect(text('.status-label')).toBe('Engine Live')
    expect(wrapper.find('.btn-start').exists()).toBe(false)
    expect(text('.btn-stop')).toBe('Stop Engine')
    for (const id of ['#input-device', '#output-device', '#system-input-device']) {
      expect(wrapper.find(id).attributes('disabled')).toBeDefined()
    }
    expect(wrapper.find('.btn-record').attributes('disabled')).toBeUndefined()
  })

  it('sends the remote-caller choice as null, the system-audio text or a device name', async () => {
    const core = installFakeCore({ list_devices: standardDevices, start_pipeline: null })
    await mountApp()
    for (const choice of ['', 'System Audio (macOS ScreenCaptureKit)', 'Built-in Mic']) {
      await wrapper.find('#system-input-device').setValue(choice)
      await click('.btn-start')
    }
    expect(core.argsOf('start_pipeline').map((a) => a.systemInputDevice)).toEqual([
      null,
      'System Audio (macOS ScreenCaptureKit)',
      'Built-in Mic',
    ])
  })

  it('a preset clicked while running is sent; when that fails the new card stays active', async () => {
    const core = installFakeCore({ get_status: RUNNING, set_voice_effect: failWith('poisoned lock: another task failed inside') })
    await mountApp()
    await click('.effect-card:nth-child(5)')
    expect(core.argsOf('set_voice_effect')).toEqual([{ effect: 'robot' }])
    expect(text('.effect-card.active .fx-name')).toBe('Cyber Robot')
    expect(console.error).toHaveBeenCalledWith('Failed to change voice effect:', 'poisoned lock: another task failed inside')
  })

  it('an unknown effect from the engine leaves no card active', async () => {
    installFakeCore({ get_status: { ...STOPPED, voice_effect: 'UNKNOWN' } })
    await mountApp()
    expect(wrapper.findAll('.effect-card.active')).toHaveLength(0)
  })
})

describe('open points', () => {
  it('a preset chosen while stopped reaches the engine, survives the next poll and is started with', async () => {
    const core = installFakeCore({ start_pipeline: null })
    // The engine stores an effect also while stopped.
    core.handlers.set_voice_effect = ({ effect }) => {
      core.handlers.get_status = { ...STOPPED, voice_effect: effect }
      return null
    }
    await mountApp()
    await click('.effect-card:nth-child(3)')
    expect(core.argsOf('set_voice_effect')).toEqual([{ effect: 'deep' }])
    await vi.advanceTimersByTimeAsync(2500)
    expect(text('.effect-card.active .fx-name')).toBe('Deep Voice')
    await click('.btn-start')
    expect(core.argsOf('start_pipeline')[0].voiceEffect).toBe('deep')
  })

  it.each([
    ['recording:processed', MEETING, 'done', 'Meeting processed & summarized successfully!'],
    ['recording:error', 'error sending request for url (http://127.0.0.1:8000/meetings/upload)', 'error', 'error sending request for url (http://127.0.0.1:8000/meetings/upload)'],
  ])('an early %s is not overwritten by the uploading badge', async (event, payload, status, message) => {
    const refresh = held()
    const core = installFakeCore({ get_status: RECORDING, toggle_recording: '/home/u/PlimoRecordings/a.wav' })
    await mountApp()
    core.handlers.get_status = refresh.handler
    await click('.btn-record')
    core.emit(event, payload)
    refresh.release(RUNNING)
    await flushPromises()
    expect(wrapper.find('.upload-badge').classes()).toEqual(['upload-badge', status])
    expect(text('.upload-badge')).toBe(message)
  })

  // Every moment after the stop click at which the upload's result can reach the page.
  const UPLOAD_FAILED = 'error sending request for url (http://127.0.0.1:9/meetings/upload)'
  it.each([
    ['before the toggle has answered', 'recording:error', 'toggle', UPLOAD_FAILED, 'error'],
    ['before the toggle has answered', 'recording:processed', 'toggle', MEETING, 'done'],
    ['after the answer, during the status refresh', 'recording:error', 'refresh', UPLOAD_FAILED, 'error'],
    ['after the status refresh', 'recording:error', 'end', UPLOAD_FAILED, 'error'],
  ])('a result that arrives %s is what the badge shows: %s', async (_, event, when, payload, status) => {
    const toggle = held()
    const refresh = held()
    const core = installFakeCore({ get_status: RECORDING, toggle_recording: toggle.handler })
    await mountApp()
    core.handlers.get_status = refresh.handler
    await click('.btn-record')
    if (when === 'toggle') core.emit(event, payload)
    toggle.release('/home/u/PlimoRecordings/b.wav')
    await flushPromises()
    if (when === 'refresh') core.emit(event, payload)
    refresh.release(RUNNING)
    await flushPromises()
    if (when === 'end') {
      expect(text('.upload-badge')).toBe('AI analyzing & transcribing meeting...')
      core.emit(event, payload)
      await flushPromises()
    }
    expect(wrapper.find('.upload-badge').classes()).toEqual(['upload-badge', status])
    expect(wrapper.find('.upload-badge .spinner').exists()).toBe(false)
    expect(text('.upload-badge')).toBe(
      status === 'error' ? UPLOAD_FAILED : 'Meeting processed & summarized successfully!',
    )
  })

  it('a result of an earlier upload that arrived before the stop click does not hide the new upload', async () => {
    const core = installFakeCore({ get_status: RUNNING, toggle_recording: null })
    await mountApp()
    core.handlers.get_status = RECORDING
    await click('.btn-record')
    core.emit('recording:error', 'earlier upload failed')
    await flushPromises()
    core.handlers.toggle_recording = '/home/u/PlimoRecordings/b.wav'
    core.handlers.get_status = RUNNING
    await click('.btn-record')
    expect(wrapper.find('.upload-badge').classes()).toContain('uploading')
    expect(text('.upload-badge')).toBe('AI analyzing & transcribing meeting...')
  })

  it('switching suppression while running restarts the engine with the new setting', async () => {
    const stop = held()
    const core = installFakeCore({ list_devices: standardDevices, get_status: RUNNING, stop_pipeline: stop.handler })
    // The engine refuses a second start while it runs.
    core.handlers.start_pipeline = () => {
      if (core.handlers.get_status.running) throw 'pipeline already running'
      core.handlers.get_status = RUNNING
      return null
    }
    await mountApp()
    const before = core.calls.length
    await wrapper.find('.switch-control input').setValue(false)
    await flushPromises()
    expect(text('.btn-stop')).toBe('Stop Engine')
    expect(wrapper.find('.btn-stop').attributes('disabled')).toBeDefined()
    core.handlers.get_status = STOPPED
    stop.release(null)
    await flushPromises()
    expect(core.commands().slice(before)).toEqual(['stop_pipeline', 'start_pipeline', 'get_status'])
    expect(core.argsOf('start_pipeline')[0]).toMatchObject({ noiseSuppression: false, inputDevice: 'Built-in Mic' })
    expect(toast()).toBe('Audio engine active & routing clean sound.')
    expect(text('.status-label')).toBe('Engine Live')
    expect(wrapper.find('.btn-stop').attributes('disabled')).toBeUndefined()
  })

  it('a second switch while restarting is applied by one more restart', async () => {
    const stop = held()
    const core = installFakeCore({ get_status: RUNNING, stop_pipeline: stop.handler, start_pipeline: null })
    await mountApp()
    const checkbox = wrapper.find('.switch-control input')
    await checkbox.setValue(false)
    await checkbox.setValue(true)
    await checkbox.setValue(false)
    stop.release(null)
    await flushPromises()
    core.handlers.stop_pipeline = null
    await flushPromises()
    expect(core.argsOf('start_pipeline').map((a) => a.noiseSuppression)).toEqual([false])
    await checkbox.setValue(true)
    await flushPromises()
    expect(core.argsOf('start_pipeline').map((a) => a.noiseSuppression)).toEqual([false, true])
  })

  it('a switch moved while a restart is starting the engine is applied by one more restart', async () => {
    const start = held()
    const core = installFakeCore({ get_status: RUNNING, stop_pipeline: null, start_pipeline: start.handler })
    await mountApp()
    const checkbox = wrapper.find('.switch-control input')
    await checkbox.setValue(false)
    await flushPromises()
    expect(core.argsOf('start_pipeline').map((a) => a.noiseSuppression)).toEqual([false])
    await checkbox.setValue(true)
    core.handlers.start_pipeline = null
    start.release(null)
    await flushPromises()
    expect(core.argsOf('stop_pipeline')).toHaveLength(2)
    expect(core.argsOf('start_pipeline').map((a) => a.noiseSuppression)).toEqual([false, true])
    expect(wrapper.find('.switch-control input').element.checked).toBe(true)
  })

  it('a switch moved during a start is applied once the start has answered', async () => {
    const start = held()
    const core = installFakeCore({ start_pipeline: start.handler, stop_pipeline: null })
    await mountApp()
    await click('.btn-start')
    await wrapper.find('.switch-control input').setValue(false)
    core.handlers.get_status = RUNNING
    start.release(null)
    core.handlers.start_pipeline = null
    await flushPromises()
    expect(core.argsOf('start_pipeline').map((a) => a.noiseSuppression)).toEqual([true, false])
    expect(core.argsOf('stop_pipeline')).toHaveLength(1)
  })

  it('does not restart while stopped, and waits for a recording to stop before restarting', async () => {
    const core = installFakeCore({ get_status: STOPPED, stop_pipeline: null, start_pipeline: null, toggle_recording: '/r/a.wav' })
    await mountApp()
    await wrapper.find('.switch-control input').setValue(false)
    await flushPromises()
    expect(core.argsOf('stop_pipeline')).toHaveLength(0)

    core.handlers.get_status = RECORDING
    await vi.advanceTimersByTimeAsync(2500)
    await wrapper.find('.switch-control input').setValue(true)
    await flushPromises()
    expect(core.argsOf('stop_pipeline')).toHaveLength(0)

    core.handlers.get_status = RUNNING
    await click('.btn-record')
    expect(core.commands().filter((c) => c !== 'is_driver_installed').slice(-5)).toEqual([
      'toggle_recording',
      'get_status',
      'stop_pipeline',
      'start_pipeline',
      'get_status',
    ])
    expect(core.argsOf('start_pipeline')[0].noiseSuppression).toBe(true)
    expect(text('.upload-badge')).toBe('AI analyzing & transcribing meeting...')
  })
})

describe('recorder and upload badge', () => {
  it('goes hidden, uploading, done; an error event shows even with no upload', async () => {
    const core = installFakeCore({ get_status: RUNNING, toggle_recording: null })
    await mountApp()
    expect(wrapper.find('.upload-badge').exists()).toBe(false)

    core.emit('recording:error', 'backend did not return meeting id')
    await flushPromises()
    expect(wrapper.find('.upload-badge').classes()).toContain('error')
    expect(text('.upload-badge')).toBe('backend did not return meeting id')

    core.handlers.get_status = RECORDING
    await click('.btn-record')
    expect(wrapper.find('.upload-badge').exists()).toBe(false)
    expect(wrapper.find('.recording-state-box').classes()).toContain('active')
    expect(wrapper.findAll('.recording-wave-visualizer span')).toHaveLength(5)
    expect(text('.recording-status-text strong')).toBe('Recording in progress...')
    expect(text('.recording-status-text span')).toBe('Capturing mic + caller audio')
    expect(wrapper.find('.btn-record').classes()).toContain('recording')
    expect(text('.btn-record')).toBe('Stop & Transcribe')

    core.handlers.toggle_recording = '/home/u/PlimoRecordings/plimo-recording-20250101-100000.wav'
    core.handlers.get_status = RUNNING
    await click('.btn-record')
    expect(wrapper.find('.upload-badge').classes()).toEqual(['upload-badge', 'uploading'])
    expect(wrapper.find('.upload-badge .spinner').exists()).toBe(true)
    expect(text('.upload-badge')).toBe('AI analyzing & transcribing meeting...')
    expect(text('.btn-record')).toBe('Start Recording')

    core.emit('recording:processed', MEETING)
    await flushPromises()
    expect(wrapper.find('.upload-badge').classes()).toEqual(['upload-badge', 'done'])
    expect(wrapper.find('.upload-badge .spinner').exists()).toBe(false)
    expect(text('.upload-badge')).toBe('Meeting processed & summarized successfully!')
    expect(text('.meeting-title-box h2')).toBe('Weekly sync')
  })

  it('an error event keeps the meeting already shown', async () => {
    const core = installFakeCore()
    await mountApp()
    core.emit('recording:processed', MEETING)
    core.emit('recording:error', 'HTTP status server error (500 Internal Server Error) for url (http://x/meetings/1/summarize)')
    await flushPromises()
    expect(text('.meeting-title-box h2')).toBe('Weekly sync')
    expect(wrapper.find('.upload-badge').classes()).toContain('error')
  })
})

describe('meeting card', () => {
  it('shows the whole record: title, summary, action items in order, transcript', async () => {
    const core = installFakeCore()
    await mountApp()
    expect(wrapper.find('.meeting-card').exists()).toBe(false)
    core.emit('recording:processed', MEETING)
    await flushPromises()
    expect(text('.badge-ai')).toBe('Gemini AI')
    expect(text('.btn-copy')).toBe('Copy Text')
    expect(wrapper.findAll('.section-label').map((l) => l.text())).toEqual(['Executive Summary', 'Action Items', 'Full Transcript'])
    expect(text('.summary-box p')).toBe('We agreed on the launch date.')
    expect(wrapper.findAll('.action-items-list li').map((li) => [li.find('.check-box').text(), li.findAll('span')[1].text()])).toEqual([
      ['\u2713', 'Send the notes'],
      ['\u2713', 'Book the room'],
    ])
    expect(wrapper.find('.transcript-text').element.textContent).toBe('Alice: hello\nBob: hi')
  })

  it.each([
    ['an empty title, no items, an empty transcript', { title: '', summary: '', action_items: [], transcript: '' }],
    ['a record without any of the four fields', { id: 'm1' }],
    ['a record that is not an object', 'just text'],
    ['fields of other types', { title: null, summary: null, action_items: 'not a list', transcript: null }],
  ])('falls back for %s', async (_, record) => {
    const core = installFakeCore()
    await mountApp()
    core.emit('recording:processed', record)
    await flushPromises()
    expect(text('.meeting-title-box h2')).toBe('Meeting Notes & Transcription')
    expect(wrapper.findAll('.section-label').map((l) => l.text())).toEqual(['Full Transcript'])
    expect(wrapper.find('.action-items-list').exists()).toBe(false)
    expect(wrapper.find('.transcript-box').exists()).toBe(false)
    expect(text('.empty-transcript')).toBe('No speech utterances detected.')
    expect(wrapper.find('.btn-copy').exists()).toBe(true)
  })

  it('shows markup from the backend as text, never as markup', async () => {
    const core = installFakeCore()
    await mountApp()
    const markup = '<img src=x onerror="window.hacked=1"><b>bold</b>'
    core.emit('recording:processed', { title: markup, summary: markup, action_items: [markup, { nested: 1 }], transcript: markup })
    core.emit('recording:error', markup)
    await flushPromises()
    const card = wrapper.find('.meeting-card')
    expect(card.findAll('img, b')).toHaveLength(0)
    expect(text('.meeting-title-box h2')).toBe(markup)
    expect(text('.summary-box p')).toBe(markup)
    expect(text('.transcript-text')).toBe(markup)
    expect(wrapper.findAll('.action-items-list li span:last-child').map((s) => s.text())).toEqual([markup, '{"nested":1}'])
    expect(text('.upload-badge')).toBe(markup)
    expect(window.hacked).toBeUndefined()
  })
})

describe('copy transcript', () => {
  async function withMeeting(record = MEETING) {
    const core = installFakeCore({ open_recordings_folder: failWith('xdg-open not found') })
    await mountApp()
    core.emit('recording:processed', record)
    await flushPromises()
    return core
  }

  it('writes the transcript, shows the toast and clears it 2500 ms later', async () => {
    await withMeeting()
    await click('.btn-copy')
    expect(clipboard.writeText).toHaveBeenCalledWith('Alice: hello\nBob: hi')
    expect(toast()).toBe('Transcript copied to clipboard!')
    await vi.advanceTimersByTimeAsync(2499)
    expect(toast()).toBe('Transcript copied to clipboard!')
    await vi.advanceTimersByTimeAsync(1)
    expect(toast()).toBeNull()
  })

  it('two copies one second apart: cleared 2500 ms after the first', async () => {
    await withMeeting()
    await click('.btn-copy')
    await vi.advanceTimersByTimeAsync(1000)
    await click('.btn-copy')
    await vi.advanceTimersByTimeAsync(1500)
    expect(toast()).toBeNull()
  })

  it('a toast set by another action meanwhile stays', async () => {
    await withMeeting()
    await click('.btn-copy')
    await vi.advanceTimersByTimeAsync(1000)
    await click('.btn-secondary')
    await vi.advanceTimersByTimeAsync(5000)
    expect(toast()).toBe('Could not open folder: xdg-open not found')
  })

  it('a failed or missing clipboard still shows the toast', async () => {
    await withMeeting()
    clipboard.writeText.mockImplementation(async () => {
      throw new Error('denied')
    })
    await click('.btn-copy')
    expect(toast()).toBe('Transcript copied to clipboard!')
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true })
    await vi.advanceTimersByTimeAsync(2500)
    await click('.btn-copy')
    expect(toast()).toBe('Transcript copied to clipboard!')
  })

  it.each([
    ['no transcript', { title: 'x' }],
    ['an empty transcript', { transcript: '' }],
  ])('does nothing with %s', async (_, record) => {
    await withMeeting(record)
    await click('.btn-copy')
    expect(clipboard.writeText).not.toHaveBeenCalled()
    expect(toast()).toBeNull()
  })
})

describe('driver card', () => {
  it('follows is_driver_installed: badge, dot and button', async () => {
    const core = installFakeCore()
    await mountApp()
    expect(wrapper.find('.driver-status-badge').classes()).toContain('missing')
    expect(wrapper.find('.badge-dot').classes()).toContain('red')
    expect(text('.driver-status-badge p')).toBe('Install the virtual mic to route audio to call apps')
    expect(text('.driver-buttons button')).toBe('Install Virtual Mic (Admin)')

    core.handlers.is_driver_installed = true
    await vi.advanceTimersByTimeAsync(2500)
    expect(wrapper.find('.driver-status-badge').classes()).toContain('installed')
    expect(wrapper.find('.badge-dot').classes()).not.toContain('red')
    expect(text('.driver-status-badge strong')).toBe('Plimo Microphone Active')
    expect(text('.driver-status-badge p')).toBe('Registered as a native system microphone')
    expect(text('.driver-buttons button')).toBe('Uninstall Driver')
  })
})

describe('lifecycle', () => {
  it('at mount lists devices, checks the driver and listens to both events', async () => {
    const core = installFakeCore({ list_devices: standardDevices })
    await mountApp()
    expect(core.commands()).toEqual(['list_devices', 'is_driver_installed', 'get_status'])
    expect(core.argsOf('list_devices')).toEqual([{}])
    expect(window.__PLIMO__.listen.mock.calls.map((c) => c[0])).toEqual(['recording:processed', 'recording:error'])
  })

  it('polls get_status then is_driver_installed every 2500 ms, without waiting for the last tick', async () => {
    const core = installFakeCore()
    await mountApp()
    const before = core.calls.length
    core.handlers.get_status = () => new Promise(() => {}) // never answers
    await vi.advanceTimersByTimeAsync(2499)
    expect(core.calls.length).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(2500)
    expect(core.commands().slice(before)).toEqual(['get_status', 'is_driver_installed', 'get_status', 'is_driver_installed'])
    expect(core.argsOf('is_driver_installed').every((a) => JSON.stringify(a) === '{}')).toBe(true)
  })

  it('a failed poll keeps the last status and tells the console only', async () => {
    const core = installFakeCore({ get_status: RUNNING })
    await mountApp()
    core.handlers.get_status = failWith('core busy')
    core.handlers.is_driver_installed = failWith('no HAL folder')
    await vi.advanceTimersByTimeAsync(2500)
    expect(text('.status-label')).toBe('Engine Live')
    expect(console.error).toHaveBeenCalledWith('Failed to get status:', 'core busy')
    expect(console.error).toHaveBeenCalledWith('Failed to check driver status:', 'no HAL folder')
    expect(toast()).toBeNull()
  })

  it('at unmount stops the poll and ends both listeners', async () => {
    const core = installFakeCore()
    await mountApp()
    const unlisten = await Promise.all(window.__PLIMO__.listen.mock.results.map((r) => r.value))
    wrapper.unmount()
    wrapper = undefined
    await flushPromises()
    for (const fn of unlisten) expect(fn).toHaveBeenCalledTimes(1)
    const before = core.calls.length
    await vi.advanceTimersByTimeAsync(10000)
    expect(core.calls.length).toBe(before)
  })
})
