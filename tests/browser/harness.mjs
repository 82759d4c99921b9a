// Shared by the browser tests of the installer executable: a machine of its own (prefix, drives), a release on
// the loopback release server, the installer started with its UI headless, and Chromium opening its address.
// Every wait is bounded and names what it waited for; nothing is timed.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchHeadless, patience, startWithAddress, stopStarted, within } from "./headless.mjs";

export const installer = process.env.TL_INSTALLER;
export const publisher = process.env.TL_PUBLISH;
export const releaseServer = process.env.TL_RELEASE_SERVER;
if (!installer || !publisher || !releaseServer) {
  throw new Error("TL_INSTALLER, TL_PUBLISH and TL_RELEASE_SERVER must name the installer and the release tools");
}

export { patience, within };

export function evaluate(page, what, fn, arg) {
  return within(page.evaluate(fn, arg), what);
}

export function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"], ...options });
    let output = "";
    child.stdout?.on("data", (chunk) => (output += chunk));
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve(output) : reject(new Error(`${program} exited with ${code}`))));
  });
}

function waitForFile(file, what, server) {
  return within(
    new Promise((resolve, reject) => {
      server.on("exit", (code) => reject(new Error(`release server exited with ${code}`)));
      const poll = setInterval(() => {
        const text = existsSync(file) ? readFileSync(file, "utf8").trim() : "";
        if (text) {
          clearInterval(poll);
          resolve(text);
        }
      }, 50);
    }),
    what,
  );
}

// The release server on `site`; `port` 0 picks one. Faults are the server's --fault rules.
export async function startServer(root, site, { port = 0, faults = [] } = {}) {
  const portFile = join(root, `port-${Date.now()}-${Math.random()}`);
  const args = ["--root", site, "--ca-dir", join(root, "ca"), "--port-file", portFile, "--port", String(port)];
  for (const rule of faults) args.push("--fault", rule);
  const server = spawn(releaseServer, args, { stdio: ["ignore", "ignore", "inherit"] });
  const exited = new Promise((resolve) => server.on("exit", resolve));
  const actual = await waitForFile(portFile, "the release server's port", server);
  const stop = async () => {
    if (server.exitCode === null && server.signalCode === null) server.kill();
    await within(exited, "the release server to stop");
  };
  return { port: Number(actual), origin: `https://127.0.0.1:${actual}`, ca: join(root, "ca", "ca.pem"), stop };
}

// A release of sample packages on the loopback release server, as the README publishes it. `prepare(samples)`
// may change the packages before they are published; `afterPublish(site)` may change the published site.
export async function serveRelease(root, { faults = [], prepare, afterPublish } = {}) {
  const site = join(root, "site");
  const samples = join(root, "samples");
  mkdirSync(site, { recursive: true });
  await within(run(publisher, ["--make-samples", samples]), "sample packages");
  if (prepare) prepare(samples);
  const server = await startServer(root, site, { faults });
  await within(
    run(publisher, ["--env", "prod", "--base-url", `${server.origin}/packages`, "--out", site,
      "--setup", join(samples, "TessaluneSetup.exe"), "--game", join(samples, "tessalune_game.zip")]),
    "the release to be published",
  );
  if (afterPublish) afterPublish(site);
  return { ...server, site, samples, root };
}

// A machine of its own: a prefix whose drive D: holds a "Games" folder, and a release on loopback.
export async function freshMachine(releaseOptions = {}) {
  const root = mkdtempSync(join(tmpdir(), "tl-installer-"));
  const prefix = join(root, "prefix");
  const driveD = join(root, "drive_d");
  mkdirSync(prefix, { recursive: true });
  mkdirSync(join(driveD, "Games"), { recursive: true });
  writeFileSync(join(prefix, "drives.json"), JSON.stringify({ D: { path: driveD } }));
  const machine = { root, prefix, driveD };
  machine.release = await serveRelease(root, releaseOptions);
  machine.env = {
    ...process.env,
    TESSALUNE_PREFIX: prefix,
    TESSALUNE_UI_HEADLESS: "1",
    TESSALUNE_UI_CLOSE_GRACE_MS: "1500",
    TESSALUNE_ORIGIN_OVERRIDE: machine.release.origin,
    TESSALUNE_EXTRA_CA: machine.release.ca,
    // The sample setup program waits between its steps; the tests need no pauses.
    TESSALUNE_SETUP_STEP: "0.05",
  };
  machine.remove = async () => {
    await machine.release.stop().catch(() => {});
    rmSync(root, { recursive: true, force: true });
  };
  return machine;
}

// Starts the installer; `address` resolves with the address it prints, `exited` with its exit code.
export function startInstaller(machine, { program = installer, cwd = machine.root, args = [] } = {}) {
  return startWithAddress(program, args, { env: machine.env, cwd }, "installer");
}

export async function stopInstaller(run) {
  await stopStarted(run, "the installer");
}

export async function openInBrowser(run) {
  const { page, close } = await launchHeadless({ viewport: { width: 963, height: 551 } });
  try {
    await within(page.goto(await within(run.address, "the installer to print its address")), "the redirect file");
    await within(page.waitForURL(/127\.0\.0\.1:\d+\/index\.htm$/), "the installer's first page");
    await within(page.waitForFunction(() => Window.this?.nativeInterface !== undefined), "the page's native interface");
  } catch (error) {
    await close();
    throw error;
  }
  return { page, close };
}

// Waits until the element's text satisfies `test` (a RegExp or a string it must equal); answers the text.
export async function textOf(page, selector, expected, what) {
  const pattern = expected instanceof RegExp ? expected.source : `^${expected.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  const flags = expected instanceof RegExp ? expected.flags : "";
  await within(
    page.waitForFunction(
      ([s, p, f]) => new RegExp(p, f).test(document.querySelector(s)?.textContent ?? ""),
      [selector, pattern, flags],
      { timeout: patience },
    ),
    what ?? `${selector} to show ${expected}`,
  );
  return evaluate(page, `the text of ${selector}`, (s) => document.querySelector(s).textContent, selector);
}

// The message box in front, as a frame; `waitFor` resolves once its text is there.
export function messageBox(page) {
  const frame = page.frameLocator('.tl-modal iframe[src$="/dialog.htm"]');
  return {
    frame,
    async waitFor(message) {
      await within(frame.locator("#tipContent", { hasText: message }).waitFor(), `the message box "${message}"`);
    },
    async texts() {
      return within(
        Promise.all(["#title", "#tipContent", "#confirm", "#cancel"].map((s) => frame.locator(s).textContent())),
        "the message box's texts",
      );
    },
    async visible(selector) {
      return within(frame.locator(selector).isVisible(), `whether ${selector} shows`);
    },
    async click(selector) {
      await within(frame.locator(selector).click(), `the message box's ${selector}`);
    },
  };
}

// Screenshots go to the build folder (TL_SCREENSHOT_DIR) when the test run names one.
export async function screenshot(page, name) {
  const folder = process.env.TL_SCREENSHOT_DIR;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await within(page.screenshot({ path: join(folder, `${name}.png`) }), `the screenshot ${name}`);
}
