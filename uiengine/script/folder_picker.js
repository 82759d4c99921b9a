// The engine's folder picker, opened as a modal by Window.this.selectFolder(). It starts at the list of drives;
// clicking a folder opens it; "确定" answers with the open folder's "file://" URL, "取消" with nothing.
import "/__tl/sciter.js";

const $ = (id) => document.getElementById(id);
let current = null; // the listing on show; its folder is "" for the list of drives

async function ask(request) {
  const response = await fetch("/__tl/folders", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(request),
    credentials: "same-origin",
    cache: "no-store",
  });
  if (!response.ok) throw new Error(`the window refused the request (${response.status})`);
  const reply = await response.json();
  if (reply.error) throw new Error(reply.error);
  return reply;
}

function showError(error) {
  $("tl-error").textContent = error ? String(error.message ?? error) : "";
}

function render(listing) {
  current = listing;
  const atDrives = listing.folder === "";
  $("tl-folder-path").textContent = atDrives ? "计算机" : listing.folder;
  $("tl-up").disabled = atDrives;
  $("tl-new").disabled = atDrives;
  $("tl-ok").disabled = atDrives;
  if (atDrives) $("tl-new-form").hidden = true;
  const list = $("tl-folders");
  list.replaceChildren(
    ...listing.folders.map(({ name, path }) => {
      const item = document.createElement("li");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "tl-entry";
      button.textContent = name;
      button.dataset.path = path;
      item.append(button);
      return item;
    }),
  );
}

async function open(folder) {
  try {
    render(folder ? await ask({ op: "list", folder }) : await ask({ op: "roots" }));
    showError(null);
  } catch (error) {
    showError(error);
  }
}

$("tl-folders").addEventListener("click", (event) => {
  const entry = event.target instanceof Element ? event.target.closest(".tl-entry") : null;
  if (entry) open(entry.dataset.path);
});
$("tl-up").addEventListener("click", () => {
  if (current && current.folder !== "") open(current.parent);
});
$("tl-new").addEventListener("click", () => {
  $("tl-new-form").hidden = false;
  $("tl-new-name").value = "";
  $("tl-new-name").focus();
});
$("tl-new-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  if (!current || current.folder === "") return;
  try {
    const { created } = await ask({ op: "create", folder: current.folder, name: $("tl-new-name").value });
    $("tl-new-form").hidden = true;
    await open(created);
  } catch (error) {
    showError(error);
  }
});
$("tl-ok").addEventListener("click", () => {
  if (current && current.url) Window.this.close(current.url);
});
$("tl-cancel").addEventListener("click", () => Window.this.close(""));
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") Window.this.close("");
});

open("");
