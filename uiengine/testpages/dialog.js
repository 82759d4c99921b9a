import { $, on } from "@sciter";

const params = Window.this.parameters ?? {};
$("#message").textContent = params.message ?? "";
on("click", "#confirm", () => Window.this.close(params.answer ?? true));
on("click", "#cancel", () => Window.this.close(false));
