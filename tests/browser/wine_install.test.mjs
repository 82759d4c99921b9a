// The Windows build end to end: tessalune-installer.exe runs under Wine with its UI headless, Linux Chromium drives
// the page it serves on 127.0.0.1 through a whole install from the loopback release server, and what Windows
// keeps afterwards is read back with tools others wrote: the desktop shortcut by lnkinfo, the Run value by
// `wine reg query`, and the launcher's own record of its start.
//
// TL_INSTALLER is the .exe; TL_SAMPLE_SETUP the Windows sample setup program (which also serves as the launcher
// it installs); TL_PUBLISH and TL_RELEASE_SERVER the Linux release tools; TL_WINE_RUN and TL_WINEPREFIX the Wine
// runner and its prefix.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { pathToFileURL } from "node:url";

const wineRun = process.env.TL_WINE_RUN;
const winePrefix = process.env.TL_WINEPREFIX;
const sampleSetup = process.env.TL_SAMPLE_SETUP;
const missing = ["TL_INSTALLER", "TL_PUBLISH", "TL_RELEASE_SERVER", "TL_WINE_RUN", "TL_WINEPREFIX", "TL_SAMPLE_SETUP"]
  .filter((name) => !process.env[name] || (name !== "TL_WINEPREFIX" && !existsSync(process.env[name])));
const skip = missing.length ? `needs ${missing.join(", ")} (the Linux release tools come from the dev build)` : false;
const harness = skip ? null : await import("./harness.mjs");

// The product's users run Simplified Chinese Windows: ANSI and OEM code page 936 (Wine takes it from the locale,
// which scripts/install-deps.sh generates).
const wineEnv = {
  ...process.env,
  LC_ALL: "zh_CN.UTF-8",
  WINEPREFIX: winePrefix,
  WINEARCH: "win32",
  WINEDEBUG: "-all",
  // No Mono or Gecko prompts, and no menu entries or .desktop files for the shortcut outside the prefix.
  WINEDLLOVERRIDES: "mscoree,mshtml,winemenubuilder.exe=",
};

// Wine's own tools, in the same prefix (wine-run.sh creates it on first use). Their output into a pipe is in the
// OEM code page.
function wine(args) {
  const output = execFileSync(wineRun, [winePrefix, ...args], { env: wineEnv, stdio: ["ignore", "pipe", "pipe"] });
  return new TextDecoder("gbk").decode(output);
}
// winepath prints Unix paths as the Linux locale encodes them (UTF-8).
const unixPath = (windowsPath) =>
  execFileSync(wineRun, [winePrefix, "winepath", "-u", windowsPath], { env: wineEnv, encoding: "utf8" }).trim();
const windowsPath = (path) => wine(["winepath", "-w", path]).trim();

// The installer prints the Windows file: URL of its redirect file; Linux Chromium opens the same file by its
// Unix path.
function unixUrl(address) {
  const match = address.match(/^file:\/\/\/([A-Za-z]:\/.*)$/);
  if (!match) throw new Error(`not a Windows file URL: ${address}`);
  return pathToFileURL(unixPath(decodeURIComponent(match[1]).replaceAll("/", "\\"))).href;
}

const runKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
function runValue() {
  try {
    return wine(["reg", "query", runKey, "/v", "Tessalune"]);
  } catch {
    return "";
  }
}

