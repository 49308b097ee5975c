// What the ribbon's tabs share: its button, groups, separators, the paper
// picker (the status bar shows it too) and the tool buttons.
import type { LucideIcon } from "lucide-react";
import { useLayoutEffect, useState, type ReactNode } from "react";
import type { ToolId } from "../board/tools";
import type { Dispatch } from "../commands/dispatcher";
import { useDispatch } from "../commands/useCommands";
import { activePage } from "../document/edit";
import type { LessonDocument } from "../document/types";
import { PAPERS, paperDescription, paperName } from "../paper/catalogue";
import { useSettingsStore } from "../stores/settings";
import type { toolState } from "./tools";
import { useChromeDoc } from "./chromeDoc";

/** What every tab is handed by the ribbon. */
export interface RibbonTabProps {
  doc: LessonDocument;
  tools: ReturnType<typeof toolState>;
  dispatch: Dispatch;
}

interface RibbonButtonProps {
  icon?: LucideIcon;
  text: string;
  title?: string;
  active?: boolean;
  disabled?: boolean;
  onClick(): void;
}

export function RibbonButton({ icon: Icon, text, title, active, disabled, onClick }: RibbonButtonProps) {
  return (
    <button
      type="button"
      className={active ? "ribbon-btn active" : "ribbon-btn"}
      title={title ?? (Icon ? text : undefined)}
      aria-pressed={active === undefined ? undefined : active}
      disabled={disabled}
      onClick={onClick}
    >
      {Icon && <Icon size={15} aria-hidden="true" />}
      {Icon ? <span className="ribbon-btn-text">{text}</span> : text}
    </button>
  );
}

/** A run of related controls; a named group shows its name as a tooltip rather than as text, to leave the strip room. */
export const Group = ({ children, name, className }: { children: ReactNode; name?: string; className?: string }) => (
  <div className={className ? `ribbon-group ${className}` : "ribbon-group"} role={name ? "group" : undefined} aria-label={name} title={name}>
    {children}
  </div>
);
export const Sep = () => <span className="ribbon-sep" aria-hidden="true" />;

export function PaperSelect({ label, className }: { label: string; className?: string }) {
  const dispatch = useDispatch();
  const doc = useChromeDoc();
  const locale = useSettingsStore((s) => s.locale);
  return (
    <select
      className={className}
      aria-label={label}
      value={activePage(doc).paper}
      onChange={(e) => dispatch("set-paper", e.target.value)}
    >
      {PAPERS.map((p) => (
        <option key={p.id} value={p.id} title={paperDescription(p, locale)}>
          {paperName(p, locale)}
        </option>
      ))}
    </select>
  );
}

/** Makes the ribbon's tool buttons, each lit while its tool is the current one. */
export function toolButtons(current: ToolId, dispatch: Dispatch) {
  return (id: ToolId, icon: LucideIcon, text: string) => (
    <RibbonButton icon={icon} text={text} active={current === id} onClick={() => dispatch(id)} />
  );
}

/**
 * Keeps the strip in one row: when its buttons overflow it (fonts wider than
 * the ones it was laid out with, a narrow window), it turns compact and its
 * buttons but the active one show only their icons. Measured after every
 * render and whenever the strip's own width changes.
 */
export function useCompactStrip(): (el: HTMLElement | null) => void {
  const [strip, setStrip] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => fitStrip(strip));
  useLayoutEffect(() => {
    if (!strip || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => fitStrip(strip));
    observer.observe(strip);
    void document.fonts?.ready.then(() => fitStrip(strip));
    return () => observer.disconnect();
  }, [strip]);
  return setStrip;
}

function fitStrip(el: HTMLElement | null): void {
  if (!el) return;
  el.classList.remove("compact");
  if (el.scrollWidth > el.clientWidth) el.classList.add("compact");
}
