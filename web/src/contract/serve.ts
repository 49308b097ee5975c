// Starts `vellora-cli serve` on a fresh data folder and gives the IPC address
// and key the page would get.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { IpcConfig } from "../ports/transport";

export interface ServedCore {
  config: IpcConfig;
  origin: string;
  stop(): Promise<void>;
}

export async function startServe(cli: string): Promise<ServedCore> {
  const dir = mkdtempSync(join(tmpdir(), "vellora-contract-"));
  const dist = join(dir, "dist");
  const data = join(dir, "data");
  // A bare page: the suite only needs the injected bridge settings.
  mkdirSync(dist, { recursive: true });
  writeFileSync(join(dist, "index.html"), "<!doctype html><html><head></head><body></body></html>");
  const child: ChildProcess = spawn(cli, ["--data-dir", data, "serve", "--port", "0", "--dist", dist], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const first = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`vellora-cli serve exited with ${code}`)));
  });
  const address = new URL(first.trim());
  const html = await (await fetch(address)).text();
  const match = /__VELLORA_IPC__\s*=\s*(\{[^<]*?\});/.exec(html);
  const injected = match ? (JSON.parse(match[1]) as IpcConfig) : { url: "/ipc/", key: address.searchParams.get("token") ?? "" };
  return {
    origin: address.origin,
    config: { url: new URL(injected.url, address.origin).href, key: injected.key },
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((ok) => child.once("exit", ok));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** True when the core answers the command name at all (bad arguments included). */
export async function coreHasCommand(config: IpcConfig, command: string): Promise<boolean> {
  const res = await fetch(config.url + command, {
    method: "POST",
    headers: { "x-vellora-key": config.key, "content-type": "application/json" },
    body: "{}",
  });
  if (res.ok || res.headers.get("x-ipc-error") !== "text") return true;
  return !/^Command .* not found/.test(await res.text());
}
