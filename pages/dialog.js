import { $, on } from "@sciter";

const params = Window.this.parameters;
if (params) {
  $("#title").textContent = params.title ?? "";
  $("#tipContent").textContent = params.message ?? "";
  const buttons = params.buttons ?? [];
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
on("click", "#confirm", () => Window.this.close(true));
on("click", "#cancel", () => Window.this.close(false));
globalThis.closeReconnectDlg = () => Window.this.close(true);
