// The "@sciter" module of the window's pages, served by the engine as /__tl/sciter.js.
//
// Pages import { $, $$, on } from "@sciter" and reach their window as Window.this. Everything that crosses
// to native code is asynchronous here, so page code awaits it:
//   const ok = await Window.this.nativeInterface.startInstall(path);   // rejects with the native error
//   const answer = await Window.this.modal({ url: "dialog.htm", parameters: { ... } });
// Functions native code calls must be globals: globalThis.updateDownloadProgress = (percent, speed) => ...

const inModal = (() => {
  try {
    return Boolean(window.frameElement && window.frameElement.__tlModal);
  } catch {
    return false;
  }
})();

// ---- values crossing to native code

function toWire(value) {
  if (value === undefined) return { $: "undefined" };
  if (value === null) return null;
  switch (typeof value) {
    case "boolean":
    case "string":
      return value;
    case "number":
      return Number.isFinite(value) ? value : { $: "number", text: String(value) };
    case "bigint":
      return Number(value);
    case "symbol":
      return { $: "symbol", name: Symbol.keyFor(value) ?? value.description ?? "" };
  }
  if (value instanceof Error) return { $: "error", message: String(value.message) };
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function fromWire(value) {
  if (value === null || typeof value !== "object") return value;
  switch (value.$) {
    case "undefined":
      return undefined;
    case "symbol":
      return Symbol.for(value.name);
    case "number":
      return Number(value.text);
    case "error":
      return new Error(value.message);
  }
  return value;
}

function errorWire(error) {
  return { $: "error", message: error instanceof Error ? String(error.message) : String(error) };
}

// ---- requests to the engine

async function post(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body ?? {}),
    credentials: "same-origin",
    cache: "no-store",
  });
  if (!response.ok) throw new Error(response.status === 503 ? "the window is closed" : `request refused (${response.status})`);
  return response.json();
}

// Native code runs one call at a time in the order the page made them; the chain keeps that order.
let chain = Promise.resolve();
function ordered(path, body) {
  const result = chain.then(() => post(path, body));
  chain = result.catch(() => {});
  return result;
}

function unwrap(reply) {
  const value = fromWire(reply.value);
  if (value instanceof Error) throw value;
  return value;
}

// ---- the page's window

async function openModal(target, opener) {
  const options = typeof target === "string" ? { url: target } : target ?? {};
  if (!options.url) throw new TypeError("modal needs a url");
  const url = new URL(options.url, location.href);
  if (url.origin !== location.origin) throw new Error("a modal page must come from the window's own pages");
  const host = window.top.document;
  const focusedBefore = host.activeElement;
  return new Promise((resolve) => {
    const overlay = host.createElement("div");
    overlay.className = "tl-modal";
    Object.assign(overlay.style, { position: "fixed", inset: "0", zIndex: "2147483647", background: "transparent", outline: "none" });
    overlay.tabIndex = -1;
    const frame = host.createElement("iframe");
    // The dialog's controls get their handlers from its scripts; until its page has loaded (its scripts have
    // run) the frame stays hidden and inert, so no click can land on a button that would do nothing and
    // leave the modal open for good. The overlay already blocks the page beneath.
    Object.assign(frame.style, { border: "0", width: "100%", height: "100%", background: "transparent", visibility: "hidden" });
    frame.inert = true;
    let done = false;
    frame.addEventListener("load", () => {
      if (done || frameStillBlank(frame)) return;
      frame.inert = false;
      frame.style.visibility = "visible";
      frame.focus();
    });
    frame.__tlModal = {
      parameters: options.parameters,
      opener,
      close(value) {
        if (done) return;
        done = true;
        overlay.remove();
        settleInert(host);
        if (focusedBefore?.isConnected && !focusedBefore.closest("[inert]")) focusedBefore.focus();
        resolve(value);
      },
    };
    frame.src = url.href;
    overlay.append(frame);
    host.body.append(overlay);
    settleInert(host);
    // A control that had the focus keeps taking keys until the browser notices it went inert; the overlay
    // takes the focus at once (and hands it to the dialog once that has loaded).
    overlay.focus({ preventScroll: true });
  });
}

