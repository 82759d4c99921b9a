// The installer's window on a desktop: the real app-mode Chromium window under Xvfb (size, place, title, a
// screenshot of the folder page), closing it during a download, and a second run that resumes; and a reload of
// the page during an installation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { launchHeadless, patience, within } from "./headless.mjs";

const installer = process.env.TL_INSTALLER;
const publisher = process.env.TL_PUBLISH;
const releaseServer = process.env.TL_RELEASE_SERVER;
const artifacts = process.env.TL_ARTIFACTS;
if (!installer || !publisher || !releaseServer) {
  throw new Error("TL_INSTALLER, TL_PUBLISH and TL_RELEASE_SERVER must name the installer and the release tools");
}

const screen = { width: 1600, height: 900 };

// Polls `probe` until it returns something other than undefined/false.
async function until(what, probe) {
  return within(
    (async () => {
      for (;;) {
        const value = await probe();
        if (value !== undefined && value !== false && value !== null) return value;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })(),
    what,
  );
}

function run(program, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "ignore", "inherit"], ...options });
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${program} exited with ${code}`))));
  });
}

// The loopback release server over `site`; `fault` slows the game archive so a download is in progress.
async function startServer(root, { port = 0, fault } = {}) {
  const portFile = join(root, `port-${Date.now()}`);
  const args = ["--root", join(root, "site"), "--ca-dir", join(root, "ca"), "--port-file", portFile, "--port", String(port),
    "--log", join(root, "server.log")];
  if (fault) args.push("--fault", fault);
  const server = spawn(releaseServer, args, { stdio: ["ignore", "ignore", "inherit"] });
  const exited = new Promise((resolve) => server.on("exit", resolve));
  const actual = await until("the release server's port", () => {
    if (server.exitCode !== null) throw new Error(`release server exited with ${server.exitCode}`);
    return existsSync(portFile) ? readFileSync(portFile, "utf8").trim() || undefined : undefined;
  });
  return {
    port: Number(actual),
    stop: async () => {
      server.kill();
      await exited;
    },
  };
}

// A fresh machine with a published release of the sample packages on a slow loopback server.
async function freshMachine() {
  const root = mkdtempSync(join(tmpdir(), "tl-desktop-"));
  const prefix = join(root, "prefix");
  mkdirSync(prefix, { recursive: true });
  mkdirSync(join(root, "site"), { recursive: true });
  await within(run(publisher, ["--make-samples", join(root, "samples")]), "sample packages");
  const slow = "/packages/tessalune_game.zip:rate=50";
  let server = await startServer(root, { fault: slow });
  const origin = `https://127.0.0.1:${server.port}`;
  await within(
    run(publisher, ["--env", "prod", "--base-url", `${origin}/packages`, "--out", join(root, "site"),
      "--setup", join(root, "samples", "TessaluneSetup.exe"), "--game", join(root, "samples", "tessalune_game.zip")]),
    "the release to be published",
  );
  // Started through a folder of its own: no InstallerHelper.exe beside it, so the built-in engine downloads
  // with its resume files.
  const exeFolder = join(root, "exe");
  mkdirSync(exeFolder);
  copyFileSync(installer, join(exeFolder, "tessalune-installer"));
  chmodSync(join(exeFolder, "tessalune-installer"), 0o755);
  const env = {
    ...process.env,
    TESSALUNE_PREFIX: prefix,
    TESSALUNE_UI_CLOSE_GRACE_MS: "1500",
    TESSALUNE_ORIGIN_OVERRIDE: origin,
    TESSALUNE_EXTRA_CA: join(root, "ca", "ca.pem"),
  };
  delete env.TESSALUNE_UI_HEADLESS;
  delete env.TESSALUNE_UI_BROWSER;
  delete env.BROWSER;
  return {
    root,
    env,
    program: join(exeFolder, "tessalune-installer"),
    downloads: join(prefix, "drive_c", "Program Files"),
    // Serves the release again on the same port, at full speed.
    restartServerFast: async () => {
      const port = server.port;
      await server.stop();
      server = await startServer(root, { port });
    },
    log: () =>
      existsSync(join(root, "server.log"))
        ? readFileSync(join(root, "server.log"), "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line))
        : [],
    remove: async () => {
      await server.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

function startInstaller(machine, env) {
  const child = spawn(machine.program, [], { env, cwd: machine.root, stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  const address = until("the installer to print its address", () => {
    if (child.exitCode !== null) throw new Error(`installer exited early with ${child.exitCode}`);
    return output.match(/tessalune-ui: (file:\S+)/)?.[1];
  });
  address.catch(() => {});
  return { child, exited, address };
}

async function stopInstaller(run) {
  if (run.child.exitCode !== null || run.child.signalCode !== null) return;
  run.child.kill();
  await within(run.exited, "the installer to stop").catch(() => run.child.kill("SIGKILL"));
}

const resumeFiles = (machine) => (existsSync(machine.downloads) ? readdirSync(machine.downloads).filter((f) => f.endsWith(".cfg")) : []);

// ---- the X display

async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "inherit", "pipe"],
  });
  let text = "";
  xvfb.stdio[3].on("data", (chunk) => (text += chunk));
  const display = await until("Xvfb to choose a display", () => {
    if (xvfb.exitCode !== null) throw new Error(`Xvfb exited with ${xvfb.exitCode}`);
    return text.includes("\n") ? `:${text.trim()}` : undefined;
  });
  return { display, stop: () => xvfb.kill() };
}

function x(display, program, args) {
  return execFileSync(program, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
}

function geometry(display, id) {
  const info = x(display, "xwininfo", ["-id", id]);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

function windowName(display, id) {
  const line = x(display, "xprop", ["-id", id, "_NET_WM_NAME"]);
  return JSON.parse(line.slice(line.indexOf("=") + 1).trim());
}

function browserWindows(display) {
  try {
    return x(display, "xdotool", ["search", "--onlyvisible", "--class", "Chromium"]).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// The real window as the screen shows it, as PNG (xwd, then netpbm's converters).
function screenshot(display, id, file) {
  execFileSync("sh", ["-c", `xwd -silent -id ${id} | xwdtopnm 2>/dev/null | pnmtopng > '${file}'`], {
    env: { ...process.env, DISPLAY: display },
  });
  const png = readFileSync(file);
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// Chromium on the desktop's PATH. Only what a test machine needs is added: root may not use the sandbox, the
// warning bar about that is kept away, and the tests reach the page through the DevTools port.
function testPath(root) {
  const bin = join(root, "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "chromium"),
    '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox --test-type --disable-gpu --remote-debugging-port=0 "$@"\n');
  chmodSync(join(bin, "chromium"), 0o755);
  return `${bin}:/usr/bin:/bin`;
}

function launchFolders(runtime) {
  return existsSync(runtime) ? readdirSync(runtime).filter((f) => f.startsWith("tessalune-ui-")) : [];
}

// Connects to the app window's page through the DevTools port its private profile announces.
async function attach(runtime) {
  const portFile = await until("the browser's DevTools port", () => {
    for (const folder of launchFolders(runtime)) {
      const file = join(runtime, folder, "profile", "DevToolsActivePort");
      if (existsSync(file) && readFileSync(file, "utf8").includes("\n")) return file;
    }
    return undefined;
  });
  const port = readFileSync(portFile, "utf8").split("\n")[0].trim();
  const browser = await within(chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: patience }), "DevTools");
  const page = await until("the installer's page", () =>
    browser.contexts().flatMap((c) => c.pages()).find((p) => /127\.0\.0\.1:\d+\/index\.htm$/.test(p.url())));
  page.setDefaultTimeout(patience);
  await within(page.waitForFunction(() => Window.this?.nativeInterface !== undefined), "the page's native interface");
  return { browser, page };
}

// A real click of the X server on an element of the page, as a user's hand makes it.
async function click(display, windowId, page, selector) {
  const box = await within(page.locator(selector).boundingBox(), `the place of ${selector}`);
  const place = geometry(display, windowId);
  x(display, "xdotool", ["mousemove", String(Math.round(place.x + box.x + box.width / 2)),
    String(Math.round(place.y + box.y + box.height / 2)), "click", "1"]);
}

test("the installer's app window under Xvfb: size, place, title, folder page; closed while downloading, resumed by the next run", async (t) => {
  const machine = await freshMachine();
  const xvfb = await startXvfb();
  const runtime = join(machine.root, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...machine.env, DISPLAY: xvfb.display, PATH: testPath(machine.root), XDG_RUNTIME_DIR: runtime,
    HOME: join(machine.root, "home") };
  let current;
  t.after(async () => {
    if (current) await stopInstaller(current);
    xvfb.stop();
    await machine.remove();
  });

  current = startInstaller(machine, env);
  const windowId = await until("the app window with its title, size and place", () => {
    for (const id of browserWindows(xvfb.display)) {
      try {
        const g = geometry(xvfb.display, id);
        const centred = Math.abs(g.x - (screen.width - 963) / 2) <= 1 && Math.abs(g.y - (screen.height - 551) / 2) <= 1;
        if (windowName(xvfb.display, id) === "Tessalune安装程序" && g.width === 963 && g.height === 551 && centred) return id;
      } catch {
        // the window went away or changed meanwhile
      }
    }
    return undefined;
  });

  let page, browser;
  await t.test("963 × 551, centred on the screen, titled from the page", async () => {
    const g = geometry(xvfb.display, windowId);
    assert.deepEqual([g.width, g.height], [963, 551]);
    assert.ok(Math.abs(g.x - (screen.width - 963) / 2) <= 1, `left ${g.x}`);
    assert.ok(Math.abs(g.y - (screen.height - 551) / 2) <= 1, `top ${g.y}`);
    assert.equal(windowName(xvfb.display, windowId), "Tessalune安装程序");
    ({ browser, page } = await attach(runtime));
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [963, 551]);
    // The page's icon (the app window's icon) is the one its window-icon names.
    assert.match(await page.evaluate(() => document.querySelector('link[rel="icon"]')?.href ?? ""), /\/image\/icon\.ico$/);
  });

  await t.test("a screenshot of the window shows the folder page", async () => {
    await within(page.waitForFunction(() => document.querySelector("#requiredSpace").textContent !== "计算中"), "the required space");
    assert.equal(await page.locator("#chooseDiv").isVisible(), true);
    const file = join(artifacts ?? machine.root, "installer-folder-page.png");
    if (artifacts) mkdirSync(artifacts, { recursive: true });
    assert.deepEqual(screenshot(xvfb.display, windowId, file), { width: 963, height: 551 });
  });

  await t.test("closing the window during the download asks first, then ends the installer; the resume files stay", async () => {
    await click(xvfb.display, windowId, page, "#policy");
    await within(page.waitForFunction(() => !document.querySelector("#chooseNext").disabled), "the install button");
    await click(xvfb.display, windowId, page, "#chooseNext");
    await within(page.waitForFunction(() => !document.querySelector("#progressDiv").hidden), "the progress panel");
    await until("a download in progress with its resume file", () => resumeFiles(machine).length > 0);
    await within(page.waitForFunction(() => document.querySelector("#progressTitle").textContent === "下载中，请稍等..."), "download progress");

    const asked = new Promise((resolve) => page.once("dialog", (dialog) => {
      resolve(dialog.type());
      dialog.accept().catch(() => {});
    }));
    x(xvfb.display, "xdotool", ["windowfocus", "--sync", windowId]);
    x(xvfb.display, "xdotool", ["key", "ctrl+w"]);
    assert.equal(await within(asked, "the leave-page prompt"), "beforeunload");
    assert.equal(await within(current.exited, "the installer to end"), 0);
    await browser.close().catch(() => {});
    const kept = resumeFiles(machine);
    assert.ok(kept.includes("tessalune_game.zip.cfg"), `resume files: ${kept}`);
    assert.ok(existsSync(join(machine.downloads, "tessalune_game.zip.downloading")));
    assert.deepEqual(launchFolders(runtime), [], "the private profile is removed");
  });

  await t.test("the next run resumes the download from the resume files and installs", async () => {
    await machine.restartServerFast();
    const before = machine.log().length;
    current = startInstaller(machine, env);
    ({ browser, page } = await attach(runtime));
    const id = await until("the second window", () => browserWindows(xvfb.display)[0]);
    await within(page.waitForFunction(() => document.querySelector("#requiredSpace").textContent !== "计算中"), "the required space");
    await within(page.waitForFunction(() => document.querySelector("#availableSpace").textContent !== "计算中"), "the free space");
    await click(xvfb.display, id, page, "#policy");
    await within(page.waitForFunction(() => !document.querySelector("#chooseNext").disabled), "the install button");
    await click(xvfb.display, id, page, "#chooseNext");
    await within(page.waitForFunction(() => !document.querySelector("#finishDiv").hidden), "the finish panel");
    const gameRequests = machine.log().slice(before).filter((r) => r.method === "GET" && r.path === "/packages/tessalune_game.zip");
    assert.ok(gameRequests.length > 0);
    const starts = gameRequests.map((r) => Number(String(r.range ?? "").match(/bytes=(\d+)-/)?.[1] ?? 0));
    assert.ok(starts.every((start) => start > 0), `ranges asked: ${gameRequests.map((r) => r.range)}`);
    await page.evaluate(() => Window.this.close());
    assert.equal(await within(current.exited, "the installer to end"), 0);
    await browser.close().catch(() => {});
    assert.deepEqual(launchFolders(runtime), [], "the private profile is removed");
    assert.deepEqual(browserWindows(xvfb.display), [], "the window closed with the installer");
  });
});

test("a reload during the installation shows the progress panel and the progress again", async (t) => {
  const machine = await freshMachine();
  const env = { ...machine.env, TESSALUNE_UI_HEADLESS: "1" };
  const current = startInstaller(machine, env);
  const browser = await launchHeadless();
  t.after(async () => {
    await browser.close();
    await stopInstaller(current);
    await machine.remove();
  });
  const { page } = browser;
  await within(page.goto(await current.address), "the redirect file");
  await within(page.waitForURL(/127\.0\.0\.1:\d+\/index\.htm$/), "the first page");
  await within(page.waitForFunction(() => document.querySelector("#availableSpace").textContent !== "计算中"), "the free space");
  await page.click("#policy");
  await within(page.waitForFunction(() => !document.querySelector("#chooseNext").disabled), "the install button");
  await page.click("#chooseNext");
  await within(page.waitForFunction(() => document.querySelector("#progressTitle").textContent === "下载中，请稍等..."), "download progress");

  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.type());
    dialog.accept().catch(() => {});
  });
  await within(page.reload(), "the reload");
  assert.deepEqual(dialogs, ["beforeunload"], "leaving the page during the installation asks first");
  await within(page.waitForFunction(() => !document.querySelector("#progressDiv").hidden), "the progress panel after the reload");
  assert.equal(await page.locator("#chooseDiv").isVisible(), false);
  await within(page.waitForFunction(() => document.querySelector("#progressTitle").textContent === "下载中，请稍等..."), "the progress after the reload");
  assert.match(await page.locator("#progValue").textContent(), /^\d+%$/);
  // The installation went on: the page still follows it, and the installer is still running.
  assert.equal(current.child.exitCode, null);
});
