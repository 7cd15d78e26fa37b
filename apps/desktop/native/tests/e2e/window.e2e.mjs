// End-to-end tests of the real window: the program runs under Xvfb with a private
// PulseAudio server, and WebKitWebDriver drives its page through the real bridge.
//
//   node window.e2e.mjs --app <plimo-desktop> --source-root <repo> --artifacts <dir>
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { startMeetingBackend } from './meeting-backend.mjs'
import { pageActions } from './page-actions.mjs'
import { TestEnvironment, e2eOptions } from './test-environment.mjs'
import { sleep, waitFor } from './webdriver-client.mjs'

const opts = e2eOptions('window.e2e.mjs')
const app = opts.app
const artifacts = opts.artifacts

const MIC = 'Monitor of Test Mic Feed'
const VIRTUAL_MIC = 'Plimo Microphone'

const MEETING = {
  title: '<b>Launch</b> review',
  summary: 'The launch moves to Friday.',
  action_items: ['Tell the press', 'Book the hall'],
  transcript: 'Ann: we move it\nBo: fine by me',
}

const environment = new TestEnvironment({ sourceRoot: opts.sourceRoot, artifacts })
let driver
let backend

environment.stopOnSignals()
const { invokeFromPage, textOf, click, chooseOption } = pageActions(() => driver)

before(async () => {
  await environment.start()
  backend = await startMeetingBackend(MEETING)
  environment.env.PLIMO_API_URL = backend.url
  driver = await environment.openWindow(app)
}, { timeout: 90_000 })

after(async () => {
  await environment.closeWindow(driver)
  await environment.stop()
  await backend?.close()
}, { timeout: 60_000 })

// The page as WebKit paints it; when WebKit cannot take it (it hangs without
// compositing), the X server's picture of the whole screen instead.
async function saveScreenshot(file) {
  await driver.executeAsync('const done = arguments[0]; window.scrollTo(0, 0); requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  try {
    fs.writeFileSync(file, await driver.screenshotPng(20_000))
  } catch (e) {
    environment.log(`WebDriver screenshot failed (${e.message}); taking the X screen instead`)
    await environment.screenshotOfScreen(file)
  }
}

async function optionTexts(selectId) {
  const options = await driver.findAll(`#${selectId} option`)
  return Promise.all(options.map((o) => driver.text(o)))
}

test('the page is the one document titled "Plimo Desktop"', async () => {
  assert.equal(await driver.title(), 'Plimo Desktop')
})

test('the page lists the sound server\'s devices', async () => {
  const mics = await optionTexts('input-device')
  const outputs = await optionTexts('output-device')
  assert.ok(mics.includes(MIC), `microphones: ${JSON.stringify(mics)}`)
  assert.ok(mics.includes(VIRTUAL_MIC), `microphones: ${JSON.stringify(mics)}`)
  assert.ok(outputs.includes(VIRTUAL_MIC), `outputs: ${JSON.stringify(outputs)}`)
  assert.equal(await textOf('.status-label'), 'Engine Standby')
})

async function status() {
  const answer = await invokeFromPage('get_status')
  assert.equal(answer.rejected, undefined, `get_status: ${answer.rejected}`)
  return answer.value
}

async function waitForStatus(what, check) {
  return waitFor(what, async () => {
    const s = await status()
    return check(s) ? s : false
  })
}

const style = (css, property) =>
  driver.execute('const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e)[arguments[1]] : null', [css, property])

