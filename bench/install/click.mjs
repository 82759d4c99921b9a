// Clicks through the installer whose address is in ADDRESS_FILE (written by the installer's headless mode) in
// headless Chromium: waits for the folder page's space texts, puts FOLDER into the folder box, ticks the
// agreement, and times the click on "极速安装" to the finish panel. Prints "install_seconds N", then closes the
// window from the finish panel (no shortcut) so the installer ends.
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
  await page.locator("#policy").check();
  await page.waitForFunction(() => !document.querySelector("#chooseNext").disabled);
  const start = process.hrtime.bigint();
  await page.locator("#chooseNext").click();
  await page.locator("#finishDiv").waitFor({ state: "visible", timeout: patience });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`install_seconds ${seconds.toFixed(2)}`);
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
