// End-to-end tests of the real window: the program runs under Xvfb with a private
// PulseAudio server, and WebKitWebDriver drives its page through the real bridge.
//
//   node window.e2e.mjs --app <plimo-desktop> --source-root <repo> --artifacts <dir>
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { parseArgs } from 'node:util'
import { TestEnvironment } from './test-environment.mjs'
import { WebDriver, waitFor } from './webdriver-client.mjs'

const { values: opts } = parseArgs({
  options: {
    app: { type: 'string' },
    'source-root': { type: 'string' },
    artifacts: { type: 'string' },
  },
})
for (const key of ['app', 'source-root', 'artifacts']) {
  if (!opts[key]) {
    console.error(`usage: node window.e2e.mjs --app <binary> --source-root <repo> --artifacts <dir> (missing --${key})`)
    process.exit(2)
  }
}
const app = path.resolve(opts.app)
const artifacts = path.resolve(opts.artifacts)

const MIC = 'Monitor of Test Mic Feed'
const VIRTUAL_MIC = 'Plimo Microphone'

const environment = new TestEnvironment({ sourceRoot: path.resolve(opts['source-root']), artifacts })
let driver

// A stop signal (ctest's time-out, Ctrl-C) still cleans up.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    environment.stop().finally(() => process.exit(1))
  })
}

before(async () => {
  await environment.start()
  driver = new WebDriver(await environment.startDriver())
  await driver.waitUntilReady(15_000)
  await driver.newSession(app, ['--automation'])
  // The page is up once the device list has reached the microphone list.
  await waitFor('the device list on the page', () => driver.execute(
    "return document.querySelectorAll('#input-device option').length > 0",
  ), 30_000)
}, { timeout: 90_000 })

after(async () => {
  try {
    await driver?.deleteSession()
  } catch (e) {
    environment.log(`closing the session: ${e.message}`)
  }
  await environment.stop()
}, { timeout: 60_000 })

// Calls the page's bridge and reports { value } or { rejected: text } as the page sees it.
async function invokeFromPage(cmd, args = {}) {
  return driver.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__PLIMO__.invoke(cmd, args).then(
       (value) => done({ value: value === undefined ? null : value }),
       (e) => done({ rejected: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) }));`,
    [cmd, args],
  )
}

// The page as WebKit paints it; when WebKit cannot take it (it hangs without
// compositing), the X server's picture of the whole screen instead.
async function saveScreenshot(file) {
  await driver.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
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

async function chooseOption(selectId, name) {
  for (const option of await driver.findAll(`#${selectId} option`)) {
    if ((await driver.text(option)) === name) {
      await driver.click(option)
      await waitFor(`"${name}" chosen in #${selectId}`, () => driver.execute(
        'return document.getElementById(arguments[0]).value === arguments[1]', [selectId, name],
      ))
      return
    }
  }
  assert.fail(`#${selectId} has no option "${name}"`)
}

async function textOf(css) {
  const [el] = await driver.findAll(css)
  return el ? driver.text(el) : null
}

async function click(css) {
  const [el] = await driver.findAll(css)
  assert.ok(el, `no element ${css} on the page`)
  await driver.click(el)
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

test('the engine starts and stops from the page', async () => {
  await chooseOption('input-device', MIC)
  await chooseOption('output-device', VIRTUAL_MIC)
  await click('button.btn-start')

  await waitFor('"Engine Live"', async () => (await textOf('.status-label')) === 'Engine Live')
  assert.equal(await textOf('.toast-message'), 'Audio engine active & routing clean sound.')
  const live = await invokeFromPage('get_status')
  assert.equal(live.rejected, undefined)
  assert.equal(live.value.running, true)
  assert.equal(live.value.selected_input, MIC)
  assert.equal(live.value.selected_virtual_output, VIRTUAL_MIC)
  assert.equal(live.value.noise_suppression_enabled, true)
  assert.equal(live.value.voice_effect, 'none')

  // The live engine is the most telling picture of the window.
  await saveScreenshot(path.join(artifacts, 'window.png'))

  await click('button.btn-stop')
  await waitFor('"Engine Standby"', async () => (await textOf('.status-label')) === 'Engine Standby')
  assert.equal(await textOf('.toast-message'), 'Audio engine paused.')
  const stopped = await invokeFromPage('get_status')
  assert.equal(stopped.value.running, false)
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
