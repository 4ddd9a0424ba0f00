import { defineConfig } from 'vite';

// The built files are embedded into the executable and served from the
// application's own origin under a strict content-security policy: one page,
// one script, one style sheet, every asset as a file of its own (no data URLs
// inlined by the bundler, no inline scripts).
export default defineConfig({
  base: '/',
  publicDir: 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        // The one style sheet carries the page's name, like the script.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
        inlineDynamicImports: true,
      },
    },
  },
  server: { port: 3044, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
