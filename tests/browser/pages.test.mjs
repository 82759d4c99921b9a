// The installer's pages as a user meets them: the real tessalune-installer, its page in headless Chromium,
// downloading from the loopback release server. Each case has a machine and a release of its own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  evaluate, freshMachine, installer, messageBox, openInBrowser, screenshot, startInstaller, startServer,
  stopInstaller, textOf, within,
} from "./harness.mjs";

const manifestPath = "/pl/platform_latest_installer_prod.txt";
const gamePath = "/packages/tessalune_game.zip";
const red = "rgb(255, 61, 61)";
const releaseFiles = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "bench", "install", "make-release-files.mjs");

// Replaces the sample game with a game-like archive of about `mib` MiB, so that a slowed download lasts.
function biggerGame(mib) {
  return (samples) => {
    execFileSync(process.execPath, [releaseFiles, join(samples, "big"), String(mib), "0", samples], { stdio: "inherit" });
    renameSync(join(samples, "big", "tessalune_game.zip"), join(samples, "tessalune_game.zip"));
  };
}

// Opens the installer of a fresh machine in the browser; everything is undone after the test.
async function session(t, releaseOptions) {
  const machine = await freshMachine(releaseOptions);
  const run = startInstaller(machine);
  let browser;
  t.after(async () => {
    await browser?.close();
    await stopInstaller(run);
    await machine.remove();
  });
  browser = await openInBrowser(run);
  return { machine, run, page: browser.page };
}

async function spacesShown(page) {
  const required = await textOf(page, "#requiredSpace", /^[\d.]+(B|KB|MB|GB)$/, "the required space");
  const available = await textOf(page, "#availableSpace", /^[\d.]+(B|KB|MB|GB)/, "the free space");
  return { required, available };
}

const installDisabled = (page) => evaluate(page, "the install button", () => document.querySelector("#chooseNext").disabled);
const colourOf = (page, selector) => evaluate(page, `the colour of ${selector}`, (s) => getComputedStyle(document.querySelector(s)).color, selector);

async function setFolder(page, folder) {
  await within(page.locator("#edit").fill(folder), "typing the folder");
}

// Ticks the agreement, presses install and waits for the progress panel.
async function beginInstall(page, { folder = "D:\\Games\\Tessalune", shortcut = true, autostart = false } = {}) {
  await setFolder(page, folder);
  await spacesShown(page);
  if (!shortcut) await within(page.locator("#shortcut").uncheck(), "unticking the shortcut");
  if (autostart) await within(page.locator("#lanuch").check(), "ticking start at log-on");
  await within(page.locator("#policy").check(), "ticking the agreement");
  await within(page.waitForFunction(() => !document.querySelector("#chooseNext").disabled), "the install button to enable");
  await within(page.locator("#chooseNext").click(), "the install button");
  await within(page.locator("#progressDiv").waitFor({ state: "visible" }), "the progress panel");
}

const finished = (page) => within(page.locator("#finishDiv").waitFor({ state: "visible" }), "the finish panel");
const desktopLink = (machine) => join(machine.prefix, "drive_c", "Users", "Public", "Desktop", "Tessalune.lnk");
const launcherLines = (machine) => {
  const file = join(machine.driveD, "Games", "Tessalune", "launcher-command-lines.txt");
  return existsSync(file) ? readFileSync(file, "utf8").trim().split("\n") : [];
};

test("the folder page: space from the release, the agreement, an invalid drive", async (t) => {
  const { page } = await session(t);
  assert.equal(await evaluate(page, "the focus", () => document.activeElement?.id), "policy");
  const { required } = await spacesShown(page);
  assert.notEqual(required, "计算中");
  assert.equal(await colourOf(page, "#availableSpace"), "rgb(255, 255, 255)");
  assert.equal(await colourOf(page, "#availableCaption"), "rgb(153, 153, 153)");
  await screenshot(page, "folder-panel");

  assert.equal(await installDisabled(page), true);
  await within(page.locator("#policy").check(), "ticking the agreement");
  assert.equal(await installDisabled(page), false);
  await within(page.locator("#policy").uncheck(), "unticking the agreement");
  assert.equal(await installDisabled(page), true);

  // A drive the machine does not have: the verdict is red and the button stays off even when ticked.
  await within(page.locator("#policy").check(), "ticking the agreement");
  await setFolder(page, "Q:\\Games\\Tessalune");
  await textOf(page, "#availableSpace", "0GB 路径错误");
  assert.equal(await colourOf(page, "#availableSpace"), red);
  assert.equal(await colourOf(page, "#availableCaption"), red);
  assert.equal(await installDisabled(page), true);

  // Back on a real drive the ticked agreement counts again.
  await setFolder(page, "D:\\Games\\Tessalune");
  await textOf(page, "#availableSpace", /^[\d.]+(B|KB|MB|GB)$/, "the free space of D:");
  assert.equal(await colourOf(page, "#availableSpace"), "rgb(255, 255, 255)");
  await within(page.waitForFunction(() => !document.querySelector("#chooseNext").disabled), "the install button to enable");
});

