// The driver card in the real window: the program under Xvfb installs and removes
// "Plimo Microphone" for a user whose private sound server has none, from a bundle in
// a project folder outside the source tree, with the user's configuration in a
// scratch HOME.
//
//   node driver.e2e.mjs --app <plimo-desktop> --source-root <repo> --artifacts <dir>
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { promisify } from 'node:util'
import { pageActions } from './page-actions.mjs'
import { TestEnvironment, e2eOptions } from './test-environment.mjs'
import { WebDriver, sleep, waitFor } from './webdriver-client.mjs'

const run = promisify(execFile)
const opts = e2eOptions('driver.e2e.mjs')
const app = opts.app
const sourceRoot = opts.sourceRoot
const artifacts = path.join(opts.artifacts, 'driver')

const VIRTUAL_MIC = 'Plimo Microphone'
const NOT_FOUND = 'PlimoMic.driver bundle not found. Please ensure it has been built.'
// The user's own PulseAudio configuration, without a final line break.
const OWN_DEFAULT_PA = '.include /etc/pulse/default.pa\nload-module module-echo-cancel'

const environment = new TestEnvironment({ sourceRoot, artifacts })
const driver = { client: null }
let project, bundle, defaultPa, userDefaults

environment.stopOnSignals()
const { invokeFromPage, textOf, click } = pageActions(() => driver.client)

const pactl = async (...args) => (await run('pactl', args, { env: { ...environment.env, LC_ALL: 'C' } })).stdout

async function defaults() {
  return (await pactl('info')).split('\n').filter((l) => /^Default (Sink|Source):/.test(l)).join('\n')
}

// Every file below the user's configuration folder with its content.
function persisted() {
  const files = {}
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, entry.name)
      if (entry.isDirectory()) walk(p)
      else files[p] = fs.readFileSync(p, 'latin1')
    }
  }
  walk(environment.env.XDG_CONFIG_HOME)
  return files
}

// How often the engine lists "Plimo Microphone" as an input and as an output.
async function plimoEntries() {
  const listed = await invokeFromPage('list_devices')
  assert.ok(Array.isArray(listed.value), JSON.stringify(listed))
  const mine = listed.value.filter((d) => d.name === VIRTUAL_MIC)
  return { inputs: mine.filter((d) => d.is_input).length, outputs: mine.filter((d) => d.is_output).length }
}

async function installed() {
  const answer = await invokeFromPage('is_driver_installed')
  assert.equal(typeof answer.value, 'boolean', JSON.stringify(answer))
  return answer.value
}

async function startProgram() {
  for (let attempt = 1; ; attempt++) {
    try {
      await driver.client.newSession(app, ['--automation'])
      break
    } catch (e) {
      environment.log(`starting a session, attempt ${attempt}: ${e.message}`)
      if (attempt === 3) throw e
      await sleep(1000)
    }
  }
  await waitFor('the page', () => driver.client.execute('return !!(window.__PLIMO__ && window.__PLIMO__.invoke)'), 30_000)
}

async function endProgram() {
  try {
    await driver.client.deleteSession()
  } catch (e) {
    environment.log(`closing the session: ${e.message}`)
    driver.client.session = null
  }
}

// Mean power of float32 samples; the loud ones are those of a tone, not of silence.
function measure(bytes) {
  const n = Math.floor(bytes.length / 4)
  let power = 0
  let loud = 0
  let lastLoud = -1
  for (let i = 0; i < n; i++) {
    const x = bytes.readFloatLE(i * 4)
    power += x * x
    if (Math.abs(x) > 0.05) {
      loud++
      lastLoud = i
    }
  }
  return { samples: n, rms: n ? Math.sqrt(power / n) : 0, loud, quietAfter: lastLoud < 0 ? 0 : n - 1 - lastLoud }
}

// A 440 Hz tone played into the device's output; the mean power heard at its input.
async function toneThroughTheDevice() {
  const format = ['--raw', '--format=float32le', '--rate=48000', '--channels=1']
  const recorder = spawn('parec', ['-d', 'plimo_mic', ...format], { env: environment.env, stdio: ['ignore', 'pipe', 'inherit'] })
  const chunks = []
  recorder.stdout.on('data', (d) => chunks.push(d))
  // 'close' comes after the last data has been read.
  const ended = new Promise((resolve) => recorder.on('close', resolve))
  try {
    // Play only once the recording stream is there, or the tone's start is lost.
    const streamOf = `application.process.id = "${recorder.pid}"`
    await waitFor('parec\'s stream on the sound server', async () => {
      if (recorder.exitCode !== null || recorder.signalCode !== null) throw new Error(`parec ended (${recorder.exitCode ?? recorder.signalCode})`)
      return (await pactl('list', 'source-outputs')).includes(streamOf)
    }, 10_000)

    const tone = Buffer.alloc(48000 * 4)
    for (let i = 0; i < 48000; i++) tone.writeFloatLE(0.5 * Math.sin((2 * Math.PI * 440 * i) / 48000), i * 4)
    await new Promise((resolve, reject) => {
      const player = spawn('pacat', ['-d', 'plimo_sink', ...format], { env: environment.env, stdio: ['pipe', 'ignore', 'inherit'] })
      player.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`pacat ended with ${code}`))))
      player.stdin.end(tone)
    })

    // The tone has come through once the input, having carried it, is quiet again for
    // 0.1 s. A device that does not carry it leaves the judgement to the caller.
    await waitFor('the tone at the device\'s input, then quiet', () => {
      const heard = measure(Buffer.concat(chunks))
      return heard.loud > 0 && heard.quietAfter >= 4800
    }, 10_000).catch((e) => environment.log(e.message))
  } finally {
    recorder.kill('SIGTERM')
    await ended
  }
  const { samples, rms } = measure(Buffer.concat(chunks))
  return { samples, rms }
}

