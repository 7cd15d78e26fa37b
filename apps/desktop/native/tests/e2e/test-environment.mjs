// Everything the window tests run in: temp HOME/XDG folders, a private X server,
// a private PulseAudio server and WebKitWebDriver. Every process started here
// carries a marker in its environment, so cleanup finds them all (the app and
// WebKit's helpers are started by the driver, not by us), and a guardian cleans up
// even when this Node process is killed outright.
import { spawn, execFile } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { parseArgs, promisify } from 'node:util'
import { WebDriver, sleep, waitFor } from './webdriver-client.mjs'

const run = promisify(execFile)
const MARKER = 'PLIMO_E2E_RUN'

// The options every window test takes:
//   node <script> --app <plimo-desktop> --source-root <repo> --artifacts <dir>
// Ends the process with a usage line when one is missing.
export function e2eOptions(script) {
  const { values: opts } = parseArgs({
    options: { app: { type: 'string' }, 'source-root': { type: 'string' }, artifacts: { type: 'string' } },
  })
  for (const key of ['app', 'source-root', 'artifacts']) {
    if (!opts[key]) {
      console.error(`usage: node ${script} --app <binary> --source-root <repo> --artifacts <dir> (missing --${key})`)
      process.exit(2)
    }
  }
  return {
    app: fs.realpathSync(path.resolve(opts.app)),
    sourceRoot: path.resolve(opts['source-root']),
    artifacts: path.resolve(opts.artifacts),
  }
}

export class TestEnvironment {
  constructor({ sourceRoot, artifacts }) {
    this.sourceRoot = sourceRoot
    this.artifacts = artifacts
    this.children = []
    this.soundDir = null
    this.guardian = null
  }

