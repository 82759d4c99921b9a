// Clicks through the installer whose address is in ADDRESS_FILE (written by the installer's headless mode) in
// headless Chromium: waits for the folder page's space texts, puts FOLDER into the folder box, ticks the
// agreement, and times the click on "极速安装" to the finish panel. Prints "install_seconds N" (by the page's
// clock; "driver_seconds N" as the driver saw it, its own overhead included), the page's own
// times of each stage's end after the click ("stage ..."), and "folder_page_epoch_ms" (when the folder page
// showed its figures, for timing the demo); then closes the window from the finish panel (no shortcut) so the
// installer ends.
// usage: node click.mjs ADDRESS_FILE FOLDER      (playwright-core from tests/browser/node_modules)
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(new URL("../../tests/browser/package.json", import.meta.url));
const { chromium } = require("playwright-core");
const [addressFile, folder] = process.argv.slice(2);
const patience = 1_800_000;

async function address() {
  for (let i = 0; i < 1200; i++) {
    const text = existsSync(addressFile) ? readFileSync(addressFile, "utf8") : "";
    const match = text.match(/tessalune-ui: (file:\S+)/);
    if (match) return match[1];
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the installer printed no address");
}

const profile = mkdtempSync(join(tmpdir(), "tl-bench-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  viewport: { width: 963, height: 551 },
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(patience);
  await page.goto(await address());
  await page.waitForURL(/\/index\.htm$/);
  await page.waitForFunction(() => /B$/.test(document.querySelector("#requiredSpace")?.textContent ?? ""));
  await page.locator("#edit").fill(folder);
  await page.waitForFunction(() => /B$/.test(document.querySelector("#availableSpace")?.textContent ?? ""));
  console.log(`folder_page_epoch_ms ${Date.now()}`);
  await page.locator("#policy").check();
  // The first call of each progress value the installer sends, timed against the click, marks where stages end.
  await page.evaluate(() => {
    const marks = (globalThis.benchMarks = []);
    const seen = new Set();
    document.addEventListener("click", (event) => {
      if (event.target.closest?.("#chooseNext")) marks.push([performance.now(), "click"]);
    }, true);
    new MutationObserver(() => {
      if (!document.querySelector("#finishDiv").hidden && !seen.has("shown")) {
        seen.add("shown");
        marks.push([performance.now(), "finish panel shown"]);
      }
    }).observe(document.querySelector("#finishDiv"), { attributes: true });
    for (const name of ["updateDownloadProgress", "updateInstallProgress", "onInstallFinish"]) {
      const original = globalThis[name];
      globalThis[name] = (...args) => {
        const key = `${name} ${args[0] ?? ""}`;
        if (!seen.has(key)) {
          seen.add(key);
          marks.push([performance.now(), key]);
        }
        return original(...args);
      };
    }
  });
  await page.waitForFunction(() => !document.querySelector("#chooseNext").disabled);
  const start = process.hrtime.bigint();
  await page.locator("#chooseNext").click();
  await page.locator("#finishDiv").waitFor({ state: "visible", timeout: patience });
  const driverSeconds = Number(process.hrtime.bigint() - start) / 1e9;
  const marks = await page.evaluate(() => globalThis.benchMarks);
  const at = (key) => marks.find(([, k]) => k === key)?.[0];
  // The page's own clock, from the click event to the panel's unhiding, leaves out the driver's checks before
  // the click and its polling for the panel (up to half a second each way).
  const pageSeconds =
    at("click") !== undefined && at("finish panel shown") !== undefined
      ? (at("finish panel shown") - at("click")) / 1000
      : undefined;
  console.log(`install_seconds ${(pageSeconds ?? driverSeconds).toFixed(2)}`);
  console.log(`driver_seconds ${driverSeconds.toFixed(2)}`);
  const downloads = marks.filter(([, k]) => k.startsWith("updateDownloadProgress") && k !== "updateDownloadProgress 90");
  const stages = [
    ["first download progress", downloads[0]?.[0]],
    [`last download progress (${downloads.at(-1)?.[1].split(" ")[1]} %)`, downloads.at(-1)?.[0]],
    ["downloaded and verified (90)", at("updateInstallProgress 90")],
    ["setup program ended (95)", at("updateInstallProgress 95")],
    ["unpacked and cleaned up (100)", at("updateInstallProgress 100")],
    ["finish panel shown", at("finish panel shown")],
  ];
  const clicked = at("click");
  for (const [label, time] of stages) {
    if (time !== undefined && clicked !== undefined) {
      console.log(`stage ${label.padEnd(40)} ${((time - clicked) / 1000).toFixed(2)} s`);
    }
  }
  // The check box is drawn by its skin and the input itself is hidden, so it is toggled as a page script would.
  await page.evaluate(() => {
    const box = document.querySelector("#shortcut");
    if (box.checked) box.click();
  });
  await page.locator("#close").click();
  await new Promise((resolve) => setTimeout(resolve, 1000));
} finally {
  await context.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
}
