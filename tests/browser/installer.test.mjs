// The installer executable as a user runs it: its page in a real browser (headless Chromium opening the
// address the installer prints), a single instance per session, the working folder beside the executable, and
// the engine's folder picker driven by clicks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { evaluate, freshMachine, installer, openInBrowser, serveRelease, startInstaller, stopInstaller, within } from "./harness.mjs";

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
    await machine.remove();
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
      missing: (await fetch("/image/not-there.png")).status,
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
  t.after(async () => {
    await release.stop();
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
