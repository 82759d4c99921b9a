import { $, on } from "@sciter";

// Everything the tests look at is collected here.
globalThis.seen = { early: [], ticks: [], ticksDone: false, report: null, missing: null, links: [], underPressed: 0 };

globalThis.early = (...args) => {
  seen.early.push(args.map((a) => (typeof a === "symbol" ? `symbol:${Symbol.keyFor(a)}` : a)));
};
globalThis.onTick = (i) => seen.ticks.push(i);
globalThis.onTicksDone = () => (seen.ticksDone = true);
globalThis.willThrow = () => {
  throw new Error("page boom");
};
globalThis.report = (text) => (seen.report = text);
globalThis.reportMissing = (wasUndefined) => (seen.missing = wasUndefined);
globalThis.linkOpened = (url) => seen.links.push(url);

on("click", "#close", () => Window.this.close());
on("click", "#under", () => seen.underPressed++);
globalThis.ready = true;
$("#disable-me").state.disabled = true;
