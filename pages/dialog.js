import { $, on } from "@sciter";

// Without parameters the box keeps its own texts: the question before leaving an unfinished install.
const params = Window.this.parameters;
if (params) {
  $("#title").textContent = params.title ?? "";
  $("#tipContent").textContent = params.message ?? "";
  const buttons = Array.isArray(params.buttons) ? params.buttons : [];
  if (buttons.length >= 2) {
    $("#cancel").textContent = buttons[0];
    $("#confirm").textContent = buttons[1];
  } else if (buttons.length === 1) {
    $("#confirm").textContent = buttons[0];
    $("#cancel").hidden = true;
  } else {
    $("#confirm").hidden = true;
    $("#cancel").hidden = true;
  }
}
// A single button sits where the pair's middle would be.
if ($("#cancel").hidden && !$("#confirm").hidden) $("#confirm").style.left = "121px";

on("click", "#confirm", () => Window.this.close(true));
on("click", "#cancel", () => Window.this.close(false));
globalThis.closeReconnectDlg = () => Window.this.close(true);
on("ready", () => {
  const first = [$("#confirm"), $("#cancel")].find((button) => !button.hidden);
  first?.focus();
});
