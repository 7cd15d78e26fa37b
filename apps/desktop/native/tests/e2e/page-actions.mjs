// What the window tests do on the page, bound to the WebDriver session that `client()`
// gives at the moment of the call (a test may start the program again).
import assert from 'node:assert/strict'
import { waitFor } from './webdriver-client.mjs'

export function pageActions(client) {
  // Calls the page's bridge and reports { value } or { rejected: text } as the page sees it.
  function invokeFromPage(cmd, args = {}) {
    return client().executeAsync(
      `const [cmd, args, done] = arguments;
       window.__PLIMO__.invoke(cmd, args).then(
         (value) => done({ value: value === undefined ? null : value }),
         (e) => done({ rejected: typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e) }));`,
      [cmd, args],
    )
  }

  async function textOf(css) {
    const [el] = await client().findAll(css)
    return el ? client().text(el) : null
  }

  async function click(css) {
    const [el] = await client().findAll(css)
    assert.ok(el, `no element ${css} on the page`)
    await client().click(el)
  }

  async function chooseOption(selectId, name) {
    for (const option of await client().findAll(`#${selectId} option`)) {
      if ((await client().text(option)) === name) {
        await client().click(option)
        await waitFor(`"${name}" chosen in #${selectId}`, () => client().execute(
          'return document.getElementById(arguments[0]).value === arguments[1]', [selectId, name],
        ))
        return
      }
    }
    assert.fail(`#${selectId} has no option "${name}"`)
  }

  return { invokeFromPage, textOf, click, chooseOption }
}
