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
  /**
   * The button puts something on the page: a double-click is one press, so
   * its second click (the browser counts it in `detail`) does nothing.
   */
  inserts?: boolean;
  onClick(): void;
}

export function RibbonButton({ icon: Icon, text, title, active, disabled, inserts, onClick }: RibbonButtonProps) {
  return (
    <button
      type="button"
      className={active ? "ribbon-btn active" : "ribbon-btn"}
      title={title ?? (Icon ? text : undefined)}
      aria-pressed={active === undefined ? undefined : active}
      disabled={disabled}
      onClick={(event) => {
        if (inserts && event.detail > 1) return;
        onClick();
      }}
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
 * the ones it was laid out with, a narrow window), the widest buttons show
 * their icon alone, one by one, until the row fits; the lit one goes last.
 * The text stays their name and tooltip. Measured after every render, when
 * the strip's width changes and when its buttons or texts change.
 */
export function useCompactStrip(): (el: HTMLElement | null) => void {
  const [strip, setStrip] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => fitStrip(strip));
  useLayoutEffect(() => {
    if (!strip) return;
    const fit = () => fitStrip(strip);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    resized?.observe(strip);
    // Attributes are left out: the fit itself marks buttons through one.
    const changed = typeof MutationObserver === "undefined" ? null : new MutationObserver(fit);
    changed?.observe(strip, { subtree: true, childList: true, characterData: true });
    void document.fonts?.ready.then(fit);
    return () => {
      resized?.disconnect();
      changed?.disconnect();
    };
  }, [strip]);
  return setStrip;
}

/** Marks a button whose text is hidden; a data attribute, so that React's own class updates keep it. */
const ICON_ONLY = "data-icon-only";

function fitStrip(el: HTMLElement | null): void {
  if (!el) return;
  const labelled = [...el.querySelectorAll<HTMLElement>(".ribbon-btn")].filter((b) => b.querySelector(":scope > svg") && b.querySelector(":scope > .ribbon-btn-text"));
  for (const b of labelled) b.removeAttribute(ICON_ONLY);
  let over = el.scrollWidth - el.clientWidth;
  if (over <= 0) {
    el.classList.remove("compact");
    return;
  }
  // What each text takes from the row: its run and the gap before it.
  const widest = labelled
    .map((button) => ({
      button,
      width: button.getBoundingClientRect().width,
      text: (button.querySelector(".ribbon-btn-text") as HTMLElement).getBoundingClientRect().width + (parseFloat(getComputedStyle(button).columnGap) || 0),
      lit: button.classList.contains("active"),
    }))
    .sort((a, b) => Number(a.lit) - Number(b.lit) || b.width - a.width);
  const hidden = new Set<(typeof widest)[number]>();
  // Hide as many as the measured texts say are needed, then measure again:
  // one layout for most windows rather than one per button.
  for (const w of widest) {
    if (over <= 0) {
      over = el.scrollWidth - el.clientWidth;
      if (over <= 0) break;
    }
    hidden.add(w);
    over -= w.text;
    w.button.setAttribute(ICON_ONLY, "");
  }
  // A wide text hidden first may have freed room for a narrower one: give back what fits, narrowest first.
  const style = getComputedStyle(el);
  const end = el.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
  let room = end - Math.max(...[...el.children].map((c) => c.getBoundingClientRect().right));
  for (const w of [...hidden].reverse()) {
    if (w.text > room) continue;
    room -= w.text;
    hidden.delete(w);
    w.button.removeAttribute(ICON_ONLY);
  }
  el.classList.toggle("compact", hidden.size > 0);
}
