// The installer executable as a user runs it: its page in a real browser (headless Chromium opening the
// address the installer prints), a single instance per session, the working folder beside the executable, and
// the engine's folder picker driven by clicks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { chromium } from "playwright-core";

const installer = process.env.TL_INSTALLER;
const publisher = process.env.TL_PUBLISH;
const releaseServer = process.env.TL_RELEASE_SERVER;
if (!installer || !publisher || !releaseServer) {
  throw new Error("TL_INSTALLER, TL_PUBLISH and TL_RELEASE_SERVER must name the installer and the release tools");
}

const browserArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
const patience = 60_000; // waiting only: the machine is slow and shared, and runs sanitizers

function within(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${patience / 1000} s waiting for ${what}`)), patience);
  });
  return Promise.race([
    Promise.resolve(promise).catch((error) => {
      throw new Error(`${what} failed: ${error?.message ?? error}`, { cause: error });
    }),
    timeout,
  ]).finally(() => clearTimeout(timer));
}

function evaluate(page, what, fn, arg) {
  return within(page.evaluate(fn, arg), what);
}

function run(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "ignore", "inherit"] });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${program} exited with ${code}`))));
  });
}

// A release of sample packages on the loopback release server, as the README's demo publishes it.
async function serveRelease(root) {
  const site = join(root, "site");
  const portFile = join(root, "port");
  mkdirSync(site, { recursive: true });
  await within(run(publisher, ["--make-samples", join(root, "samples")]), "sample packages");
  const server = spawn(releaseServer, ["--root", site, "--ca-dir", join(root, "ca"), "--port-file", portFile], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const port = await within(
    new Promise((resolve, reject) => {
      server.on("exit", (code) => reject(new Error(`release server exited with ${code}`)));
      const poll = setInterval(() => {
        const text = existsSync(portFile) ? readFileSync(portFile, "utf8").trim() : "";
        if (text) {
          clearInterval(poll);
          resolve(text);
        }
      }, 50);
    }),
    "the release server's port",
  );
  const origin = `https://127.0.0.1:${port}`;
  await within(
    run(publisher, ["--env", "prod", "--base-url", `${origin}/packages`, "--out", site,
      "--setup", join(root, "samples", "TessaluneSetup.exe"), "--game", join(root, "samples", "tessalune_game.zip")]),
    "the release to be published",
  );
  return { origin, ca: join(root, "ca", "ca.pem"), stop: () => server.kill() };
}

// A machine of its own: a prefix whose drive D: holds a "Games" folder, and a release on loopback.
async function freshMachine() {
  const root = mkdtempSync(join(tmpdir(), "tl-installer-"));
  const prefix = join(root, "prefix");
  const driveD = join(root, "drive_d");
  mkdirSync(prefix, { recursive: true });
  mkdirSync(join(driveD, "Games"), { recursive: true });
  writeFileSync(join(prefix, "drives.json"), JSON.stringify({ D: { path: driveD } }));
  const release = await serveRelease(root);
  const env = {
    ...process.env,
    TESSALUNE_PREFIX: prefix,
    TESSALUNE_UI_HEADLESS: "1",
    TESSALUNE_UI_CLOSE_GRACE_MS: "1500",
    TESSALUNE_ORIGIN_OVERRIDE: release.origin,
    TESSALUNE_EXTRA_CA: release.ca,
  };
  const remove = () => {
    release.stop();
    rmSync(root, { recursive: true, force: true });
  };
  return { root, driveD, env, remove };
}

// Starts the installer; `address` resolves with the address it prints, `exited` with its exit code.
function startInstaller(machine, { program = installer, cwd = machine.root } = {}) {
  const child = spawn(program, [], { env: machine.env, cwd, stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  const address = new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = output.match(/tessalune-ui: (file:\S+)/);
      if (match) resolve(match[1]);
    });
    child.on("error", reject);
    exited.then((code) => reject(new Error(`installer exited early with ${code}`)));
  });
  address.catch(() => {});
  return { child, address, exited, output: () => output };
}

async function stopInstaller(run) {
  if (run.child.exitCode !== null || run.child.signalCode !== null) return;
  run.child.kill();
  await within(run.exited, "the installer to stop").catch(() => run.child.kill("SIGKILL"));
}