test("the folder page with too little space; the size and speed texts at their boundaries", async (t) => {
  // The manifest claims a setup program far larger than any disk.
  const { page } = await session(t, {
    afterPublish(site) {
      const file = join(site, manifestPath);
      writeFileSync(file, readFileSync(file, "utf8").replace(/"size"\s*:\s*\d+/, `"size": ${2 ** 52}`));
    },
  });
  const text = await textOf(page, "#availableSpace", /磁盘空间不足$/, "the too-little-space verdict");
  assert.match(text, /^[\d.]+(B|KB|MB|GB) 磁盘空间不足$/);
  assert.equal(await colourOf(page, "#availableSpace"), red);
  assert.equal(await colourOf(page, "#availableCaption"), red);
  await within(page.locator("#policy").check(), "ticking the agreement");
  assert.equal(await installDisabled(page), true);

  const table = [
    { value: 1023, size: "1023B", speed: "" },
    { value: 1024, size: "1.0KB", speed: "" },
    { value: 1536, size: "1.5KB", speed: "1.50KB/s" },
    { value: 1048576, size: "1.0MB", speed: "1024.00KB/s" },
    { value: 2097152, size: "2.0MB", speed: "2.00MB/s" },
    { value: 1073741824, size: "1.0GB", speed: "1024.00MB/s" },
  ];
  const shown = await evaluate(page, "the page's size and speed texts", (values) => values.map((value) => {
    globalThis.setPackageSpace(value);
    globalThis.updateDownloadProgress(50, value);
    return {
      value,
      size: document.querySelector("#requiredSpace").textContent,
      speed: document.querySelector("#progSpeed").textContent,
    };
  }), table.map((row) => row.value));
  assert.deepEqual(shown, table);
  const bar = await evaluate(page, "the bar", () => [document.querySelector("#pro").value, document.querySelector("#progValue").textContent]);
  assert.deepEqual(bar, [50, "50%"]);
});

test("a failed configuration asks, and its retry fetches again", async (t) => {
  const { page } = await session(t, { faults: [`${manifestPath}:status=500,times=1`] });
  const box = messageBox(page);
  await box.waitFor("获取配置信息失败，请稍后重试。");
  assert.deepEqual(await box.texts(), ["错误", "获取配置信息失败，请稍后重试。", "重试", "退出"]);
  await screenshot(page, "message-box");
  await box.click("#confirm");
  await spacesShown(page);
});

test("a full install: progress and speed, the close question, the finish panel's launch, then the hand-over", async (t) => {
  // The game comes slowly enough for the progress panel to be seen.
  const { machine, run, page } = await session(t, { prepare: biggerGame(4), faults: [`${gamePath}:rate=262144`] });
  await beginInstall(page, { autostart: true });
  await textOf(page, "#progressTitle", "下载中，请稍等...");
  await textOf(page, "#progSpeed", /^\d+\.\d\d(KB|MB)\/s$/, "a download speed");
  await textOf(page, "#progValue", /^([1-9]\d?)%$/, "a percentage above zero");
  await screenshot(page, "progress-panel");

  // Closing from the caption asks first; "取消" carries on.
  await within(page.locator("#close").click(), "the close button");
  const box = messageBox(page);
  await box.waitFor("安装尚未完成确定退出吗？");
  assert.deepEqual(await box.texts(), ["退出安装提醒", "安装尚未完成确定退出吗？", "退出安装", "取消"]);
  await box.click("#cancel");

  await finished(page);
  assert.equal(await textOf(page, "#finishText", "安装完成"), "安装完成");
  await screenshot(page, "finish-panel");
  await within(page.locator("#finishLaunch").click(), "立即体验");
  assert.equal(await within(run.exited, "the installer to exit after the launch"), 0);

  const registryFile = join(machine.prefix, "registry.json");
  const store = JSON.parse(readFileSync(registryFile, "utf8"));
  assert.equal(store.keys["SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"]?.Tessalune, "D:\\Games\\Tessalune\\Launcher.exe");
  const link = execFileSync("lnkinfo", [desktopLink(machine)], { encoding: "utf8" });
  assert.match(link, /Launcher\.exe/);
  await within(new Promise((resolve) => {
    const poll = setInterval(() => launcherLines(machine).length === 1 && (clearInterval(poll), resolve()), 100);
    poll.unref();
  }), "the launcher's start");

  // The real setup program lists the product for uninstalling; the sample one cannot, so the test does. Then a
  // new start hands over to the installed platform without a window.
  const parts = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessalune".split("\\");
  parts.forEach((_, i) => (store.keys[parts.slice(0, i + 1).join("\\")] ??= {}));
  store.keys[parts.join("\\")].UninstallString = "D:\\Games\\Tessalune\\uninst.exe";
  writeFileSync(registryFile, JSON.stringify(store));
  const again = startInstaller(machine);
  assert.equal(await within(again.exited, "the installed-product hand-over"), 0);
  assert.doesNotMatch(again.output(), /tessalune-ui:/);

});

