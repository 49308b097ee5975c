// A test page of its own (a folder of e2e/ with an index.html and its
// script) built with vite into a temporary folder, served on 127.0.0.1, and
// a browser to open it in.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { launchBrowser } from "./browser.mjs";
import { startStaticServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** The page of e2e/`folder` built and served, with a browser; `close` lets go of all three. */
export async function startBuiltPage(folder) {
  const out = await mkdtemp(join(tmpdir(), `vellora-${folder}-`));
  let server;
  let browser;
  const close = async () => {
    await browser?.close();
    await server?.close();
    await rm(out, { recursive: true, force: true });
  };
  try {
    await build({ root: join(here, folder), logLevel: "warn", configFile: false, build: { outDir: out, emptyOutDir: true } });
    server = await startStaticServer(out);
    browser = await launchBrowser();
  } catch (error) {
    await close();
    throw error;
  }
  return { url: server.url, context: browser.context, close };
}
