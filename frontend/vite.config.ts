import { copyFileSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const require = createRequire(import.meta.url);
const interRoot = dirname(require.resolve('inter-ui/package.json'));

// The shell embeds exactly these font files under /fonts/Inter; they come straight from the
// inter-ui package so that the licence text travels with them.
const INTER_FILES: Record<string, string> = {
  'Inter-Regular.woff2': 'web/Inter-Regular.woff2',
  'Inter-SemiBold.woff2': 'web/Inter-SemiBold.woff2',
  'Inter-Bold.woff2': 'web/Inter-Bold.woff2',
  'InterVariable.woff2': 'variable/InterVariable.woff2',
  'LICENSE.txt': 'LICENSE.txt',
};

// Copied into public/ before Vite resolves its configuration, so the style sheet's absolute font
// URLs are known public files in both the dev server and the build (which copies them to dist).
function interFonts(): Plugin {
  return {
    name: 'tarvo-inter-fonts',
    config() {
      const target = fileURLToPath(new URL('./public/fonts/Inter/', import.meta.url));
      mkdirSync(target, { recursive: true });
      for (const [name, source] of Object.entries(INTER_FILES)) {
        const from = join(interRoot, source);
        const to = join(target, name);
        if (!existsSync(to) || statSync(to).size !== statSync(from).size) copyFileSync(from, to);
      }
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), interFonts()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/testing/setup.ts'],
    css: false,
    restoreMocks: true,
    // Screens with dialogs take a few seconds each on a machine shared by several builds.
    testTimeout: 20_000,
  },
});
