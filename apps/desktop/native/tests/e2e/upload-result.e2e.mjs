// The upload's result in the real window: with the meeting backend unreachable every
// upload fails at once, so its "recording:error" races the toggle's answer and the
// status refresh. After every stop the badge must end in the error state with the
// upload's error text and no spinner, also when the page's script thread is held
// right after the stop click (answers and events then reach the page together).
//
//   node upload-result.e2e.mjs --app <plimo-desktop> --source-root <repo> --artifacts <dir>
import assert from 'node:assert/strict'
import net from 'node:net'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { pageActions } from './page-actions.mjs'
import { TestEnvironment, e2eOptions } from './test-environment.mjs'
import { sleep, waitFor } from './webdriver-client.mjs'

const opts = e2eOptions('upload-result.e2e.mjs')
const app = opts.app
const artifacts = path.join(opts.artifacts, 'upload-result')
const environment = new TestEnvironment({ sourceRoot: opts.sourceRoot, artifacts })
let driver
let backendUrl

const CYCLES = 24
const HELD_EVERY = 4 // every fourth stop holds the page's script thread
const HOLD_MS = 400

environment.stopOnSignals()
const { click, chooseOption } = pageActions(() => driver)

// A port on 127.0.0.1 that nobody listens on any more: connections are refused.
async function unreachableUrl() {
  const server = net.createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return `http://127.0.0.1:${port}`
}

before(async () => {
  await environment.start()
  backendUrl = await unreachableUrl()
  environment.env.PLIMO_API_URL = backendUrl
  driver = await environment.openWindow(app)
}, { timeout: 90_000 })

after(async () => {
  await environment.closeWindow(driver)
  await environment.stop()
}, { timeout: 60_000 })

// What the recorder card shows, read in one go.
const recorder = () => driver.execute(`
  const badge = document.querySelector('.upload-badge');
  return {
    ready: document.querySelector('.recording-status-text strong')?.textContent.trim(),
    badge: badge ? badge.className : null,
    text: badge ? badge.textContent.trim() : null,
    spinner: document.querySelectorAll('.upload-badge .spinner').length,
    errors: window.__uploadErrors.slice(),
  }`)

test(`${CYCLES} record and stop cycles with the backend unreachable each end on the upload's error`, async () => {
  await chooseOption('input-device', 'Monitor of Test Mic Feed')
  await chooseOption('output-device', 'Plimo Microphone')
  await click('button.btn-start')
  await waitFor('"Engine Live"', () => driver.execute(
    "return document.querySelector('.status-label')?.textContent.trim() === 'Engine Live'",
  ))
  // The results as the page receives them, next to the page's own listener.
  await driver.executeAsync(`
    const done = arguments[0];
    window.__uploadErrors = [];
    window.__PLIMO__.listen('recording:error', (e) => window.__uploadErrors.push(e.payload)).then(() => done(true));`)

  const expected = `error sending request for url (${backendUrl}/meetings/upload)`
  for (let cycle = 1; cycle <= CYCLES; cycle++) {
    const held = cycle % HELD_EVERY === 0
    await click('.btn-record')
    await waitFor(`cycle ${cycle}: the recording`, async () => (await recorder()).ready === 'Recording in progress...')
    await sleep(150)
    await click('.btn-record')
    if (held) {
      await driver.execute(`const end = performance.now() + ${HOLD_MS}; while (performance.now() < end) {} return true`)
    }
    // Once "Ready to record" shows, the stop's own steps are over: the badge is final
    // unless a result is still to come.
    let seen
    try {
      seen = await waitFor(`cycle ${cycle}: the error badge`, async () => {
        const s = await recorder()
        return s.ready === 'Ready to record' && s.errors.length === cycle && s.badge === 'upload-badge error' ? s : false
      }, 15_000)
    } catch (e) {
      const s = await recorder()
      assert.fail(`cycle ${cycle}${held ? ` (script thread held ${HOLD_MS} ms)` : ''}: ${e.message}; the page shows ${JSON.stringify(s)}`)
    }
    await sleep(200)
    const later = await recorder()
    assert.deepEqual(later, seen, `cycle ${cycle}: the badge changed after the result`)
    assert.equal(seen.text, expected, `cycle ${cycle}`)
    assert.equal(seen.spinner, 0, `cycle ${cycle}`)
    assert.equal(seen.errors.at(-1), expected, `cycle ${cycle}`)
  }
})
