// Editor declarations for the pages' script dialect; nothing here runs.
declare module "@sciter" {
  export function $(selector: string, root?: ParentNode): HTMLElement | null;
  export function $$(selector: string, root?: ParentNode): HTMLElement[];
  export function on(event: string, selector: string | ((event: Event, element: Element) => unknown),
                     handler?: (event: Event, element: Element) => unknown): void;
}

interface NativeInterface {
  selectDirectory(path: string): Promise<void>;
  startInstall(path: string): Promise<boolean>;
  cancelInstall(): Promise<void>;
  responseReconnect(retry: boolean): Promise<void>;
  reStartInstall(retry: boolean): Promise<void>;
  cancelConnect(): Promise<void>;
  closeInstaller(shortcut: boolean, productName: string): Promise<void>;
  lanuchPlatform(autostart: boolean, shortcut: boolean, productName: string): Promise<void>;
  readonly windowHandle: Promise<number>;
}

interface ModalOptions {
  url: string;
  alignment?: number;
  parameters?: { title?: string; message?: string; buttons?: string[] };
}

interface SciterWindow {
  readonly nativeInterface: NativeInterface | undefined;
  readonly parent: SciterWindow | null;
  readonly parameters: ModalOptions["parameters"];
  modal(options: ModalOptions | string): Promise<unknown>;
  selectFolder(): Promise<string>;
  close(value?: unknown): void;
}

interface Element {
  readonly state: { disabled: boolean; checked: boolean; focus: boolean };
}

declare var Window: { readonly this: SciterWindow };
