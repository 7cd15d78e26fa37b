// @vitest-environment node
// The native core embeds the built page as exactly three files and serves them
// under its own origin: check the build keeps that shape.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { build } from 'vite'

const pageRoot = fileURLToPath(new URL('../..', import.meta.url))
let outDir
let files
let css
let js

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`],
  )
}

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'plimo-page-build-'))
  // Vitest runs with NODE_ENV=test, which would give Vue's development build.
  const nodeEnv = process.env.NODE_ENV
  process.env.NODE_ENV = 'production'
  try {
    await build({
      configFile: path.join(pageRoot, 'vite.config.js'),
      mode: 'production',
      logLevel: 'silent',
      build: { outDir, emptyOutDir: true },
    })
  } finally {
    process.env.NODE_ENV = nodeEnv
  }
  files = listFiles(outDir).sort()
  css = files.find((f) => f.endsWith('.css'))
  js = files.find((f) => f.endsWith('.js'))
}, 60_000)

afterAll(() => {
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

describe('page build', () => {
  it('produces the document, one script and one style sheet', () => {
    expect(files).toHaveLength(3)
    expect(files).toContain('index.html')
    expect(css).toMatch(/^assets\/index-[\w-]{8}\.css$/)
    expect(js).toMatch(/^assets\/index-[\w-]{8}\.js$/)
  })

  it('has the document head and an empty mount point as the whole body', () => {
    const html = fs.readFileSync(path.join(outDir, 'index.html'), 'utf8')
    expect(html).toMatch(/<html lang="en">/)
    expect(html).toMatch(/<meta charset="UTF-8"/)
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/)
    expect(html).toMatch(/<title>Plimo Desktop<\/title>/)
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'))
    expect(head).toMatch(new RegExp(`<script type="module"[^>]* src="/${js}"></script>`))
    expect(head).toMatch(new RegExp(`<link rel="stylesheet"[^>]* href="/${css}">`))
    const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'))
    expect(body.trim()).toBe('<div id="app"></div>')
    // Nothing inline: the script's hash is the only one the core carries.
    expect(html.match(/<script\b/g)).toHaveLength(1)
    expect(html).not.toMatch(/<style\b|\sstyle=|\son\w+=/)
    expect(html.match(/\s(?:src|href)="[^"]*"/g)).toEqual([` src="/${js}"`, ` href="/${css}"`])
  })

  it('has a style sheet scoped to the page component, keyframes included', () => {
    const sheet = fs.readFileSync(path.join(outDir, css), 'utf8')
    const selectors = sheet
      .replace(/@keyframes[^{]*\{(?:[^{}]*\{[^}]*\})*[^}]*\}/g, '')
      .match(/[^{}]+(?=\{)/g)
    expect(selectors.length).toBeGreaterThan(80)
    for (const list of selectors) {
      for (const selector of list.split(',')) expect(selector).toMatch(/\[data-v-\w+\]/)
    }
    const keyframes = [...sheet.matchAll(/@keyframes ([\w-]+)/g)].map((m) => m[1])
    expect(keyframes.map((k) => k.replace(/-\w+$/, '')).sort()).toEqual(['pulse', 'spin', 'wave'])
    for (const name of keyframes) expect(name).toMatch(/^(pulse|spin|wave)-\w+$/)
    expect(sheet).not.toMatch(/@media|var\(|(^|[},\s])(html|body)[\s{,.:\[]/)
  })

  it('is one production script that loads no further chunks', () => {
    const script = fs.readFileSync(path.join(outDir, js), 'utf8')
    expect(script).not.toMatch(/\bimport\s*\(/)
    expect(script).not.toMatch(/__file/)
  })
})
