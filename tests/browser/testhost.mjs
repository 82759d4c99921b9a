// The UI engine's test host (TL_UI_TESTHOST), started headless: the address it prints, and its end.
import { spawn } from "node:child_process";
import { within } from "./headless.mjs";

const hostProgram = process.env.TL_UI_TESTHOST;
if (!hostProgram) throw new Error("TL_UI_TESTHOST must name the test host program");

// Starts the host and waits for the address it prints; resolves the host's exit code via `exited`.
export function startHost() {
  const child = spawn(hostProgram, [], {
    env: { ...process.env, TESSALUNE_UI_HEADLESS: "1", TESSALUNE_UI_CLOSE_GRACE_MS: "1500" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  const address = new Promise((resolve, reject) => {
    let buffered = "";
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      const match = buffered.match(/tessalune-ui: (file:\S+)/);
      if (match) resolve(match[1]);
    });
    child.on("error", reject);
    exited.then((code) => reject(new Error(`host exited early with ${code}`)));
  });
  address.catch(() => {}); // reported where it is awaited
  return { child, address, exited };
}

export async function stopHost(host) {
  if (host.child.exitCode !== null || host.child.signalCode !== null) return;
  host.child.kill();
  await within(host.exited, "the host to stop").catch(() => host.child.kill("SIGKILL"));
}