async function openInBrowser(run) {
  const profile = mkdtempSync(join(tmpdir(), "tl-installer-profile-"));
  const context = await within(
    chromium.launchPersistentContext(profile, { executablePath: "/usr/bin/chromium", headless: true, args: browserArgs, timeout: patience }),
    "the browser to start",
  );
  const page = context.pages()[0] ?? (await within(context.newPage(), "a browser tab"));
  page.setDefaultTimeout(patience);
  await within(page.goto(await within(run.address, "the installer to print its address")), "the redirect file");
  await within(page.waitForURL(/127\.0\.0\.1:\d+\/index\.htm$/), "the installer's first page");
  await within(page.waitForFunction(() => Window.this?.nativeInterface !== undefined), "the page's native interface");
  const close = async () => {
    await within(context.close(), "the browser to close").catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { page, close };
}

test("the installer in a browser", async (t) => {
  const machine = await freshMachine();
  // Started through a link in a folder of its own, from yet another working folder.
  const exeFolder = join(machine.root, "exe");
  const elsewhere = join(machine.root, "elsewhere");
  mkdirSync(exeFolder);
  mkdirSync(elsewhere);
  symlinkSync(installer, join(exeFolder, "tessalune-installer"));
  const first = startInstaller(machine, { program: join(exeFolder, "tessalune-installer"), cwd: elsewhere });
  t.after(async () => {
    await browser?.close();
    await stopInstaller(first);
    machine.remove();
  });
  const browser = await openInBrowser(first);
  const { page } = browser;
  const picker = page.frameLocator('.tl-modal iframe[src$="/__tl/folder-picker.htm"]');

  await t.test("the folder page shows required and free space from the release", async () => {
    await within(page.waitForFunction(() => document.querySelector("#requiredSpace").textContent !== "计算中"), "the required space");
    await within(page.waitForFunction(() => document.querySelector("#availableSpace").textContent !== "计算中"), "the free space");
    assert.match(await evaluate(page, "the required space", () => document.querySelector("#requiredSpace").textContent), /^[\d.]+(B|KB|MB|GB)$/);
  });

  await t.test("a second instance exits 0 at once and the first is unaffected", async () => {
    const second = startInstaller(machine);
    assert.equal(await within(second.exited, "the second instance to exit"), 0);
    assert.equal(second.output(), "");
    const handle = await evaluate(page, "a native call of the first", () => Window.this.nativeInterface.windowHandle);
    assert.ok(Number.isInteger(handle) && handle !== 0);
  });

  await t.test("the page is served from the embedded archive; a missing item is discarded", async () => {
    const statuses = await evaluate(page, "page items", async () => ({
      page: (await fetch("/main.js")).status,
      missing: (await fetch("/image/icon.ico")).status,
    }));
    assert.deepEqual(statuses, { page: 200, missing: 404 });
    assert.equal(await within(page.title(), "the window title"), "Tessalune安装程序");
  });

  await t.test("relative install folders land beside the executable", async () => {
    const started = await evaluate(page, "startInstall", () => Window.this.nativeInterface.startInstall("Games\\Tessalune"));
    assert.equal(started, true);
    assert.ok(existsSync(join(exeFolder, "Games", "Tessalune")));
    assert.ok(!existsSync(join(elsewhere, "Games")));
  });

  await t.test("the folder picker returns D:\\Games chosen by clicks", async () => {
    await within(page.locator("#change").click(), "the change-folder button");
    await within(picker.locator(".tl-entry", { hasText: "D:\\" }).click(), "drive D: in the picker");
    await within(picker.locator("#tl-folder-path", { hasText: "D:\\" }).waitFor(), "the listing of D:");
    await within(picker.locator(".tl-entry", { hasText: "Games" }).click(), "Games in the picker");
    await within(picker.locator("#tl-folder-path", { hasText: "D:\\Games" }).waitFor(), "the listing of D:\\Games");
    await within(picker.locator("#tl-ok").click(), "the picker's OK button");
    await within(page.waitForFunction(() => document.querySelector("#edit").value !== "C:\\Program Files\\Tessalune"), "the chosen folder in the page");
    assert.equal(await evaluate(page, "the folder box", () => document.querySelector("#edit").value), "D:\\Games\\Tessalune");
  });

  await t.test("the picker creates a folder and answers with its URL; cancel answers with nothing", async () => {
    const chosen = evaluate(page, "selectFolder", () => Window.this.selectFolder());
    await within(picker.locator(".tl-entry", { hasText: "D:\\" }).click(), "drive D:");
    await within(picker.locator("#tl-folder-path", { hasText: "D:\\" }).waitFor(), "the listing of D:");
    await within(picker.locator("#tl-new").click(), "new folder");
    await within(picker.locator("#tl-new-name").fill("新 游戏"), "the new folder's name");
    await within(picker.locator("#tl-create").click(), "create");
    await within(picker.locator("#tl-folder-path", { hasText: "D:\\新 游戏" }).waitFor(), "the new folder opened");
    await within(picker.locator("#tl-ok").click(), "OK");
    const url = await chosen;
    assert.equal(url, "file://D:/%E6%96%B0%20%E6%B8%B8%E6%88%8F");
    assert.equal(await evaluate(page, "decoding", (u) => unescape(decodeURI(u.substring(7))), url), "D:/新 游戏");
    assert.ok(existsSync(join(machine.driveD, "新 游戏")));

    const cancelled = evaluate(page, "selectFolder", () => Window.this.selectFolder());
    await within(picker.locator("#tl-cancel").click(), "cancel");
    assert.equal(await cancelled, "");
  });

  await t.test("closing the window ends the installer with exit code 0", async () => {
    await evaluate(page, "closing the window", () => Window.this.close());
    assert.equal(await within(first.exited, "the installer to exit"), 0);
    // With the first gone, a new copy starts normally.
    const next = startInstaller(machine);
    await within(next.address, "the next copy to show its window");
    await stopInstaller(next);
  });
});

test("InstallerHelper.exe beside the installer downloads with the real aria2c", async (t) => {
  const helper = join(dirname(installer), "InstallerHelper.exe");
  const root = mkdtempSync(join(tmpdir(), "tl-helper-"));
  const release = await serveRelease(root);
  t.after(() => {
    release.stop();
    rmSync(root, { recursive: true, force: true });
  });
  const target = join(root, "download");
  // The installer's own option set; dev builds hand the loopback CA on to aria2c.
  const child = spawn(helper, ["-d", target, "-x", "5", "-c", "-o", "game.zip.downloading", `${release.origin}/packages/tessalune_game.zip`], {
    env: { ...process.env, TESSALUNE_EXTRA_CA: release.ca },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const code = await within(new Promise((resolve) => child.on("exit", (c, signal) => resolve(c ?? signal))), "the helper to finish");
  assert.equal(code, 0, output);
  assert.match(output, /Download complete/);
  assert.deepEqual(readFileSync(join(target, "game.zip.downloading")), readFileSync(join(root, "samples", "tessalune_game.zip")));
});