// The overlay only stops the mouse; the keyboard (Tab, Enter) could still reach the page under a modal.
// Everything in the top page but the front modal is made inert; the elements we made inert are marked, so
// closing a modal (nested ones too, in any order) gives back exactly what it took, and an element the page
// had made inert itself stays so.
const inertMark = "data-tl-modal-inert";
function settleInert(doc) {
  for (const element of doc.querySelectorAll(`[${inertMark}]`)) {
    element.inert = false;
    element.removeAttribute(inertMark);
  }
  const overlays = doc.querySelectorAll("body > .tl-modal");
  const front = overlays[overlays.length - 1];
  if (!front) return;
  for (const element of doc.body.children) {
    if (element === front || element.inert) continue;
    element.inert = true;
    element.setAttribute(inertMark, "");
  }
}

// The empty document a frame holds before its page arrives.
function frameStillBlank(frame) {
  try {
    return frame.contentWindow?.location.href === "about:blank";
  } catch {
    return false;
  }
}

class PageWindow {
  #nativeInterface;

  constructor(nativeInterface) {
    this.#nativeInterface = nativeInterface;
  }

  get nativeInterface() {
    return this.#nativeInterface;
  }
  get parent() {
    return null;
  }
  get parameters() {
    return undefined;
  }

  modal(target) {
    return openModal(target, this);
  }

  // The folder the user chose as a "file://" URL, or "" when nothing was chosen. A window with a folder
  // source answers by opening the engine's folder picker as a modal.
  async selectFolder() {
    const reply = await ordered("/__tl/select-folder", {});
    if (reply.picker === true) return (await openModal({ url: "/__tl/folder-picker.htm" }, this)) || "";
    return unwrap(reply) ?? "";
  }

  // Closes the window once the current handler has finished (calls it made still reach native code).
  close() {
    setTimeout(() => ordered("/__tl/close", {}).catch(() => {}), 0);
  }
}

class ModalWindow {
  #context;

  constructor(context) {
    this.#context = context;
  }

  get nativeInterface() {
    return undefined;
  }
  get parent() {
    return this.#context.opener;
  }
  get parameters() {
    return this.#context.parameters;
  }

  modal(target) {
    return openModal(target, this);
  }
  selectFolder() {
    return this.#context.opener.selectFolder();
  }
  close(value) {
    this.#context.close(value);
  }
}

async function describeNative() {
  const response = await fetch("/__tl/native", { credentials: "same-origin", cache: "no-store" });
  if (!response.ok) throw new Error(`window refused the page (${response.status})`);
  const { native } = await response.json();
  const object = {};
  for (const { name } of native.methods) {
    object[name] = (...args) => ordered("/__tl/call", { name, args: args.map(toWire) }).then(unwrap);
  }
  for (const name of native.properties) {
    Object.defineProperty(object, name, {
      enumerable: true,
      get: () => ordered("/__tl/get", { name }).then(unwrap),
    });
  }
  return Object.freeze(object);
}

const thisWindow = inModal ? new ModalWindow(window.frameElement.__tlModal) : new PageWindow(await describeNative());
Object.defineProperty(window.Window, "this", { value: thisWindow, configurable: true });

// ---- element helpers of the dialect

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

function listen(target, event, selector, handler) {
  if (typeof selector === "function") {
    handler = selector;
    selector = null;
  }
  if (event === "ready" && target === document) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", (e) => handler.call(document, e));
    else setTimeout(() => handler.call(document, new Event("ready")));
    return;
  }
  target.addEventListener(event, (e) => {
    if (!selector) return handler.call(target, e, target);
    const matched = e.target instanceof Element ? e.target.closest(selector) : null;
    if (matched && (target === document || target.contains(matched))) return handler.call(matched, e, matched);
  });
}

// on(event, [selector], handler): a handler on the document, for elements matching selector when given.
export function on(event, selector, handler) {
  listen(document, event, selector, handler);
}

for (const proto of [Element.prototype, Document.prototype]) {
  Object.defineProperty(proto, "on", {
    configurable: true,
    value(event, selector, handler) {
      listen(this, event, selector, handler);
      return this;
    },
  });
  Object.defineProperty(proto, "$", { configurable: true, value(selector) { return this.querySelector(selector); } });
  Object.defineProperty(proto, "$$", {
    configurable: true,
    value(selector) {
      return Array.from(this.querySelectorAll(selector));
    },
  });
}

