// A recording under way when the program ends: closing the window, SIGTERM and
// SIGINT finish it (a WAV of the recorded length); kill -9 leaves a file that sox
// reads, about as long as what was recorded. The real program under Xvfb with a
// private PulseAudio server, driven through WebKitWebDriver.
//
//   node shutdown.e2e.mjs --app <plimo-desktop> --source-root <repo> --artifacts <dir>
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { promisify } from 'node:util'
import { pageActions } from './page-actions.mjs'
import { TestEnvironment, e2eOptions } from './test-environment.mjs'
import { WebDriver, sleep, waitFor } from './webdriver-client.mjs'

const run = promisify(execFile)
const opts = e2eOptions('shutdown.e2e.mjs')
const app = opts.app
const artifacts = path.join(opts.artifacts, 'shutdown')
const environment = new TestEnvironment({ sourceRoot: opts.sourceRoot, artifacts })
let driver

environment.stopOnSignals()
const { invokeFromPage } = pageActions(() => driver)

before(async () => {
  await environment.start()
  driver = new WebDriver(await environment.startDriver())
  await driver.waitUntilReady(15_000)
}, { timeout: 60_000 })

after(async () => {
  await environment.stop()
}, { timeout: 60_000 })

// The program the driver started: the process running our binary with this run's marker.
function programPid() {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== app) continue
      const vars = fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0')
      if (vars.includes(`PLIMO_E2E_RUN=${environment.marker}`)) return Number(entry)
    } catch {
      // gone, or not ours
    }
  }
  return null
}

function ended(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].startsWith('Z')
  } catch {
    return true
  }
}

const recordings = () => path.join(environment.env.HOME, 'PlimoRecordings')
function recordingFiles() {
  return fs.existsSync(recordings()) ? fs.readdirSync(recordings()).map((f) => path.join(recordings(), f)) : []
}

// Right after a program ended, the driver sometimes fails to attach to the next one
// ("failed to create a new browsing context"): clear what is left and try again.
async function startProgram() {
  for (let attempt = 1; ; attempt++) {
    try {
      await driver.newSession(app, ['--automation'])
      return
    } catch (e) {
      environment.log(`starting a session, attempt ${attempt}: ${e.message}`)
      if (attempt === 3) throw e
      const left = programPid()
      if (left) process.kill(left, 'SIGKILL')
      await sleep(1000)
    }
  }
}

// Starts the program, the engine and a recording; answers what is needed to end it.
async function recordFor(ms) {
  // A session a failed test left open would keep every later one from starting.
  await endSession()
  await startProgram()
  await waitFor('the page', () => driver.execute('return !!(window.__PLIMO__ && window.__PLIMO__.invoke)'), 30_000)
  const pid = programPid()
  assert.ok(pid, 'the program\'s process')
  const started = await invokeFromPage('start_pipeline', {
    inputDevice: 'Monitor of Test Mic Feed', outputDevice: 'Plimo Microphone',
    systemInputDevice: null, noiseSuppression: false, voiceEffect: null,
  })
  assert.deepEqual(started, { value: null })
  const before = new Set(recordingFiles())
  // The recording begins somewhere within the toggle's round trip.
  const began = { earliest: Date.now() }
  assert.deepEqual(await invokeFromPage('toggle_recording'), { value: null })
  began.latest = Date.now()
  const [file] = recordingFiles().filter((f) => !before.has(f))
  assert.ok(file, 'the recording\'s file exists once the toggle has answered')
  await sleep(ms)
  return { pid, file, began }
}

// The recording ended within `ended`: at the shortest it holds what came in from
// the toggle's answer to the end's request, at the longest from the toggle's
// request to the program's end; either edge may move by the audio in flight
// (device and server buffers, and on a busy machine the delay of their threads).
const IN_FLIGHT_S = 0.5
function recordedBounds(began, ended) {
  return {
    shortest: (ended.earliest - began.latest) / 1000 - IN_FLIGHT_S,
    longest: (ended.latest - began.earliest) / 1000 + IN_FLIGHT_S,
  }
}

function assertWithin(what, seconds, { shortest, longest }) {
  environment.log(`${what} ${seconds.toFixed(3)} s; bounds ${shortest.toFixed(3)}..${longest.toFixed(3)} s`)
  assert.ok(
    seconds >= shortest && seconds <= longest,
    `${what} ${seconds.toFixed(2)} s, not within ${shortest.toFixed(2)}..${longest.toFixed(2)} s`,
  )
}

async function endSession() {
  try {
    await driver.deleteSession()
  } catch (e) {
    environment.log(`closing the session: ${e.message}`)
    driver.session = null
  }
}

function header(file) {
  const bytes = fs.readFileSync(file)
  assert.ok(bytes.length >= 44, `${file} holds ${bytes.length} bytes`)
  return {
    bytes,
    riff: bytes.toString('latin1', 0, 4) + bytes.toString('latin1', 8, 16),
    riffSize: bytes.readUInt32LE(4),
    dataSize: bytes.readUInt32LE(40),
  }
}

// A finished WAV: the final header, sizes that match the file, the recorded length.
function assertFinished(file, bounds) {
  const h = header(file)
  assert.equal(h.riff, 'RIFFWAVEfmt ')
  assert.equal(h.dataSize, h.bytes.length - 44)
  assert.equal(h.riffSize, h.bytes.length - 8)
  assertWithin('recorded', h.dataSize / 96000, bounds)
}

for (const [name, end] of [
  ['closing the window', () => driver.request('DELETE', driver.s('/window'))],
  ['SIGTERM', (pid) => process.kill(pid, 'SIGTERM')],
  ['SIGINT', (pid) => process.kill(pid, 'SIGINT')],
]) {
  test(`${name} during a recording leaves a finished WAV of the recorded length`, async () => {
    const { pid, file, began } = await recordFor(2500)
    const stopped = { earliest: Date.now() }
    await end(pid)
    await waitFor('the program to end', () => ended(pid), 15_000)
    stopped.latest = Date.now()
    await endSession()
    assertFinished(file, recordedBounds(began, stopped))
  }, { timeout: 90_000 })
}

test('kill -9 during a recording leaves a file sox reads, about as long as recorded', async () => {
  const { pid, file, began } = await recordFor(3500)
  const killed = { earliest: Date.now() }
  process.kill(pid, 'SIGKILL')
  await waitFor('the program to end', () => ended(pid), 15_000)
  killed.latest = Date.now()
  await endSession()
  const { stdout } = await run('soxi', ['-D', file])
  // The header is brought up to date after every second of samples, so it may
  // tell up to a second less than the file holds.
  const bounds = recordedBounds(began, killed)
  assertWithin('sox reads', Number(stdout.trim()), { ...bounds, shortest: bounds.shortest - 1 })
}, { timeout: 90_000 })
