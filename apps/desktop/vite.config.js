import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = fileURLToPath(new URL('.', import.meta.url))

// The native core embeds dist/ and serves it under its own origin, so the page
// refers to its two assets by absolute /assets/ paths and must stay one script
// plus one style sheet.
export default defineConfig({
  root: here,
  base: '/',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { codeSplitting: false },
    },
  },
})
