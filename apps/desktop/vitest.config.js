import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

const here = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  root: here,
  plugins: [vue()],
  test: {
    environment: 'happy-dom',
    include: ['ui/__tests__/**/*.test.js', 'native/tests/**/*.test.js'],
  },
})