// element.state.disabled / checked / focus, as the dialect has them.
Object.defineProperty(Element.prototype, "state", {
  configurable: true,
  get() {
    const element = this;
    return {
      get disabled() {
        return "disabled" in element ? Boolean(element.disabled) : element.hasAttribute("disabled");
      },
      set disabled(value) {
        if ("disabled" in element) element.disabled = Boolean(value);
        else element.toggleAttribute("disabled", Boolean(value));
      },
      get checked() {
        return Boolean(element.checked);
      },
      set checked(value) {
        element.checked = Boolean(value);
      },
      get focus() {
        return document.activeElement === element;
      },
      set focus(value) {
        if (value) element.focus();
        else element.blur();
      },
    };
  },
});

// ---- start-up: window attributes, links, and native-to-page calls once the page is ready

function applyWindowAttributes() {
  const root = document.documentElement;
  const attribute = (name) => root.getAttribute(name);
  const title = attribute("window-title");
  if (title !== null) document.title = title;
  const icon = attribute("window-icon");
  if (icon) {
    const link = document.createElement("link");
    link.rel = "icon";
    link.href = icon;
    document.head.append(link);
  }
  const width = parseInt(attribute("window-width") ?? "", 10);
  const height = parseInt(attribute("window-height") ?? "", 10);
  if (width > 0 && height > 0) {
    try {
      // The page gets exactly its size, whatever frame the browser draws around it.
      window.resizeTo(width + (window.outerWidth - window.innerWidth), height + (window.outerHeight - window.innerHeight));
      // Centred when it first appears; a reload leaves the window where the user put it.
      if (!sessionStorage.getItem("tl-placed")) {
        sessionStorage.setItem("tl-placed", "1");
        const outerWidth = width + (window.outerWidth - window.innerWidth);
        const outerHeight = height + (window.outerHeight - window.innerHeight);
        const left = (screen.availLeft ?? 0) + Math.max(0, Math.round((screen.availWidth - outerWidth) / 2));
        const top = (screen.availTop ?? 0) + Math.max(0, Math.round((screen.availHeight - outerHeight) / 2));
        window.moveTo(left, top);
      }
    } catch {
      // Only app windows may be resized and moved; a tab keeps its size and place.
    }
  }
  post("/__tl/window", {
    title: title ?? "",
    frame: attribute("window-frame") ?? "",
    icon: icon ?? "",
    width: width > 0 ? width : 0,
    height: height > 0 ? height : 0,
    resizable: attribute("window-resizable") ?? "",
  }).catch(() => {});
}

function openSystemLinks(event) {
  const link = event.target instanceof Element ? event.target.closest('a[target="@system"]') : null;
  if (!link) return;
  event.preventDefault();
  const url = new URL(link.getAttribute("href") ?? "", location.href);
  if (url.protocol === "https:") post("/__tl/open", { url: url.href }).catch(() => {});
}

function runPageCall({ id, name, args }) {
  const fn = globalThis[name];
  let reply;
  if (typeof fn !== "function") {
    reply = Promise.resolve({ $: "undefined" });
  } else {
    try {
      reply = Promise.resolve(fn(...(args ?? []).map(fromWire))).then(toWire, errorWire);
    } catch (error) {
      reply = Promise.resolve(errorWire(error));
    }
  }
  reply.then((value) => post("/__tl/result", { id, value })).catch(() => {});
}

// Set while native code says leaving the page would break off work (an installation); the browser then asks
// before the window is closed or reloaded.
let leaveWarning = false;
window.addEventListener("beforeunload", (event) => {
  if (!leaveWarning) return;
  event.preventDefault();
  event.returnValue = "";
});

function pageClosed() {
  leaveWarning = false;
  window.close();
  // A window the browser will not close by script says so instead.
  document.documentElement.setAttribute("tl-closed", "");
}

function start() {
  applyWindowAttributes();
  document.addEventListener("click", openSystemLinks);
  document.addEventListener("click", (event) => {
    const control = event.target instanceof Element ? event.target.closest('[role="window-close"]') : null;
    if (control) Window.this.close();
  });
  // One id per loaded document: a reloaded page gets what native code kept for it, a reconnecting one does not.
  const pageId = crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2);
  const events = new EventSource(`/__tl/events?page=${encodeURIComponent(pageId)}`);
  events.onmessage = (message) => {
    const event = JSON.parse(message.data);
    if (event.kind === "call") runPageCall(event);
    else if (event.kind === "leave-warning") leaveWarning = event.on === true;
    else if (event.kind === "close") {
      events.close();
      pageClosed();
    }
  };
}

if (!inModal) {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else setTimeout(start);
} else {
  document.addEventListener("click", openSystemLinks);
}
