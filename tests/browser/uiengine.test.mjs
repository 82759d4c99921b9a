// The UI engine in a real browser: the test host's window, opened by headless Chromium through the
// address the host prints, as a user's browser would open it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startHost, stopHost } from "./testhost.mjs";
import { launchHeadless, within } from "./headless.mjs";

// page.evaluate has no time-out of its own.
function evaluate(page, what, fn, arg) {
  return within(page.evaluate(fn, arg), what);
}

// Opens a modal from the page; the answer is awaited later, after the dialog has been used.
function openModal(page, options) {
  const answer = evaluate(page, "the modal to resolve", (o) => Window.this.modal(o), options);
  answer.catch(() => {}); // a step before the await may fail first; the await still sees the rejection
  return answer;
}

// A modal a failed step left open would cover the page (and keep it inert) for the subtests after it.
async function removeModals(page) {
  await evaluate(page, "leftover modals to go", () => {
    for (const frame of Array.from(document.querySelectorAll(".tl-modal iframe")).reverse()) {
      if (frame.__tlModal) frame.__tlModal.close(undefined);
      else frame.closest(".tl-modal").remove();
    }
  });
}

// The id (or tag) of the top page's focused element when it belongs to the page under the modals (not to
// the front modal), else null.
function focusUnderModal(page) {
  return evaluate(page, "the focused element", () => {
    const overlays = document.querySelectorAll("body > .tl-modal");
    const front = overlays[overlays.length - 1];
    const active = document.activeElement;
    if (!active || active === document.body || (front && front.contains(active))) return null;
    return active.id || active.tagName;
  });
}

async function openWindow() {
  const host = startHost();
  let browser;
  const close = async () => {
    if (browser) await browser.close();
    await stopHost(host);
  };
  try {
    browser = await launchHeadless();
    const { page, context } = browser;
    await within(page.goto(await within(host.address, "the host to print its address")), "the redirect file to load");
    await within(page.waitForURL(/127\.0\.0\.1:\d+\/index\.htm$/), "the window's first page");
    await within(page.waitForFunction(() => globalThis.ready === true), "the first page's script to run");
    return { page, context, host, close };
  } catch (error) {
    await close();
    throw error;
  }
}

