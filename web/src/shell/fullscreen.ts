import { useEffect } from "react";
import { useAppStore } from "../stores/app";

/** Keeps full screen in step with presenting; leaving full screen ends presenting. */
export function usePresentingFullScreen(presenting: boolean): void {
  useEffect(() => {
    if (!presenting) return;
    const root = document.documentElement;
    if (typeof root.requestFullscreen === "function" && !document.fullscreenElement) {
      root.requestFullscreen().catch(() => {});
    }
    const onChange = () => {
      if (!document.fullscreenElement) useAppStore.getState().setPresenting(false);
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => {
      document.removeEventListener("fullscreenchange", onChange);
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    };
  }, [presenting]);
}