before(async () => {
  await environment.start()
  // A user without "Plimo Microphone": the private server's own goes.
  const modules = (await pactl('list', 'short', 'modules')).split('\n')
  for (const line of modules.filter((l) => /\t(module-remap-source|module-null-sink)\t.*(plimo_mic|plimo_sink)/.test(l)).reverse()) {
    await pactl('unload-module', line.split('\t')[0])
  }
  userDefaults = await defaults()
  assert.match(userDefaults, /Default Sink: test_speakers/)

  // The bundle alone, in a project folder outside the source tree.
  project = path.join(environment.root, 'project')
  bundle = path.join(project, 'target', 'driver', 'PlimoMic.driver')
  await run('bash', [path.join(sourceRoot, 'scripts', 'build-driver.sh'), path.dirname(bundle)], { env: environment.env })
  environment.env.PLIMO_PROJECT_DIR = project
  defaultPa = path.join(environment.env.XDG_CONFIG_HOME, 'pulse', 'default.pa')
  fs.mkdirSync(path.dirname(defaultPa), { recursive: true })
  fs.writeFileSync(defaultPa, OWN_DEFAULT_PA)

  driver.client = new WebDriver(await environment.startDriver())
  await driver.client.waitUntilReady(15_000)
  await startProgram()
}, { timeout: 120_000 })

after(async () => {
  await endProgram()
  await environment.stop()
}, { timeout: 60_000 })

test('install_driver creates one working device, now and for the next run, and leaves the defaults', async () => {
  assert.equal(await installed(), false)
  assert.deepEqual(await plimoEntries(), { inputs: 0, outputs: 0 })

  assert.deepEqual(await invokeFromPage('install_driver'), { value: null })
  assert.deepEqual(await plimoEntries(), { inputs: 1, outputs: 1 })
  const tone = await toneThroughTheDevice()
  assert.ok(tone.samples > 4800 && tone.rms > 0.05, JSON.stringify(tone))
  assert.equal(await installed(), true)
  assert.equal(await defaults(), userDefaults)

  const loaded = await pactl('list', 'short', 'modules')
  const files = persisted()
  assert.deepEqual(await invokeFromPage('install_driver'), { value: null })
  assert.deepEqual(await plimoEntries(), { inputs: 1, outputs: 1 })
  assert.equal(await pactl('list', 'short', 'modules'), loaded)
  assert.deepEqual(persisted(), files)

  await endProgram()
  await startProgram()
  assert.equal(await installed(), true)
})

test('uninstall_driver removes the device and the login configuration, twice', async () => {
  assert.deepEqual(await invokeFromPage('uninstall_driver'), { value: null })
  assert.deepEqual(await plimoEntries(), { inputs: 0, outputs: 0 })
  assert.equal(await installed(), false)
  assert.equal(await defaults(), userDefaults)
  assert.deepEqual(await invokeFromPage('uninstall_driver'), { value: null })
  assert.equal(fs.readFileSync(defaultPa, 'latin1'), OWN_DEFAULT_PA)
  assert.deepEqual(Object.keys(persisted()), [defaultPa])
})

test('a device made by hand is not installed, and installing does not make a second', async () => {
  await pactl('load-module', 'module-null-sink', 'sink_name=plimo_sink', `sink_properties="device.description='Plimo Microphone'"`)
  await pactl('load-module', 'module-remap-source', 'source_name=plimo_mic', 'master=plimo_sink.monitor',
    `source_properties="device.description='Plimo Microphone'"`)
  assert.deepEqual(await plimoEntries(), { inputs: 1, outputs: 1 })
  assert.equal(await installed(), false)
  assert.deepEqual(await invokeFromPage('install_driver'), { value: null })
  assert.deepEqual(await plimoEntries(), { inputs: 1, outputs: 1 })
  assert.equal(await installed(), true)
  assert.deepEqual(await invokeFromPage('uninstall_driver'), { value: null })
  assert.deepEqual(await plimoEntries(), { inputs: 0, outputs: 0 })
})

test('with no bundle anywhere the install says so and creates nothing', async () => {
  const aside = `${bundle}.aside`
  fs.renameSync(bundle, aside)
  try {
    const files = persisted()
    assert.deepEqual(await invokeFromPage('install_driver'), { rejected: NOT_FOUND })
    assert.deepEqual(await plimoEntries(), { inputs: 0, outputs: 0 })
    assert.deepEqual(persisted(), files)
    assert.equal(await installed(), false)
  } finally {
    fs.renameSync(aside, bundle)
  }
})

test('the card: install and uninstall from its buttons', async () => {
  await waitFor('"Driver Not Installed"', async () => (await textOf('.driver-status-badge strong')) === 'Driver Not Installed')
  assert.equal(await textOf('.btn-driver-install'), 'Install Virtual Mic (Admin)')
  await click('.btn-driver-install')
  await waitFor('the install\'s toast', async () => (await textOf('.toast-message')) === 'Plimo Virtual Microphone installed successfully!', 30_000)
  assert.equal(await textOf('.driver-status-badge strong'), 'Plimo Microphone Active')
  await sleep(2700) // the next poll of is_driver_installed
  assert.equal(await textOf('.driver-status-badge strong'), 'Plimo Microphone Active')
  assert.deepEqual(await plimoEntries(), { inputs: 1, outputs: 1 })

  await click('.btn-driver-uninstall')
  await waitFor('"Driver Not Installed"', async () => (await textOf('.driver-status-badge strong')) === 'Driver Not Installed', 30_000)
  assert.equal(await textOf('.toast-message'), 'Virtual microphone uninstalled.')
  assert.deepEqual(await plimoEntries(), { inputs: 0, outputs: 0 })
})