test("a full install by tessalune-installer.exe under Wine, driven from Linux Chromium", { skip }, async (t) => {
  const { evaluate, installer, openInBrowser, serveRelease, startInstaller, stopInstaller, textOf, within } = harness;
  const root = mkdtempSync(join(tmpdir(), "tl-wine-"));
  // A folder name of this run alone, so nothing left by an earlier run can pass for this one's result.
  const folder = `C:\\Games\\${basename(root)}\\Tessalune 游戏`;
  const desktopLink = unixPath("C:\\users\\Public\\Desktop\\Tessalune.lnk");
  rmSync(desktopLink, { force: true });
  if (runValue()) wine(["reg", "delete", runKey, "/v", "Tessalune", "/f"]);

  const release = await serveRelease(root, {
    prepare: (samples) => copyFileSync(sampleSetup, join(samples, "TessaluneSetup.exe")),
  });
  // The installer alone in a folder, as a user downloads it: without the helper program the installer's own
  // segmented downloader fetches the packages.
  const exeFolder = join(root, "download");
  mkdirSync(exeFolder);
  const exe = join(exeFolder, "tessalune-installer.exe");
  copyFileSync(installer, exe);

  const machine = {
    root,
    env: {
      ...wineEnv,
      TESSALUNE_UI_HEADLESS: "1",
      TESSALUNE_UI_CLOSE_GRACE_MS: "1500",
      TESSALUNE_ORIGIN_OVERRIDE: release.origin,
      TESSALUNE_EXTRA_CA: windowsPath(release.ca),
      TESSALUNE_SETUP_STEP: "0.05",
    },
  };
  const started = Date.now();
  const run = startInstaller(machine, { program: wineRun, args: [winePrefix, exe] });
  let browser;
  t.after(async () => {
    await browser?.close();
    await stopInstaller(run);
    await release.stop();
    if (runValue()) wine(["reg", "delete", runKey, "/v", "Tessalune", "/f"]);
    rmSync(desktopLink, { force: true });
    rmSync(unixPath(`C:\\Games\\${basename(root)}`), { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  });
  const address = await within(run.address, "the installer to print its address");
  t.diagnostic(`address printed after ${Date.now() - started} ms: ${address}`);
  browser = await openInBrowser({ ...run, address: Promise.resolve(unixUrl(address)) });
  const { page } = browser;

  await t.test("the folder page shows the release's size and the drive's free space", async () => {
    await textOf(page, "#requiredSpace", /^[\d.]+(B|KB|MB|GB)$/, "the required space");
    await textOf(page, "#availableSpace", /^[\d.]+(B|KB|MB|GB)/, "the free space");
    assert.equal(await within(page.title(), "the window title"), "Tessalune安装程序");
  });

  await t.test("install with a desktop shortcut and start at log-on, to the finish panel", async () => {
    await within(page.locator("#edit").fill(folder), "typing the folder");
    await within(page.locator("#lanuch").check(), "ticking start at log-on");
    assert.equal(await evaluate(page, "the shortcut box", () => document.querySelector("#shortcut").checked), true);
    await within(page.locator("#policy").check(), "ticking the agreement");
    await within(page.waitForFunction(() => !document.querySelector("#chooseNext").disabled), "the install button to enable");
    await within(page.locator("#chooseNext").click(), "the install button");
    await within(page.locator("#finishDiv").waitFor({ state: "visible" }), "the finish panel");
    assert.equal(await textOf(page, "#finishText", "安装完成"), "安装完成");
    await within(page.locator("#finishLaunch").click(), "立即体验");
    assert.equal(await within(run.exited, "the installer to exit after the launch"), 0);
  });

  const installed = unixPath(folder);
  await t.test("the game is unpacked, its top folder renamed to game, and the packages are gone", () => {
    const game = join(installed, "game");
    const files = readdirSync(game, { recursive: true }).sort();
    // GBK names without the UTF-8 flag, read in the ANSI code page, and a UTF-8 name with it.
    for (const [name, text] of [[join("存档", "说明.txt"), "存档说明\n"], [join("docs", "Ünïcødé-名字.txt"), "a name stored as UTF-8\n"]]) {
      assert.ok(existsSync(join(game, name)), `${name} among ${files.join(", ")}`);
      assert.equal(readFileSync(join(game, name), "utf8"), text);
    }
    assert.equal(readFileSync(join(installed, "config", "system", "settings.ini"), "utf8"), "[video]\nwidth=1280\n");
    const parent = unixPath(`C:\\Games\\${basename(root)}`);
    assert.deepEqual(readdirSync(parent), ["Tessalune 游戏"]);
  });

  await t.test("the Run value names the launcher", () => {
    assert.match(runValue(), new RegExp(`Tessalune\\s+REG_SZ\\s+${(folder + "\\Launcher.exe").replace(/[\\.]/g, "\\$&")}\\s*$`, "m"));
  });

  await t.test("the desktop shortcut written by Wine's shell points at the launcher", () => {
    // The link keeps its local path in the ANSI code page.
    const info = execFileSync("lnkinfo", ["-c", "windows-936", desktopLink], { encoding: "utf8" });
    assert.match(info, new RegExp(`${basename(root)}\\\\Tessalune 游戏\\\\Launcher\\.exe`));
  });

  await t.test("the launcher was started, without arguments", async () => {
    const record = join(installed, "launcher-command-lines.txt");
    await within(new Promise((resolve) => {
      const poll = setInterval(() => existsSync(record) && (clearInterval(poll), resolve()), 100);
      poll.unref();
    }), "the launcher's record of its start");
    assert.deepEqual(readFileSync(record, "utf8").split("\n"), ["", ""]);
  });
});