  // A stop signal (ctest's time-out, Ctrl-C) still cleans up.
  stopOnSignals() {
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
      process.once(signal, () => {
        this.stop().finally(() => process.exit(1))
      })
    }
  }

  // The program's window under WebDriver, once its page has listed the devices.
  async openWindow(app) {
    const driver = new WebDriver(await this.startDriver())
    await driver.waitUntilReady(15_000)
    await driver.newSession(app, ['--automation'])
    await waitFor('the device list on the page', () => driver.execute(
      "return document.querySelectorAll('#input-device option').length > 0",
    ), 30_000)
    return driver
  }

  async closeWindow(driver) {
    try {
      await driver?.deleteSession()
    } catch (e) {
      this.log(`closing the session: ${e.message}`)
    }
  }

  log(line) {
    fs.appendFileSync(path.join(this.artifacts, 'e2e.log'), `[${new Date().toISOString()}] ${line}\n`)
  }

  async start() {
    fs.mkdirSync(this.artifacts, { recursive: true })
    fs.writeFileSync(path.join(this.artifacts, 'e2e.log'), '')
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'plimo-e2e-'))
    this.marker = path.basename(this.root)
    const dir = (name, mode = 0o755) => {
      const p = path.join(this.root, name)
      fs.mkdirSync(p, { recursive: true, mode })
      return p
    }
    const env = { ...process.env }
    for (const k of Object.keys(env)) if (k.startsWith('PULSE_') || k === 'WAYLAND_DISPLAY') delete env[k]
    Object.assign(env, {
      HOME: dir('home'),
      XDG_CONFIG_HOME: dir('home/.config'),
      XDG_CACHE_HOME: dir('home/.cache'),
      XDG_DATA_HOME: dir('home/.local/share'),
      XDG_STATE_HOME: dir('home/.local/state'),
      XDG_RUNTIME_DIR: dir('runtime', 0o700),
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      [MARKER]: this.marker,
    })
    this.env = env
    this.startGuardian()
    await this.startXvfb()
    await this.startSoundServer()
  }

  // Outlives this process only to clean up after it.
  startGuardian() {
    const script = `
      parent=$1 marker=$2 root=$3 sound=$4
      while kill -0 "$parent" 2>/dev/null; do sleep 1; done
      [ -d "$root" ] || exit 0
      [ -f "$root/sound-env" ] && (set -a; . "$root/sound-env"; bash "$sound" stop "$root/sound") >/dev/null 2>&1
      for sig in TERM KILL; do
        for p in /proc/[0-9]*; do
          grep -qxzF "${MARKER}=$marker" "$p/environ" 2>/dev/null && kill -s $sig "\${p#/proc/}" 2>/dev/null
        done
        sleep 1
      done
      rm -rf "$root"`
    const env = { ...this.env }
    delete env[MARKER]
    this.guardian = spawn(
      'bash',
      ['-c', script, 'guardian', String(process.pid), this.marker, this.root, this.soundScript()],
      { detached: true, stdio: 'ignore', env },
    )
    this.guardian.unref()
  }

  soundScript() {
    return path.join(this.sourceRoot, 'scripts', 'sound-server.sh')
  }

  spawnLogged(name, cmd, args, extra = {}) {
    const out = fs.openSync(path.join(this.artifacts, `${name}.log`), 'w')
    const child = spawn(cmd, args, { env: this.env, detached: true, stdio: ['ignore', out, out], ...extra })
    fs.closeSync(out)
    child.exitInfo = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    child.on('error', (e) => this.log(`${name}: ${e.message}`))
    this.children.push({ name, child })
    return child
  }

  async startXvfb() {
    const child = this.spawnLogged('xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    })
    let text = ''
    const display = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Xvfb did not report a display within 15 s')), 15_000)
      child.stdio[3].on('data', (d) => {
        text += d
        if (text.includes('\n')) {
          clearTimeout(timer)
          resolve(text.trim())
        }
      })
      child.exitInfo.then(({ code }) => {
        clearTimeout(timer)
        reject(new Error(`Xvfb ended at start (exit ${code})`))
      })
    })
    this.env.DISPLAY = `:${display}`
    this.log(`Xvfb on ${this.env.DISPLAY}`)
  }

  async startSoundServer() {
    const script = this.soundScript()
    if (!fs.existsSync(script)) throw new Error(`missing ${script}`)
    this.soundDir = path.join(this.root, 'sound')
    fs.mkdirSync(this.soundDir)
    // Let bash evaluate the export lines; read back what changed.
    const { stdout } = await run('bash', ['-c', 'eval "$(bash "$1" start "$2")" && env -0', 'sound', script, this.soundDir], {
      env: this.env,
      maxBuffer: 1 << 20,
      timeout: 30_000,
    })
    const lines = []
    for (const entry of stdout.split('\0')) {
      const eq = entry.indexOf('=')
      if (eq <= 0) continue
      const key = entry.slice(0, eq)
      const value = entry.slice(eq + 1)
      if (this.env[key] !== value && key !== '_' && key !== 'SHLVL' && key !== 'PWD') {
        this.env[key] = value
        lines.push(`${key}=${shellQuote(value)}`)
      }
    }
    fs.writeFileSync(path.join(this.root, 'sound-env'), lines.join('\n') + '\n')
    this.log(`sound server: ${lines.join(' ')}`)
  }

  async startDriver() {
    const port = await freePort()
    this.spawnLogged('webdriver', 'WebKitWebDriver', [`--port=${port}`, '--host=local'])
    return `http://127.0.0.1:${port}`
  }

  async screenshotOfScreen(file) {
    await run('import', ['-window', 'root', file], { env: this.env, timeout: 20_000 })
  }

  async stop() {
    if (!this.root) return
    if (this.soundDir) {
      try {
        await run('bash', [this.soundScript(), 'stop', this.soundDir], { env: this.env, timeout: 20_000 })
      } catch (e) {
        this.log(`sound server stop: ${e.message}`)
      }
    }
    for (const { name, child } of this.children.reverse()) await stopGroup(name, child, (l) => this.log(l))
    await this.killMarked()
    // The sound server's own log goes with the other artifacts.
    const serverLog = this.soundDir && path.join(this.soundDir, 'pulse.log')
    if (serverLog && fs.existsSync(serverLog)) fs.cpSync(serverLog, path.join(this.artifacts, 'pulse.log'), { force: true })
    fs.rmSync(this.root, { recursive: true, force: true })
    this.root = null
    try {
      process.kill(this.guardian.pid, 'SIGKILL')
    } catch {
      // already gone
    }
  }

  // Anything still carrying this run's marker: started by the driver or the app.
  async killMarked() {
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      const pids = markedPids(this.marker)
      if (!pids.length) return
      this.log(`${signal} to leftover processes ${pids.join(' ')}`)
      for (const pid of pids) {
        try {
          process.kill(pid, signal)
        } catch {
          // ended meanwhile
        }
      }
      await sleep(1000)
    }
  }
}

async function stopGroup(name, child, log) {
  if (child.exitCode !== null || child.signalCode !== null) return
  for (const [signal, waitMs] of [['SIGTERM', 3000], ['SIGKILL', 2000]]) {
    try {
      process.kill(-child.pid, signal)
    } catch {
      return
    }
    const ended = await Promise.race([child.exitInfo.then(() => true), sleep(waitMs).then(() => false)])
    if (ended) return
    log(`${name} ignored ${signal}`)
  }
}

function markedPids(marker) {
  const needle = `${MARKER}=${marker}`
  const pids = []
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue
    try {
      const vars = fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0')
      if (vars.includes(needle)) pids.push(Number(entry))
    } catch {
      // not ours to read, or gone
    }
  }
  return pids
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

function shellQuote(s) {
  return `'${s.replaceAll("'", `'\\''`)}'`
}
