// The host asks before closing: it dispatches a cancellable event on the
// window and closes only when no handler cancelled it. Once the page has
// decided to close, it ends the window with window.close().

export const CLOSE_REQUEST_EVENT = "vellora:close-request";

/** What the host says of the input it had handed the page when it asked to close. */
export interface HandedInput {
  /** The pointer's releases and the key presses since the page's load; absent when the host does not say. */
  inputEvents?: number;
}

export interface CloseRequest extends HandedInput {
  preventDefault(): void;
}

export interface HostWindow {
  onCloseRequested(handler: (request: CloseRequest) => void): () => void;
  destroy(): void;
}

export const desktopHostWindow: HostWindow = {
  onCloseRequested(handler) {
    const listener = (event: Event) => {
      const said: unknown = (event as CustomEvent<HandedInput | null>).detail?.inputEvents;
      handler({
        preventDefault: () => event.preventDefault(),
        ...(typeof said === "number" ? { inputEvents: said } : {}),
      });
    };
    window.addEventListener(CLOSE_REQUEST_EVENT, listener);
    return () => window.removeEventListener(CLOSE_REQUEST_EVENT, listener);
  },
  destroy() {
    window.close();
  },
};

export interface CloseTarget {
  isDesktop: boolean;
  hostWindow?: HostWindow;
  /** The page's event target for before-unload; the window in the application. */
  page?: Pick<Window, "addEventListener" | "removeEventListener">;
}

/** Installs the close handling; returns a function that removes it. */
export function interceptWindowClose(flush: (handed: HandedInput) => Promise<boolean>, target: CloseTarget): () => void {
  if (target.isDesktop) {
    const host = target.hostWindow ?? desktopHostWindow;
    let closing = false;
    return host.onCloseRequested((request) => {
      if (closing) return;
      request.preventDefault();
      void flush({ inputEvents: request.inputEvents }).then((ok) => {
        if (ok && !closing) {
          closing = true;
          host.destroy();
        }
      });
    });
  }
  const page = target.page ?? window;
  const onBeforeUnload = (event: Event) => {
    void flush({});
    event.preventDefault();
    (event as BeforeUnloadEvent).returnValue = "";
  };
  page.addEventListener("beforeunload", onBeforeUnload);
  return () => page.removeEventListener("beforeunload", onBeforeUnload);
}
