// The only door to the native core: the bridge that the desktop shell injects
// into the page before any script runs.

const MISSING = 'Native bridge unavailable: the page is not running inside Plimo Desktop'

function bridge() {
  const b = globalThis.window?.__PLIMO__
  return b && typeof b.invoke === 'function' && typeof b.listen === 'function' ? b : null
}

// Sends one command; resolves with its JSON answer, rejects with its error text.
export function invoke(cmd, args = {}) {
  const b = bridge()
  if (!b) return Promise.reject(MISSING)
  try {
    return Promise.resolve(b.invoke(cmd, args))
  } catch (e) {
    return Promise.reject(errorText(e))
  }
}

// Listens to a core event; resolves with the function that ends the listener.
// The handler gets { event, payload }.
export function listen(event, handler) {
  const b = bridge()
  if (!b) return Promise.reject(MISSING)
  try {
    return Promise.resolve(b.listen(event, handler))
  } catch (e) {
    return Promise.reject(errorText(e))
  }
}

// Commands fail with a plain string; anything else (a thrown Error, say) is
// reduced to its message so the user never reads "[object Object]".
export function errorText(e) {
  if (typeof e === 'string') return e
  if (e && typeof e.message === 'string') return e.message
  try {
    return typeof e === 'object' && e !== null ? JSON.stringify(e) : String(e)
  } catch {
    return String(e)
  }
}
