// Headless Debian Chromium for the browser tests, and the bounded wait they all use: every wait names what it
// waited for, and nothing is timed.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const patience = 90_000; // waiting only: the machine is slow and shared, and runs sanitizers

export function within(promise, what, limit = patience) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${limit / 1000} s waiting for ${what}`)), limit);
  });
  return Promise.race([
    Promise.resolve(promise).catch((error) => {
      throw new Error(`${what} failed: ${error?.message ?? error}`, { cause: error });
    }),
    timeout,
  ]).finally(() => clearTimeout(timer));
}

const baseArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A browser with a private profile and its first tab; `close` ends the browser and removes the profile.
export async function launchHeadless({ extraArgs = [], viewport } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "tl-browser-profile-"));
  let context;
  try {
    context = await within(
      chromium.launchPersistentContext(profile, {
        executablePath: "/usr/bin/chromium",
        headless: true,
        args: [...baseArgs, ...extraArgs],
        timeout: patience,
        ...(viewport ? { viewport } : {}),
      }),
      "the browser to start",
    );
  } catch (error) {
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  const page = context.pages()[0] ?? (await within(context.newPage(), "a browser tab"));
  page.setDefaultTimeout(patience);
  const close = async () => {
    await within(context.close(), "the browser to close").catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, close };
}

// Starts a program that prints its window's address ("tessalune-ui: file:..."): `address` resolves with it,
// `exited` with the exit code, `output()` gives what it printed so far.
export function startWithAddress(program, args, options, what) {
  const child = spawn(program, args, { ...options, stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  const address = new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = output.match(/tessalune-ui: (file:\S+)/);
      if (match) resolve(match[1]);
    });
    child.on("error", reject);
    exited.then((code) => reject(new Error(`${what} exited early with ${code}`)));
  });
  address.catch(() => {}); // reported where it is awaited
  return { child, address, exited, output: () => output };
}

// Ends a program started by startWithAddress, killing it outright when it does not end in time.
export async function stopStarted(run, what) {
  if (run.child.exitCode !== null || run.child.signalCode !== null) return;
  run.child.kill();
  await within(run.exited, `${what} to stop`).catch(() => run.child.kill("SIGKILL"));
}
