// An update installed while this program runs: the old one goes on until it
// is closed, and a launch from the menu only brings it forward. The core
// knows when the program on disk is newer (or a newer launch said so); the
// page asks when the window comes forward and says it once, with a restart
// that saves first, as closing does.
import { RefreshCw, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useServices } from "../services/ServicesContext";
import type { Services } from "../services/types";
import { runAsync } from "../stores/report";
import { flushBeforeClose } from "./startup";
import { desktopHostWindow, type HostWindow } from "./windowClose";

/** What the window sends when a launch handed over to it. */
export const INSTALLED_CHECK_EVENT = "vellora:installed-check";

export function installedText(version: string): string {
  return `Đã cài Vellora v${version.replace(/^[vV]+/, "")} — đóng và mở lại để dùng bản mới`;
}

/** Saves what is open, then closes the window with the installed program to start in its place. */
export async function restartIntoInstalled(
  services: Pick<Services, "lessons" | "updater">,
  host: HostWindow = desktopHostWindow,
): Promise<void> {
  if (!(await flushBeforeClose(services))) return;
  await services.updater.restart();
  host.destroy();
}

export function InstalledUpdateNotice() {
  const services = useServices();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      void services.updater.installedNews().then((news) => {
        if (live && news) setVersion(news);
      });
    ask();
    window.addEventListener("focus", ask);
    window.addEventListener(INSTALLED_CHECK_EVENT, ask);
    return () => {
      live = false;
      window.removeEventListener("focus", ask);
      window.removeEventListener(INSTALLED_CHECK_EVENT, ask);
    };
  }, [services]);
  if (!version) return null;
  return (
    <div className="maintenance-banner installed-update" role="status" aria-live="polite">
      <RefreshCw size={15} aria-hidden />
      <span>{installedText(version)}</span>
      {services.isDesktop && (
        <button type="button" className="btn btn-compact" onClick={() => runAsync(() => restartIntoInstalled(services))}>
          Khởi động lại
        </button>
      )}
      <button type="button" className="icon-ghost-btn" aria-label="Để sau" onClick={() => setVersion(null)}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