test('a session: preset and suppression, start, change both while running, record, meeting card', async () => {
  await chooseOption('input-device', MIC)
  await chooseOption('output-device', VIRTUAL_MIC)

  // Chosen while stopped: the engine stores it and the polls keep it.
  await click('.effect-card:nth-child(3)')
  await waitForStatus('the stored preset', (s) => s.voice_effect === 'deep')
  await sleep(2700)
  assert.equal(await textOf('.effect-card.active .fx-name'), 'Deep Voice')
  assert.equal(await driver.execute("return document.querySelector('.switch-control input').checked"), true)

  await click('button.btn-start')
  await waitFor('"Engine Live"', async () => (await textOf('.status-label')) === 'Engine Live')
  assert.equal(await textOf('.toast-message'), 'Audio engine active & routing clean sound.')
  const live = await status()
  assert.equal(live.running, true)
  assert.equal(live.selected_input, MIC)
  assert.equal(live.selected_virtual_output, VIRTUAL_MIC)
  assert.equal(live.noise_suppression_enabled, true)
  assert.equal(live.voice_effect, 'deep')

  await click('.effect-card:nth-child(5)')
  await waitForStatus('the preset changed while running', (s) => s.voice_effect === 'robot' && s.running)
  assert.equal(await textOf('.effect-card.active .fx-name'), 'Cyber Robot')

  // The engine takes suppression only at its start: the switch restarts it.
  await click('.switch-control')
  const restarted = await waitForStatus('the engine restarted without suppression', (s) => s.noise_suppression_enabled === false)
  assert.equal(restarted.running, true)
  assert.equal(restarted.voice_effect, 'robot')
  await waitFor('the restart to end', async () => (await textOf('.toast-message')) === 'Audio engine active & routing clean sound.')
  assert.equal(await textOf('.status-label'), 'Engine Live')
  assert.equal(await driver.execute("return document.querySelector('.switch-control input').checked"), false)

  await click('.btn-record')
  await waitFor('the recording', async () => (await textOf('.recording-status-text strong')) === 'Recording in progress...')
  assert.equal((await driver.findAll('.recording-wave-visualizer span')).length, 5)
  await sleep(1500)
  await click('.btn-record')
  await waitFor('the processed meeting', async () => (await textOf('.upload-badge')) === 'Meeting processed & summarized successfully!', 30_000)
  assert.deepEqual(
    backend.requests.map((r) => `${r.method} ${r.url}`),
    ['POST /meetings/upload', 'POST /meetings/m-1/transcribe', 'POST /meetings/m-1/summarize', 'GET /meetings/m-1'],
  )
  // The file part is a whole WAV holding the 1.5 s recorded (at least half a second of it),
  // not a header: the multipart body around it does not count.
  const wav = backend.requests[0].wav
  assert.ok(wav, `the upload carries no file part (${backend.requests[0].type})`)
  assert.deepEqual([wav.riff, wav.format], ['RIFF', 'WAVE'])
  assert.equal(wav.dataBytes, wav.dataSize, `the header declares ${wav.dataSize} bytes of samples, the file holds ${wav.dataBytes}`)
  assert.ok(wav.dataSize >= wav.byteRate / 2, `${wav.dataSize} bytes of samples at ${wav.byteRate} bytes per second`)

  assert.equal(await textOf('.meeting-title-box h2'), '<b>Launch</b> review')
  assert.equal((await driver.findAll('.meeting-card b')).length, 0)
  assert.equal(await textOf('.summary-box'), 'The launch moves to Friday.')
  const items = await Promise.all((await driver.findAll('.action-items-list li')).map((li) => driver.text(li)))
  assert.deepEqual(items.map((t) => t.replace(/\s+/g, '')), ['✓Tellthepress', '✓Bookthehall'])
  assert.equal(
    await driver.execute("return document.querySelector('.transcript-text').textContent"),
    'Ann: we move it\nBo: fine by me',
  )
  assert.equal(await textOf('.recording-status-text strong'), 'Ready to record')

  await click('.btn-copy')
  assert.equal(await textOf('.toast-message'), 'Transcript copied to clipboard!')
  await waitFor('the copy toast to clear', async () => (await textOf('.toast-message')) === null, 6000)

  await saveScreenshot(path.join(artifacts, 'window.png'))
})

