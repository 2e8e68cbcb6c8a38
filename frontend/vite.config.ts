// Build of the page that the desktop program embeds. The output must stay exactly five
// files (the page, one style sheet, the page script and the two shell modules), because the
// embedding step refuses anything else; hence no public folder, no manifest and fixed
// eight-character tags in every asset name.
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  publicDir: false,
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    target: "es2022",
    manifest: false,
    sourcemap: false,
    // Everything is served from memory, so there is no point in inlining small assets.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
});
