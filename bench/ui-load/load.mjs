// The window's loopback host under 1,000 hostile connections at once: slow-header senders, oversized bodies and
// event-stream readers that never end. Meanwhile the window's own client (holding the session) loads its page
// every 250 ms. Prints the own page's load times and the host's resident memory before, during and after.
// The hostile clients run on a thread of their own, so that their work does not delay the own page's client.
// Usage: node load.mjs HOST-PROGRAM [CONNECTIONS] [SECONDS]
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import net from "node:net";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";

if (!isMainThread) runHostileClients(workerData);
else await main();

function runHostileClients({ hostname, port, origin, connections }) {
  const sockets = new Set();
  // Kinds of hostile clients, in turn.
  const hostileKinds = [
    (socket) => {
      // Slow headers: one header byte a second, never finishing the request.
      socket.write(`GET /index.htm HTTP/1.1\r\nHost: ${hostname}:${port}\r\n`);
      const timer = setInterval(() => socket.write("X"), 1000);
      socket.on("close", () => clearInterval(timer));
    },
    (socket) => {
      // An oversized body, sent as fast as the host takes it.
      socket.write(
        `POST /__tl/call HTTP/1.1\r\nHost: ${hostname}:${port}\r\nOrigin: ${origin}\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${1 << 30}\r\n\r\n`,
      );
      const block = Buffer.alloc(64 * 1024, 0x41);
      const pump = () => {
        while (socket.writable && socket.write(block)) {}
      };
      socket.on("drain", pump);
      pump();
    },
    (socket) => {
      // An event-stream reader without the session that reads nothing and never goes away.
      socket.write(`GET /__tl/events HTTP/1.1\r\nHost: ${hostname}:${port}\r\nOrigin: ${origin}\r\nAccept: text/event-stream\r\n\r\n`);
      socket.pause();
    },
    (socket) => {
      // An event-stream reader with a stolen-looking cookie guess, reading slowly.
      socket.write(
        `GET /__tl/events HTTP/1.1\r\nHost: ${hostname}:${port}\r\nOrigin: ${origin}\r\n` +
          `Cookie: tl_session_${port}=${"0".repeat(32)}\r\nAccept: text/event-stream\r\n\r\n`,
      );
      socket.pause();
    },
  ];
  let refusedOrClosed = 0;
  let stopping = false;
  function openHostile(i) {
    const socket = net.connect({ host: hostname, port: Number(port) });
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => {
      sockets.delete(socket);
      if (!stopping) ++refusedOrClosed;
    });
    socket.on("connect", () => hostileKinds[i % hostileKinds.length](socket));
  }
  // Keep the hostile count up: a host that drops a client just meets another.
  const topUp = () => {
    for (let i = sockets.size; i < connections; ++i) openHostile(i);
  };
  topUp();
  const timer = setInterval(() => {
    topUp();
    parentPort.postMessage({ open: sockets.size, refusedOrClosed });
  }, 250);
  parentPort.on("message", () => {
    stopping = true;
    clearInterval(timer);
    const open = sockets.size;
    for (const socket of sockets) socket.destroy();
    parentPort.postMessage({ open, refusedOrClosed, ended: true });
    parentPort.close();
  });
}

async function main() {
const [hostProgram, connectionsArg = "1000", secondsArg = "20"] = process.argv.slice(2);
const connections = Number(connectionsArg);
const seconds = Number(secondsArg);

const host = spawn(hostProgram, [], {
  env: { ...process.env, TESSALUNE_UI_HEADLESS: "1", TESSALUNE_UI_CONNECT_LIMIT_MS: "600000", TESSALUNE_UI_CLOSE_GRACE_MS: "600000" },
  stdio: ["ignore", "pipe", "inherit"],
});
const redirect = await new Promise((resolve, reject) => {
  let buffered = "";
  host.stdout.on("data", (chunk) => {
    buffered += chunk;
    const match = buffered.match(/tessalune-ui: (file:\S+)/);
    if (match) resolve(fileURLToPath(match[1]));
  });
  host.on("exit", (code) => reject(new Error(`host ended with ${code}`)));
});
let hostEnded = null;
host.on("exit", (code, signal) => (hostEnded = signal ?? code));
const html = readFileSync(redirect, "utf8");
const action = html.match(/action="([^"]+)"/)[1];
const key = html.match(/name="key" value="([^"]+)"/)[1];
const origin = new URL(action).origin;
const { hostname, port } = new URL(action);

const session = await fetch(action, {
  method: "POST",
  headers: { Origin: origin, "Content-Type": "application/x-www-form-urlencoded" },
  body: "key=" + encodeURIComponent(key),
  redirect: "manual",
});
const cookie = session.headers.get("set-cookie").split(";")[0];

function rssKiB() {
  if (hostEnded !== null) throw new Error(`the host ended (${hostEnded})`);
  const status = readFileSync(`/proc/${host.pid}/status`, "utf8");
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]);
}

// The host's open descriptors: its connections, as the host holds them (a paused client may not have noticed yet
// that the host closed its end).
const hostDescriptors = () => readdirSync(`/proc/${host.pid}/fd`).length;

async function ownPageMs() {
  const started = performance.now();
  const response = await fetch(`${origin}/index.htm`, {
    headers: { Cookie: cookie },
    cache: "no-store",
    signal: AbortSignal.timeout(10_000),
  });
  await response.arrayBuffer();
  if (response.status !== 200) throw new Error(`own page answered ${response.status}`);
  return performance.now() - started;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const before = { rss: rssKiB(), ms: await ownPageMs(), fds: hostDescriptors() };
const hostile = new Worker(new URL(import.meta.url), { workerData: { hostname, port, origin, connections } });
const hostileEnded = new Promise((resolve) => hostile.on("message", (state) => state.ended && resolve(state)));
await sleep(250);

const times = [];
let peakRss = 0;
let peakFds = 0;
let failures = 0;
const end = performance.now() + seconds * 1000;
while (performance.now() < end) {
  try {
    times.push(await ownPageMs());
  } catch (error) {
    ++failures;
    times.push(Infinity);
  }
  peakRss = Math.max(peakRss, rssKiB());
  peakFds = Math.max(peakFds, hostDescriptors());
  await sleep(250);
}
hostile.postMessage("stop");
const { open: openAtEnd, refusedOrClosed } = await hostileEnded;
await sleep(2000);
const after = { rss: rssKiB(), ms: await ownPageMs() };
host.kill();

const first = times[0];
times.sort((a, b) => a - b);
const pct = (p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))].toFixed(1);
console.log(`hostile connections kept open: ${connections} (open at the end as the clients see it: ${openAtEnd}; seen closed by the host: ${refusedOrClosed})`);
console.log(`host descriptors: before ${before.fds}, peak under load ${peakFds}`);
console.log(`own page loads under load: ${times.length}, failed ${failures}; ms p50 ${pct(50)}, p95 ${pct(95)}, max ${pct(100)} (goal: max < 1000)`);
console.log(`first own page load under load: ${first.toFixed(1)} ms; slowest three: ${times.slice(-3).map((t) => t.toFixed(1)).join(", ")} ms`);
console.log(`own page before: ${before.ms.toFixed(1)} ms, after: ${after.ms.toFixed(1)} ms`);
console.log(`host RSS KiB: before ${before.rss}, peak under load ${peakRss}, after ${after.rss}`);
}