test("a window in the browser talks to native code both ways", async (t) => {
  const w = await openWindow();
  t.after(w.close);
  const { page } = w;
  const waitFor = (what, predicate) => within(page.waitForFunction(predicate), what);

  await t.test("native calls return their results, converted", async () => {
    const results = await evaluate(page, "native calls", async () => {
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
    const caught = await evaluate(page, "a failing native call", async () => {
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
    await waitFor("the three early page calls", () => seen.early.length === 3);
    const early = await evaluate(page, "the early calls' arguments", () => seen.early);
    assert.deepEqual(early, [[1, true, 2.5, "text ✓", "symbol:sym"], [2], [3]]);
  });

  await t.test("messages posted by a worker thread call page functions in order", async () => {
    await evaluate(page, "the worker to start", () => Window.this.nativeInterface.startWorker(200));
    await waitFor("the worker's last report", () => seen.ticksDone);
    const ticks = await evaluate(page, "the worker's reports", () => seen.ticks);
    assert.deepEqual(ticks, Array.from({ length: 200 }, (_, i) => i));
  });

  await t.test("a throwing page function reports an error value; a missing one has no effect", async () => {
    await evaluate(page, "callThrowingPage", () => Window.this.nativeInterface.callThrowingPage());
    await waitFor("both page-call results", () => seen.report !== null && seen.missing !== null);
    assert.equal(await evaluate(page, "the reported result", () => seen.report), "error:page boom");
    assert.equal(await evaluate(page, "the missing function's result", () => seen.missing), true);
  });

  await t.test("a modal dialog resolves with the value it closes with", async (t) => {
    t.after(() => removeModals(page));
    const answer = openModal(page, { url: "dialog.htm", parameters: { message: "Retry?", answer: "retry" } });
    const dialog = page.frameLocator("iframe");
    await dialog.locator("#message", { hasText: "Retry?" }).waitFor();
    await dialog.locator("#confirm").click();
    assert.equal(await answer, "retry");
    assert.equal(await page.locator("iframe").count(), 0);

    const refused = openModal(page, { url: "dialog.htm" });
    await page.frameLocator("iframe").locator("#cancel").click();
    assert.equal(await refused, false);
  });

  await t.test("a modal takes no click before its page's script has run", async (t) => {
    // Holding the dialog's script back keeps its buttons without handlers for a while: a click that
    // reached one then would do nothing and leave the modal open for good.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/dialog.js", async (route) => {
      await held;
      await route.continue();
    });
    t.after(async () => {
      release();
      await page.unroute("**/dialog.js");
      await removeModals(page);
    });
    const refused = openModal(page, { url: "dialog.htm" });
    const cancel = page.frameLocator("iframe").locator("#cancel");
    await cancel.waitFor({ state: "attached" });
    const click = cancel.click();
    // Give the click every chance to land early, before the script may arrive.
    await new Promise((resolve) => setTimeout(resolve, 500));
    release();
    await click;
    assert.equal(await refused, false);
  });

  await t.test("the page under a modal takes no keys, nested modals too", async (t) => {
    // The dialog's script is held back first, so that the modal is open but its page not yet shown.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/dialog.js", async (route) => {
      await held;
      await route.continue();
    });
    t.after(async () => {
      release();
      await page.unroute("**/dialog.js");
      await removeModals(page);
    });
    const pressed = () => evaluate(page, "the under button's presses", () => seen.underPressed);
    const pressedBefore = await pressed();
    const pressTabs = async (what) => {
      for (let i = 0; i < 6; ++i) {
        await page.keyboard.press("Tab");
        assert.equal(await focusUnderModal(page), null, `Tab ${i + 1} ${what} reached the page under the modal`);
      }
    };

    await page.focus("#under");
    const outerAnswer = openModal(page, { url: "dialog.htm", parameters: { message: "outer" } });
    await page.locator(".tl-modal iframe").waitFor({ state: "attached" });
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    release();
    await page.frameLocator("iframe").locator("#message", { hasText: "outer" }).waitFor();
    await pressTabs("with a modal open");

    const outerFrame = page.frames().find((f) => f !== page.mainFrame() && f.url().endsWith("/dialog.htm"));
    assert.ok(outerFrame, "the dialog's frame");
    await evaluate(outerFrame, "the nested modal to open", () => {
      globalThis.innerAnswer = Window.this.modal({ url: "dialog.htm", parameters: { message: "inner", answer: "inner-yes" } });
    });
    const inner = page.frameLocator(".tl-modal >> nth=1 >> iframe");
    await inner.locator("#message", { hasText: "inner" }).waitFor();
    await pressTabs("with a nested modal open");
    assert.equal(await evaluate(page, "the outer modal's inertness", () => document.querySelector(".tl-modal").inert), true);
    await inner.locator("#confirm").click();
    assert.equal(await within(outerFrame.evaluate(() => globalThis.innerAnswer), "the nested modal to resolve"), "inner-yes");

    // The outer dialog is usable again; the page under it still is not.
    assert.equal(await evaluate(page, "the page's inertness", () => document.querySelector("#under").inert), true);
    await pressTabs("after the nested modal closed");
    await page.frameLocator("iframe").locator("#cancel").click();
    assert.equal(await outerAnswer, false);
    assert.equal(await pressed(), pressedBefore, "a key reached the button under the modal");

    // Closed: the page takes keys again.
    await page.focus("#under");
    await page.keyboard.press("Enter");
    await within(page.waitForFunction((n) => seen.underPressed === n, pressedBefore + 1), "the under button to be pressed");
  });

  await t.test("page dialect: window attributes, includes, state.disabled, folder chooser", async () => {
    assert.equal(await page.title(), "Test window");
    assert.equal(await page.locator("#included").textContent(), "included part");
    assert.equal(await page.locator("#disable-me").isDisabled(), true);
    assert.equal(await evaluate(page, "the folder chooser", () => Window.this.selectFolder()), "file:///C:/Games");
  });

  await t.test("@system links open through the host, https only", async () => {
    await page.click("#plain-http");
    await page.click("#external");
    await waitFor("a link to reach the host", () => seen.links.length > 0);
    assert.deepEqual(await evaluate(page, "the opened links", () => seen.links), ["https://example.org/terms"]);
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
  await evaluate(w.page, "the quit call", () => Window.this.nativeInterface.quit(7));
  assert.equal(await within(w.host.exited, "the host to exit"), 7);
});

test("closing the browser tab closes the window", async (t) => {
  const w = await openWindow();
  t.after(w.close);
  // The host counts a page as gone only once it had connected: the early calls prove it has.
  await within(w.page.waitForFunction(() => seen.early.length === 3), "the page's event stream");
  await within(w.page.close(), "the tab to close");
  assert.equal(await within(w.host.exited, "the host to exit"), 0);
});
