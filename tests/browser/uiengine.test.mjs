// The UI engine in a real browser: the test host's window, opened by headless Chromium through the
// address the host prints, as a user's browser would open it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const hostProgram = process.env.TL_UI_TESTHOST;
if (!hostProgram) throw new Error("TL_UI_TESTHOST must name the test host program");

const browserArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
const patience = 60_000; // generous: the machine is slow and shared, and runs sanitizers

// Starts the host and waits for the address it prints; resolves the host's exit code via `exited`.
function startHost() {
  const child = spawn(hostProgram, [], {
    env: { ...process.env, TESSALUNE_UI_HEADLESS: "1", TESSALUNE_UI_CLOSE_GRACE_MS: "1500" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const address = new Promise((resolve, reject) => {
    let buffered = "";
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      const match = buffered.match(/tessalune-ui: (file:\S+)/);
      if (match) resolve(match[1]);
    });
    exited.then((code) => reject(new Error(`host exited early with ${code}`)));
  });
  return { child, address, exited };
}

async function openWindow() {
  const host = startHost();
  const profile = mkdtempSync(join(tmpdir(), "tl-ui-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: browserArgs,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(patience);
  await page.goto(await host.address);
  await page.waitForURL(/127\.0\.0\.1:\d+\/index\.htm$/);
  await page.waitForFunction(() => globalThis.ready === true);
  const close = async () => {
    await context.close().catch(() => {});
    if (host.child.exitCode === null) host.child.kill();
    rmSync(profile, { recursive: true, force: true });
  };
  return { page, context, host, close };
}

function within(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), patience);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

test("a window in the browser talks to native code both ways", async (t) => {
  const w = await openWindow();
  t.after(w.close);
  const { page } = w;

  await t.test("native calls return their results, converted", async () => {
    const results = await page.evaluate(async () => {
      const ni = Window.this.nativeInterface;
      return {
        sum: await ni.add(2, 40),
        int: await ni.describe(7),
        bool: await ni.describe(true),
        double: await ni.describe(2.5),
        text: await ni.describe("Tessalune安装程序"),
        nothing: await ni.describe(undefined),
        missingArgument: await ni.describe(),
        nul: await ni.describe(null),
        echoed: await ni.echo("路径 ✓"),
        echoedBool: await ni.echo(false),
        handle: await ni.windowHandle,
      };
    });
    assert.equal(results.sum, 42);
    assert.equal(results.int, "int:7");
    assert.equal(results.bool, "bool:true");
    assert.equal(results.double, "double:2.5");
    assert.equal(results.text, "string:Tessalune安装程序");
    assert.equal(results.nothing, "undefined:undefined");
    assert.equal(results.missingArgument, "undefined:undefined");
    assert.equal(results.nul, "null:null");
    assert.equal(results.echoed, "路径 ✓");
    assert.equal(results.echoedBool, false);
    assert.ok(Number.isInteger(results.handle) && results.handle !== 0);
  });

  await t.test("a runtime error in a native method is an exception at the call site", async () => {
    const caught = await page.evaluate(async () => {
      try {
        await Window.this.nativeInterface.fail("disk on fire");
        return "no exception";
      } catch (e) {
        return `${e instanceof Error}:${e.message}`;
      }
    });
    assert.equal(caught, "true:disk on fire");
  });

  await t.test("calls made before the page was ready arrive in order, with their values", async () => {
    await page.waitForFunction(() => seen.early.length === 3);
    const early = await page.evaluate(() => seen.early);
    assert.deepEqual(early, [[1, true, 2.5, "text ✓", "symbol:sym"], [2], [3]]);
  });

  await t.test("messages posted by a worker thread call page functions in order", async () => {
    await page.evaluate(() => Window.this.nativeInterface.startWorker(200));
    await page.waitForFunction(() => seen.ticksDone);
    const ticks = await page.evaluate(() => seen.ticks);
    assert.deepEqual(ticks, Array.from({ length: 200 }, (_, i) => i));
  });

  await t.test("a throwing page function reports an error value; a missing one has no effect", async () => {
    await page.evaluate(() => Window.this.nativeInterface.callThrowingPage());
    await page.waitForFunction(() => seen.report !== null && seen.missing !== null);
    assert.equal(await page.evaluate(() => seen.report), "error:page boom");
    assert.equal(await page.evaluate(() => seen.missing), true);
  });

  await t.test("a modal dialog resolves with the value it closes with", async () => {
    const answer = page.evaluate(() =>
      Window.this.modal({ url: "dialog.htm", parameters: { message: "Retry?", answer: "retry" } }),
    );
    const dialog = page.frameLocator("iframe");
    await dialog.locator("#message", { hasText: "Retry?" }).waitFor();
    await dialog.locator("#confirm").click();
    assert.equal(await answer, "retry");
    assert.equal(await page.locator("iframe").count(), 0);

    const refused = page.evaluate(() => Window.this.modal({ url: "dialog.htm" }));
    await page.frameLocator("iframe").locator("#cancel").click();
    assert.equal(await refused, false);
  });

  await t.test("page dialect: window attributes, includes, state.disabled, folder chooser", async () => {
    assert.equal(await page.title(), "Test window");
    assert.equal(await page.locator("#included").textContent(), "included part");
    assert.equal(await page.locator("#disable-me").isDisabled(), true);
    assert.equal(await page.evaluate(() => Window.this.selectFolder()), "file:///C:/Games");
  });

  await t.test("@system links open through the host, https only", async () => {
    await page.click("#plain-http");
    await page.click("#external");
    await page.waitForFunction(() => seen.links.length > 0);
    assert.deepEqual(await page.evaluate(() => seen.links), ["https://example.org/terms"]);
    assert.match(page.url(), /\/index\.htm$/);
  });

  await t.test("closing the page ends the host's loop", async () => {
    await page.click("#close");
    assert.equal(await within(w.host.exited, "the host to exit"), 0);
  });
});

test("a quit message ends the loop with its exit code", async (t) => {
  const w = await openWindow();
  t.after(w.close);
  await w.page.evaluate(() => Window.this.nativeInterface.quit(7));
  assert.equal(await within(w.host.exited, "the host to exit"), 7);
});

test("closing the browser tab closes the window", async (t) => {
  const w = await openWindow();
  t.after(w.close);
  await w.page.close();
  assert.equal(await within(w.host.exited, "the host to exit"), 0);
});
