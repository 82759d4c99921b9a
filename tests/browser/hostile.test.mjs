// Hostile pages in the same browser as a window: a site of another origin (evil.example, resolved to 127.0.0.1
// by the browser) tries to drive the window's loopback host, and the same name on the host's own port stands in
// for DNS rebinding. Everything is refused, and the window's own page keeps working.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { startHost } from "./testhost.mjs";
import { launchHeadless, patience, within } from "./headless.mjs";

// The attacker's site: one empty page; the attacks run in it.
async function startEvilSite() {
  const server = createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!DOCTYPE html><title>evil</title><p>nothing to see</p>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

test("a page of another origin cannot drive the window", async (t) => {
  const host = startHost();
  const evil = await startEvilSite();
  let browser;
  t.after(async () => {
    if (browser) await browser.close();
    if (host.child.exitCode === null && host.child.signalCode === null) host.child.kill();
    evil.close();
  });

  browser = await launchHeadless({ extraArgs: ["--host-resolver-rules=MAP evil.example 127.0.0.1"] });
  const { context } = browser;
  // The window's own page, with its session cookie in this very browser.
  const own = browser.page;
  await within(own.goto(await within(host.address, "the host's address")), "the redirect file");
  await within(own.waitForURL(/127\.0\.0\.1:\d+\/index\.htm$/), "the window's first page");
  await within(own.waitForFunction(() => globalThis.ready === true), "the first page's script");
  const hostOrigin = new URL(own.url()).origin;
  const port = new URL(own.url()).port;

  const attacker = await within(context.newPage(), "the attacker's tab");
  attacker.setDefaultTimeout(patience);
  await within(attacker.goto(`http://evil.example:${evil.address().port}/`), "the attacker's page");

  // What became of the attack's request to the host: the status the host answered (seen by the browser even
  // where the page may not read it), or the browser's reason for not completing it.
  async function statusOf(page, pathPart, attack, extra = {}) {
    const matches = (request) => request.url().startsWith(hostOrigin) && request.url().includes(pathPart);
    const ended = new Promise((resolve) => {
      const onFinished = async (request) => {
        if (!matches(request)) return;
        stop();
        const response = await request.response();
        resolve({ status: response?.status() ?? 0, headers: (await response?.allHeaders()) ?? {} });
      };
      const onFailed = (request) => {
        if (!matches(request)) return;
        stop();
        resolve({ status: 0, headers: {}, failure: request.failure()?.errorText });
      };
      const stop = () => {
        page.off("requestfinished", onFinished);
        page.off("requestfailed", onFailed);
      };
      page.on("requestfinished", onFinished);
      page.on("requestfailed", onFailed);
    });
    const attempt = page.evaluate(attack, { origin: hostOrigin, ...extra }).catch((error) => `threw: ${error.message}`);
    const [result, outcome] = await within(Promise.all([ended, attempt]), `the request to ${pathPart}`);
    return { ...result, outcome };
  }

  // Refused by the host (403), or not even sent by the browser; never an answer the attacker may use.
  function assertRefused(result, what) {
    assert.ok(result.status === 403 || (result.status === 0 && result.failure), `${what}: ${JSON.stringify(result)}`);
    assert.equal(result.headers["access-control-allow-origin"], undefined, what);
    assert.equal(result.headers["set-cookie"], undefined, what);
  }

  await t.test("the host refuses requests that carry another origin", async () => {
    const evilOrigin = `http://evil.example:${evil.address().port}`;
    for (const [method, path] of [
      ["POST", "/__tl/call"],
      ["GET", "/__tl/events"],
      ["GET", "/__tl/native"],
      ["POST", "/__tl/close"],
      ["GET", "/index.htm"],
    ]) {
      const response = await fetch(hostOrigin + path, {
        method,
        headers: { Origin: evilOrigin, Cookie: `tl_session_${port}=${"0".repeat(32)}` },
        body: method === "POST" ? JSON.stringify({ name: "add", args: [1, 2] }) : undefined,
      });
      assert.equal(response.status, 403, path);
      assert.equal(response.headers.get("access-control-allow-origin"), null, path);
    }
  });

  await t.test("native calls are refused and their answers cannot be read", async () => {
    for (const [path, body] of [
      ["/__tl/call", JSON.stringify({ name: "add", args: [2, 40] })],
      ["/__tl/close", ""],
      ["/__tl/open", JSON.stringify({ url: "https://evil.example/" })],
      ["/__tl/folders", JSON.stringify({ path: "C:\\" })],
    ]) {
      const blind = await statusOf(
        attacker,
        path,
        ({ origin, p, b }) =>
          fetch(origin + p, { method: "POST", mode: "no-cors", credentials: "include", body: b }).then(() => "sent"),
        { p: path, b: body },
      );
      assertRefused(blind, path);
      const read = await attacker.evaluate(
        ([origin, p, b]) =>
          fetch(origin + p, { method: "POST", credentials: "include", body: b, headers: { "Content-Type": "application/json" } })
            .then((r) => r.text())
            .catch((error) => `threw: ${error.name}`),
        [hostOrigin, path, body],
      );
      assert.equal(read, "threw: TypeError", path);
    }
    const native = await statusOf(attacker, "/__tl/native", ({ origin }) =>
      fetch(origin + "/__tl/native", { mode: "no-cors", credentials: "include" }).then(() => "sent"),
    );
    assertRefused(native, "/__tl/native");
  });

  await t.test("the event stream cannot be read", async () => {
    const events = await statusOf(attacker, "/__tl/events", ({ origin }) =>
      new Promise((resolve) => {
        const source = new EventSource(origin + "/__tl/events", { withCredentials: true });
        source.onmessage = () => resolve("message");
        source.onerror = () => {
          source.close();
          resolve("error");
        };
      }),
    );
    assertRefused(events, "/__tl/events");
    assert.equal(events.outcome, "error");
  });

  await t.test("the archive's pages do not load in a frame", async () => {
    const framed = await statusOf(attacker, "/index.htm", ({ origin }) => {
      const frame = document.createElement("iframe");
      frame.src = origin + "/index.htm";
      document.body.append(frame);
      return "framed";
    });
    assert.notEqual(framed.status, 200);
    for (const frame of attacker.frames()) {
      if (frame === attacker.mainFrame()) continue;
      const ran = await frame.evaluate(() => typeof globalThis.Window?.this === "object").catch(() => false);
      assert.equal(ran, false, "the window's script ran inside the attacker's frame");
    }
  });

  await t.test("guessed secrets give no session", async () => {
    for (const key of ["", "0", "a".repeat(32), "0".repeat(64), "../", "%00"]) {
      const guess = await statusOf(
        attacker,
        "/__tl/session",
        ({ origin, k }) =>
          fetch(origin + "/__tl/session", {
            method: "POST",
            mode: "no-cors",
            credentials: "include",
            headers: { "Content-Type": "application/x-www-form-urlencoded" },
            body: "key=" + encodeURIComponent(k),
          }).then(() => "sent"),
        { k: key },
      );
      assertRefused(guess, `key ${key}`);
    }
    // Even with the host's own Origin (a program, not a browser), a wrong key is refused.
    const direct = await fetch(`${hostOrigin}/__tl/session`, {
      method: "POST",
      headers: { Origin: hostOrigin, "Content-Type": "application/x-www-form-urlencoded" },
      body: "key=" + "f".repeat(32),
    });
    assert.equal(direct.status, 403);
    assert.equal(direct.headers.get("set-cookie"), null);
  });

  await t.test("DNS rebinding: the host's own port under another name is refused", async () => {
    const rebound = await within(context.newPage(), "a rebinding tab");
    const first = await within(rebound.goto(`http://evil.example:${port}/index.htm`), "the rebound page");
    assert.equal(first.status(), 421);
    // Now same-origin to the browser: the page may read the answers, and they are refusals.
    const answers = await rebound.evaluate(async () => {
      const out = {};
      for (const path of ["/__tl/native", "/__tl/events", "/index.htm"]) {
        out[path] = (await fetch(path, { credentials: "include" })).status;
      }
      out.call = (
        await fetch("/__tl/call", { method: "POST", body: JSON.stringify({ name: "add", args: [1, 1] }) })
      ).status;
      out.session = (
        await fetch("/__tl/session", {
          method: "POST",
          headers: { "Content-Type": "application/x-www-form-urlencoded" },
          body: "key=guess",
        })
      ).status;
      return out;
    });
    for (const [path, status] of Object.entries(answers)) assert.equal(status, 421, path);
    await rebound.close();
  });

  await t.test("the window's own page still works", async () => {
    assert.equal(host.child.exitCode, null, "the host ended");
    const sum = await within(own.evaluate(() => Window.this.nativeInterface.add(2, 40)), "an own native call");
    assert.equal(sum, 42);
  });
});
