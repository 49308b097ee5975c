import { useEffect } from "react";
import { windowClock } from "../base/clock";
import { useAppStore } from "../stores/app";
import { bindToastDismissal } from "./dismissal";

export function ToastHost() {
  const toasts = useAppStore((s) => s.toasts);
  const dismiss = useAppStore((s) => s.dismissToast);

  useEffect(() => bindToastDismissal(useAppStore, windowClock), []);

  return (
    <div className="toast-host" role="status" aria-live="polite">
      {toasts.map((toast) => (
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
