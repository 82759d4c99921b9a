// The UI engine's test host (TL_UI_TESTHOST), started headless: the address it prints, and its end.
import { startWithAddress, stopStarted } from "./headless.mjs";

const hostProgram = process.env.TL_UI_TESTHOST;
if (!hostProgram) throw new Error("TL_UI_TESTHOST must name the test host program");

// Starts the host; `address` resolves with the address it prints, `exited` with its exit code.
export function startHost() {
  const env = { ...process.env, TESSALUNE_UI_HEADLESS: "1", TESSALUNE_UI_CLOSE_GRACE_MS: "1500" };
  return startWithAddress(hostProgram, [], { env }, "host");
}

export async function stopHost(host) {
  await stopStarted(host, "the host");
}
