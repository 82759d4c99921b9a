import { on } from "@sciter";

// Closing the reconnecting window gives up the connection for good.
on("click", "#connectClose", () => {
  Window.this.close(true);
  Window.this.parent?.nativeInterface?.cancelConnect();
});
globalThis.closeReconnectDlg = () => Window.this.close(true);
