// A scripted meeting backend on 127.0.0.1: takes one upload and answers the
// meeting record, remembering every request it saw; of an upload it keeps what
// the WAV file in its multipart body says about itself.
import http from 'node:http'

// The first part of a multipart/form-data body that carries a file name.
function filePart(body, contentType) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType)
  if (!boundary) return null
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`)
  let start = body.indexOf(delimiter)
  while (start !== -1) {
    const next = body.indexOf(delimiter, start + delimiter.length)
    if (next === -1) return null
    const part = body.subarray(start + delimiter.length + 2, next - 2) // without its CRLFs
    const split = part.indexOf('\r\n\r\n')
    if (split !== -1 && /filename=/.test(part.subarray(0, split).toString('latin1'))) return part.subarray(split + 4)
    start = next
  }
  return null
}

// The WAV's format and data chunk: the size its header declares and the bytes that follow it.
function describeWav(file) {
  if (!file || file.length < 12) return null
  const wav = { riff: file.toString('latin1', 0, 4), format: file.toString('latin1', 8, 12), size: file.length }
  for (let at = 12; at + 8 <= file.length; ) {
    const id = file.toString('latin1', at, at + 4)
    const size = file.readUInt32LE(at + 4)
    if (id === 'fmt ' && at + 24 <= file.length) {
      wav.channels = file.readUInt16LE(at + 10)
      wav.sampleRate = file.readUInt32LE(at + 12)
      wav.byteRate = file.readUInt32LE(at + 16)
    }
    if (id === 'data') {
      wav.dataSize = size
      wav.dataBytes = file.length - at - 8
      break
    }
    at += 8 + size + (size % 2)
  }
  return wav
}

export async function startMeetingBackend(record) {
  const requests = []
  const server = http.createServer((req, res) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => {
      const body = Buffer.concat(chunks)
      const type = req.headers['content-type'] ?? ''
      const request = { method: req.method, url: req.url, size: body.length, type }
      if (type.startsWith('multipart/form-data')) request.wav = describeWav(filePart(body, type))
      requests.push(request)
      const json = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' })
        res.end(JSON.stringify(value))
      }
      if (req.method === 'POST' && req.url === '/meetings/upload') return json(200, { id: 'm-1' })
      if (req.method === 'POST' && /^\/meetings\/m-1\/(transcribe|summarize)$/.test(req.url)) return json(200, {})
      if (req.method === 'GET' && req.url === '/meetings/m-1') return json(200, { id: 'm-1', ...record })
      json(404, { detail: 'not found' })
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