test("the close question confirmed during an install ends the installer", async (t) => {
  const { run, page } = await session(t, { prepare: biggerGame(2), faults: [`${gamePath}:rate=65536`] });
  await beginInstall(page);
  await within(page.locator("#close").click(), "the close button");
  const box = messageBox(page);
  await box.waitFor("安装尚未完成确定退出吗？");
  await box.click("#confirm");
  assert.equal(await within(run.exited, "the installer to exit"), 0);
});

test("a damaged package asks; any answer closes the window", async (t) => {
  const { run, page } = await session(t, {
    afterPublish(site) {
      const file = join(site, gamePath);
      const bytes = readFileSync(file);
      bytes[Math.floor(bytes.length / 2)] ^= 0xff;
      writeFileSync(file, bytes);
    },
  });
  await beginInstall(page);
  const box = messageBox(page);
  await box.waitFor("抱歉文件检测失败，请重新下载。");
  assert.deepEqual(await box.texts(), ["错误", "抱歉文件检测失败，请重新下载。", "確定", "取消"]);
  await box.click("#cancel");
  assert.equal(await within(run.exited, "the installer to exit"), 0);
});

test("the server goes away: the reconnect question, its retry, then closing from the finish panel", async (t) => {
  const { machine, run, page } = await session(t, { prepare: biggerGame(4), faults: [`${gamePath}:rate=131072`] });
  await beginInstall(page, { shortcut: false });
  await textOf(page, "#progValue", /^([1-9]\d?)%$/, "a percentage above zero");
  const { port } = machine.release;
  await machine.release.stop();
  const box = messageBox(page);
  await box.waitFor("网络连接中断请重试下载安装");
  assert.deepEqual(await box.texts(), ["网络丢失", "网络连接中断请重试下载安装", "重试安装", "退出"]);
  assert.equal(await textOf(page, "#progSpeed", "0KB/s"), "0KB/s");
  machine.release = { ...machine.release, ...(await startServer(machine.root, machine.release.site, { port })) };
  await box.click("#confirm");
  await finished(page);

  // Closing from the finish panel takes the shortcut choice of the folder page: none.
  await within(page.locator("#close").click(), "the close button");
  assert.equal(await within(run.exited, "the installer to exit"), 0);
  assert.equal(existsSync(desktopLink(machine)), false);
  assert.equal(launcherLines(machine).length, 0);
});

test("a corrupt game archive ends in the installation-failure message", async (t) => {
  const { run, page } = await session(t, {
    prepare(samples) {
      writeFileSync(join(samples, "tessalune_game.zip"), Buffer.alloc(64 * 1024, 0x5a));
    },
  });
  await beginInstall(page);
  const box = messageBox(page);
  await box.waitFor("请稍后重新运行安装程序");
  const [title, message, confirm] = await box.texts();
  assert.equal(title, "安装失败");
  assert.match(message, /\S，请稍后重新运行安装程序。$/);
  assert.equal(confirm, "退出安装");
  assert.equal(await box.visible("#cancel"), false);
  assert.match(await textOf(page, "#progressTitle", /^安装失败：/, "the failure in the progress title"), /^安装失败：\S/);
  await screenshot(page, "install-failed");
  await box.click("#confirm");
  assert.equal(await within(run.exited, "the installer to exit"), 0);
});

// The installer binary must exist before anything above starts.
assert.ok(existsSync(installer), `${installer} is missing`);
