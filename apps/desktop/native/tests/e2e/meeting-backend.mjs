// A scripted meeting backend on 127.0.0.1: takes one upload and answers the
// meeting record, remembering every request it saw.
import http from 'node:http'

export async function startMeetingBackend(record) {
  const requests = []
  const server = http.createServer((req, res) => {
    let size = 0
    req.on('data', (chunk) => (size += chunk.length))
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, size, type: req.headers['content-type'] ?? '' })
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
