import { useEffect, useLayoutEffect, useRef } from "react";
import { windowClock } from "../base/clock";
import { useAppStore } from "../stores/app";
import { bindToastDismissal } from "./dismissal";
import { placeToastStack, type Box } from "./placement";

/** What a toast must never cover while a dialog is open: its controls… */
const CONTROLS = "button, input, select, textarea, summary, a[href], [role=button], [tabindex]:not([tabindex='-1'])";
/** …and the text a teacher reads in it: headings, labels, hints, paragraphs. */
const TEXTS = "h1, h2, h3, h4, legend, label, p, li, .hint";

/** `r` cut to what shows of it inside `d` and the window, or nothing. */
function clipped(r: DOMRect, d: DOMRect): Box | null {
  const left = Math.max(r.left, d.left, 0);
  const top = Math.max(r.top, d.top, 0);
  const right = Math.min(r.right, d.right, window.innerWidth);
  const bottom = Math.min(r.bottom, d.bottom, window.innerHeight);
  return right > left && bottom > top ? { left, top, width: right - left, height: bottom - top } : null;
}

/**
 * The open dialogs' controls and text lines as far as they show: a control
 * scrolled out of its dialog is no obstacle, and a text is its lines, not the
 * whole width of its box, so the stack may sit beside a short heading.
 */
function obstacles(): Box[] {
  const boxes: Box[] = [];
  const add = (r: DOMRect, d: DOMRect) => {
    const b = clipped(r, d);
    if (b) boxes.push(b);
  };
  for (const dialog of document.querySelectorAll("[role=dialog]")) {
    const d = dialog.getBoundingClientRect();
    for (const el of dialog.querySelectorAll(CONTROLS)) add(el.getBoundingClientRect(), d);
    const range = document.createRange();
    for (const el of dialog.querySelectorAll(TEXTS)) {
      range.selectNodeContents(el);
      for (const line of range.getClientRects()) add(line, d);
    }
  }
  return boxes;
}

/** Moves the stack clear of an open dialog's controls and text, or back to its usual place when there are none. */
function place(host: HTMLElement): void {
  const avoid = host.childElementCount === 0 ? [] : obstacles();
  if (avoid.length === 0) {
    host.classList.remove("toast-host-placed");
    host.style.left = "";
    host.style.top = "";
    return;
  }
  host.classList.add("toast-host-placed");
  const { width, height } = host.getBoundingClientRect();
  const at = placeToastStack({ width: window.innerWidth, height: window.innerHeight }, { width, height }, avoid);
  host.style.left = `${at.left}px`;
  host.style.top = `${at.top}px`;
}

export function ToastHost() {
  const toasts = useAppStore((s) => s.toasts);
  const modal = useAppStore((s) => s.modal);
  const dismiss = useAppStore((s) => s.dismissToast);
  const hostRef = useRef<HTMLDivElement>(null);

  useEffect(() => bindToastDismissal(useAppStore, windowClock), []);

  // Placed again whenever the toasts or the dialog change, the window is
  // resized, or a dialog scrolls its controls or text under the stack.
  useLayoutEffect(() => {
    const host = hostRef.current;
    if (host) place(host);
  }, [toasts, modal]);
  // Only while a toast shows: the board changes the page all the time, and
  // measuring every dialog's text for an empty stack would cost each change.
  const showing = toasts.length > 0;
  useEffect(() => {
    const host = hostRef.current;
    if (!host || !showing) return;
    let frame = 0;
    const later = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => place(host));
    };
    window.addEventListener("resize", later);
    document.addEventListener("scroll", later, true);
    const observer = new MutationObserver(later);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", later);
      document.removeEventListener("scroll", later, true);
      observer.disconnect();
    };
  }, [showing]);

  return (
    <div ref={hostRef} className="toast-host" role="status" aria-live="polite">
      {/* Newest first. */}
      {[...toasts].reverse().map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.kind}`}>
          <span className="toast-text">{toast.text}</span>
          <button type="button" className="toast-close" aria-label="Đóng thông báo" onClick={() => dismiss(toast.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
