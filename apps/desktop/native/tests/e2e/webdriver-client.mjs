// A small W3C WebDriver client over fetch: just the calls the window tests use.

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {}

export class WebDriver {
  constructor(baseUrl) {
    this.baseUrl = baseUrl
    this.session = null
  }

  async request(method, path, body, timeoutMs = 60_000) {
    const res = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const text = await res.text()
    let json
    try {
      json = JSON.parse(text)
    } catch {
      throw new WebDriverError(`${method} ${path}: HTTP ${res.status}, not JSON: ${text.slice(0, 200)}`)
    }
    if (!res.ok) {
      const v = json?.value ?? {}
      throw new WebDriverError(`${method} ${path}: ${v.error ?? res.status}: ${v.message ?? text.slice(0, 200)}`)
    }
    return json.value
  }

  // Resolves once the driver answers its status call.
  async waitUntilReady(timeoutMs) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      try {
        const status = await this.request('GET', '/status')
        if (status?.ready !== false) return
      } catch (e) {
        if (Date.now() > deadline) throw new WebDriverError(`WebDriver did not answer: ${e.message}`)
      }
      await sleep(100)
    }
  }

  // The driver gives up on a browser that is slow to start, as on a loaded machine:
  // a session that was not created is asked for again, twice at most.
  async newSession(binary, args) {
    for (let attempt = 1; ; attempt++) {
      try {
        const value = await this.request('POST', '/session', {
          capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
        })
        this.session = value.sessionId
        return value
      } catch (e) {
        if (attempt >= 3 || !/session not created/.test(e.message)) throw e
        console.error(`# ${e.message}; asking again (attempt ${attempt + 1})`)
        await sleep(1000)
      }
    }
  }

  async deleteSession() {
    if (!this.session) return
    const id = this.session
    this.session = null
    await this.request('DELETE', `/session/${id}`)
  }

  s(path) {
    if (!this.session) throw new WebDriverError('no WebDriver session')
    return `/session/${this.session}${path}`
  }

  async findAll(css) {
    const list = await this.request('POST', this.s('/elements'), { using: 'css selector', value: css })
    return list.map((e) => e[ELEMENT])
  }

  async text(elementId) {
    return this.request('GET', this.s(`/element/${elementId}/text`))
  }

  async property(elementId, name) {
    return this.request('GET', this.s(`/element/${elementId}/property/${encodeURIComponent(name)}`))
  }

  async click(elementId) {
    await this.request('POST', this.s(`/element/${elementId}/click`), {})
  }

  async execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args })
  }

  // The script's last argument is the callback that ends it.
  async executeAsync(script, args = []) {
    return this.request('POST', this.s('/execute/async'), { script, args })
  }

  async screenshotPng(timeoutMs) {
    return Buffer.from(await this.request('GET', this.s('/screenshot'), undefined, timeoutMs), 'base64')
  }

  async setWindowRect(rect) {
    return this.request('POST', this.s('/window/rect'), rect)
  }

  async title() {
    return this.request('GET', this.s('/title'))
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// Polls `probe` until it returns a truthy value; the last value or error is named
// in the failure so a timed-out wait says what it saw.
export async function waitFor(what, probe, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
      last = value
    } catch (e) {
      last = e
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last)
      throw new Error(`timed out waiting for ${what} (last seen: ${seen})`)
    }
    await sleep(150)
  }
}
