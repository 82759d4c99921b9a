// The window's loopback host under 1,000 hostile connections at once: slow-header senders, oversized bodies and
// event-stream readers that never end. Meanwhile the window's own client (holding the session) loads its page
// every 250 ms. Prints the own page's load times and the host's resident memory before, during and after.
// Usage: node load.mjs HOST-PROGRAM [CONNECTIONS] [SECONDS]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import net from "node:net";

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

// Kinds of hostile clients, in turn.
const sockets = new Set();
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
function openHostile(i) {
  const socket = net.connect({ host: hostname, port: Number(port) });
  sockets.add(socket);
  socket.on("error", () => {});
  socket.on("close", () => {
    sockets.delete(socket);
    ++refusedOrClosed;
  });
  socket.on("connect", () => hostileKinds[i % hostileKinds.length](socket));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const before = { rss: rssKiB(), ms: await ownPageMs() };
for (let i = 0; i < connections; ++i) openHostile(i);

const times = [];
let peakRss = 0;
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
  // Keep the hostile count up: a host that drops a client just meets another.
  for (let i = sockets.size; i < connections; ++i) openHostile(i);
  await sleep(250);
}
const openAtEnd = sockets.size;
for (const socket of sockets) socket.destroy();
await sleep(2000);
const after = { rss: rssKiB(), ms: await ownPageMs() };
host.kill();

times.sort((a, b) => a - b);
const pct = (p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))].toFixed(1);
console.log(`hostile connections kept open: ${connections} (open at the end: ${openAtEnd}; closed by the host or refused on the way: ${refusedOrClosed})`);
console.log(`own page loads under load: ${times.length}, failed ${failures}; ms p50 ${pct(50)}, p95 ${pct(95)}, max ${pct(100)} (goal: max < 1000)`);
console.log(`own page before: ${before.ms.toFixed(1)} ms, after: ${after.ms.toFixed(1)} ms`);
console.log(`host RSS KiB: before ${before.rss}, peak under load ${peakRss}, after ${after.rss}`);
