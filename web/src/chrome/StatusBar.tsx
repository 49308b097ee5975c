import { Maximize2, Minus, PanelLeft, Plus } from "lucide-react";
import { useDispatch } from "../commands/useCommands";
import { activePage } from "../document/edit";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { zoomInFrom, zoomOutFrom, zoomPercent, zoomPresets } from "./navigation";
import { PaperSelect } from "./RibbonParts";
import { useChromeDoc } from "./chromeDoc";

/**
 * The bottom bar of an open notebook: pages, paper and stroke count on the
 * left, zoom on the right. It reads out page changes only while shown: kept
 * mounted behind the home screen, it takes a notebook's figures as it is shown,
 * which a bar that has just appeared does not announce.
 */
export function StatusBar({ shown }: { shown: boolean }) {
  const { engine } = useServices();
  const dispatch = useDispatch();
  const t = useSettingsStore((s) => s.t);
  const doc = useChromeDoc();
  const zoom = useBoardStore((s) => s.ui?.zoom ?? 1);
  const outlineOpen = useAppStore((s) => s.outlineOpen);
  const paged = doc.mode === "paged";
  const index = doc.activePageIndex;
  const count = doc.pages.length;
  const percent = zoomPercent(zoom);
  const go = (to: number) => dispatch("go-page", String(to));
  return (
    <footer className="bottom-bar" aria-label={t("board.statusAria")}>
      <div className="status-left">
        <button
          type="button"
          className={outlineOpen ? "status-btn active" : "status-btn"}
          title={t("board.outlineTitle")}
          aria-pressed={outlineOpen}
          onClick={() => dispatch("view-outline")}
        >
          <PanelLeft size={14} aria-hidden="true" />
          {t("board.outline")}
        </button>
        <span className="status-sep" aria-hidden="true" />
        {paged ? (
          <>
            <button type="button" className="status-btn" aria-label={t("board.prevPageAria")} disabled={index <= 0} onClick={() => go(index - 1)}>
              ‹
            </button>
            <span className="status-page" aria-live={shown ? "polite" : undefined}>
              {`${t("board.pageLabel")} ${index + 1} / ${count}`}
            </span>
            <button type="button" className="status-btn" aria-label={t("board.nextPageAria")} disabled={index >= count - 1} onClick={() => go(index + 1)}>
              ›
            </button>
            <button type="button" className="status-btn" onClick={() => dispatch("add-page")}>
              {t("board.addPage")}
            </button>
            <button
              type="button"
              className="status-btn"
              disabled={count <= 1}
              onClick={() => dispatch("delete-page")}
            >
              {t("board.deletePage")}
            </button>
          </>
        ) : (
          <span className="status-chip">{t("board.infiniteBoard")}</span>
        )}
        <span className="status-sep" aria-hidden="true" />
        <span className="status-paper">
          {t("board.paperLabel")} <PaperSelect label={t("board.paperSelectAria")} />
        </span>
        <span className="status-stats">{`${activePage(doc).strokes.length} ${t("board.strokesUnit")}`}</span>
      </div>
      <div className="status-zoom-cluster" role="group" aria-label={t("board.statusAria")}>
        <button
          type="button"
          className="status-btn"
          title={t("board.fitPageTitle")}
          onClick={() => dispatch(paged ? "view-fit" : "view-100")}
        >
          <Maximize2 size={13} aria-hidden="true" /> {t("board.fitPage")}
        </button>
        <button type="button" className="status-btn" aria-label={t("board.zoomOut")} title={t("board.zoomOut")} onClick={() => engine.setZoom(zoomOutFrom(zoom))}>
          <Minus size={14} aria-hidden="true" />
        </button>
        <input
          type="range"
          className="zoom-slider"
          min={25}
          max={400}
          step={5}
          value={percent}
          aria-label={t("board.zoomSliderAria")}
          onChange={(e) => engine.setZoom(Number(e.target.value) / 100)}
        />
        <button type="button" className="status-btn" aria-label={t("board.zoomIn")} title={t("board.zoomIn")} onClick={() => engine.setZoom(zoomInFrom(zoom))}>
          <Plus size={14} aria-hidden="true" />
        </button>
        <select
          className="zoom-presets"
          aria-label={t("board.zoomPresetAria")}
          value={percent}
          onChange={(e) => engine.setZoom(Number(e.target.value) / 100)}
        >
          {zoomPresets(zoom).map((p) => (
            <option key={p} value={p}>{`${p}%`}</option>
          ))}
        </select>
      </div>
    </footer>
  );
}

/** Floats just above a lasso selection with the four things to do with it. */
export function SelectionBar() {
  const dispatch = useDispatch();
  const t = useSettingsStore((s) => s.t);
  const count = useBoardStore((s) => s.ui?.selectionCount ?? 0);
  const box = useBoardStore((s) => s.ui?.selectionBox ?? null);
  if (count <= 0 || !box) return null;
  return (
    <div
      className="lasso-action-bar"
      role="toolbar"
      aria-label={t("board.lassoAria")}
      style={{ left: Math.max(8, box[0]), top: Math.max(8, box[1] - 52) }}
    >
      <span>{`${count} ${t("board.itemsUnit")}`}</span>
      <button type="button" onClick={() => dispatch("beautify")}>{t("board.beautify")}</button>
      <button type="button" onClick={() => dispatch("latex")}>{t("board.latex")}</button>
      <button type="button" onClick={() => dispatch("ask-ai")}>{t("board.askAi")}</button>
      <button type="button" className="danger" onClick={() => dispatch("delete-sel")}>{t("board.delete")}</button>
    </div>
  );
}