test('the theme is applied and scoped to the page', async () => {
  assert.equal(await style('.card', 'backgroundColor'), 'rgb(20, 21, 27)')
  assert.equal(await style('.meeting-card', 'backgroundColor'), 'rgb(22, 24, 32)')
  assert.equal(await style('.effect-card.active', 'borderTopColor'), 'rgb(139, 92, 246)')
  assert.equal(await style('.effect-card:not(.active)', 'borderTopColor'), 'rgb(38, 41, 52)')
  assert.equal(await style('.fx-active-tag', 'position'), 'absolute')
  assert.equal(await style('.status-indicator.active', 'color'), 'rgb(52, 211, 153)')
  assert.match(await style('.status-indicator.active .status-pulse', 'animationName'), /^pulse-/)
  assert.equal(await style('.transcript-box', 'maxHeight'), '220px')
  assert.equal(await style('.transcript-text', 'whiteSpace'), 'pre-wrap')
  const selection = await driver.execute(
    "const s = getComputedStyle(document.querySelector('.app-container')); return s.userSelect || s.webkitUserSelect",
  )
  assert.equal(selection, 'none')
  // An element of the same class outside the component gets none of it.
  const outside = await driver.execute(`
    const e = document.createElement('div'); e.className = 'card'; document.body.appendChild(e);
    const bg = getComputedStyle(e).backgroundColor; e.remove(); return bg`)
  assert.equal(outside, 'rgba(0, 0, 0, 0)')
  assert.equal(await style('body', 'backgroundColor'), 'rgba(0, 0, 0, 0)')
})

test('the body keeps two columns, 1.4 to 1, at 900 and at 500 px wide', async () => {
  const columns = async () => {
    const tracks = (await style('.app-body', 'gridTemplateColumns')).split(' ').map(parseFloat)
    const width = await driver.execute('return window.innerWidth')
    return { tracks, width }
  }
  const wide = await columns()
  assert.equal(wide.width, 900)
  assert.equal(wide.tracks.length, 2)
  assert.ok(Math.abs(wide.tracks[0] / wide.tracks[1] - 1.4) < 0.01, JSON.stringify(wide))

  // The whole page at once: the window as high as its content.
  const height = await driver.execute('return document.documentElement.scrollHeight')
  await driver.setWindowRect({ width: 900, height })
  await waitFor('a window as high as the page', () => driver.execute('return window.innerHeight >= arguments[0]', [height]))
  await saveScreenshot(path.join(artifacts, 'window-whole-page.png'))

  await driver.setWindowRect({ width: 500, height: 640 })
  const narrow = await waitFor('a 500 px window', async () => {
    const c = await columns()
    return c.width === 500 ? c : false
  })
  environment.log(`columns at 900: ${wide.tracks.join(' ')}; at 500: ${narrow.tracks.join(' ')}`)
  await saveScreenshot(path.join(artifacts, 'window-500.png'))
  assert.equal(narrow.tracks.length, 2)
  assert.ok(narrow.tracks.every((t) => t > 0), JSON.stringify(narrow))
  await driver.setWindowRect({ width: 900, height: 640 })
})

test('the engine stops from the page; the driver card shows what the core answers', async () => {
  await click('button.btn-stop')
  await waitFor('"Engine Standby"', async () => (await textOf('.status-label')) === 'Engine Standby')
  assert.equal(await textOf('.toast-message'), 'Audio engine paused.')
  assert.equal((await status()).running, false)
  assert.equal(await driver.execute("return document.querySelector('.btn-record').disabled"), true)

  const installed = await invokeFromPage('is_driver_installed')
  assert.equal(typeof installed.value, 'boolean', JSON.stringify(installed))
  await sleep(2700)
  const badge = await textOf('.driver-status-badge strong')
  assert.equal(badge, installed.value ? 'Plimo Microphone Active' : 'Driver Not Installed')
  environment.log(`is_driver_installed: ${JSON.stringify(installed)}; badge: ${badge}`)
})

test('an unknown command is refused by name', async () => {
  const answer = await invokeFromPage('no_such_command')
  assert.deepEqual(answer, { rejected: 'Command no_such_command not found' })
})

test('framework operations outside the permission set are refused', async () => {
  for (const [cmd, args] of [
    ['plugin:window|set_title', { label: 'main', value: 'changed by the page' }],
    ['plugin:log|log', { level: 3, message: 'from the page' }],
  ]) {
    assert.deepEqual(await invokeFromPage(cmd, args), { rejected: `Command ${cmd} not allowed by ACL` })
  }
})

test('the page may listen to core events and end the listener', async () => {
  const result = await driver.executeAsync(
    `const done = arguments[0];
     window.__PLIMO__.listen('recording:error', () => {}).then(
       (unlisten) => Promise.resolve(unlisten()).then(() => done({ ok: typeof unlisten })),
       (e) => done({ rejected: String(e && e.message !== undefined ? e.message : e) }));`,
  )
  assert.deepEqual(result, { ok: 'function' })
})
