// The host asks before closing: it dispatches a cancellable event on the
// window and closes only when no handler cancelled it. Once the page has
// decided to close, it ends the window with window.close().

export const CLOSE_REQUEST_EVENT = "vellora:close-request";

export interface CloseRequest {
  preventDefault(): void;
}

export interface HostWindow {
  onCloseRequested(handler: (request: CloseRequest) => void): () => void;
  destroy(): void;
}

export const desktopHostWindow: HostWindow = {
  onCloseRequested(handler) {
    const listener = (event: Event) => handler(event);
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
export function interceptWindowClose(flush: () => Promise<boolean>, target: CloseTarget): () => void {
  if (target.isDesktop) {
    const host = target.hostWindow ?? desktopHostWindow;
    let closing = false;
    return host.onCloseRequested((request) => {
      if (closing) return;
      request.preventDefault();
      void flush().then((ok) => {
        if (ok && !closing) {
          closing = true;
          host.destroy();
        }
      });
    });
  }
  const page = target.page ?? window;
  const onBeforeUnload = (event: Event) => {
    void flush();
    event.preventDefault();
    (event as BeforeUnloadEvent).returnValue = "";
  };
  page.addEventListener("beforeunload", onBeforeUnload);
  return () => page.removeEventListener("beforeunload", onBeforeUnload);
}
