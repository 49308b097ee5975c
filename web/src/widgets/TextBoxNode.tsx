import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { hiddenLines, type HiddenLines } from "../document/growingText";
import type { TextBox } from "../document/types";
import { useServices } from "../services/ServicesContext";
import { TEXT_BOX_LINE_HEIGHT, TEXT_BOX_PADDING } from "../text/textBox";
import { takeTextFocus } from "./textFocus";
import type { WidgetLayerProps } from "./types";

/**
 * Makes the area exactly as tall as its wrapped text, so no line is ever
 * scrolled out of sight; returns that height (border included) in page units.
 */
function fitHeight(area: HTMLTextAreaElement): number {
  area.style.height = "auto";
  const height = area.scrollHeight + area.offsetHeight - area.clientHeight;
  area.style.height = `${height}px`;
  return height;
}

/** The lines past the mark are faded: the page's pictures end there, or an item drawn above hides them. */
function pastTheMark(cut: number) {
  const mask = `linear-gradient(to bottom, #000 ${cut}px, rgb(0 0 0 / 0.3) ${cut}px)`;
  return { maskImage: mask, WebkitMaskImage: mask };
}

type HistoryKey = "undo" | "redo" | null;

function historyKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): HistoryKey {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y" && !e.shiftKey) return "redo";
  return null;
}

function runHistory(api: WidgetLayerProps["api"], id: string, step: "undo" | "redo"): void {
  if (step === "undo") api.undoTyping("texts", id);
  else api.redoTyping("texts", id);
}

const MARKS: Record<HiddenLines["by"], string> = {
  page: "Chữ dài hơn trang: phần dưới vạch không có trong bản xuất",
  item: "Chữ bị che: phần dưới vạch nằm dưới mục khác, trên bảng và trong bản xuất",
};

/**
 * The box grows where its lines have room (see `grownTextSpot`); `hidden`
 * says from where a text that found none is cut, by the page's bottom (and
 * every export of the page) or by an item drawn above it.
 */
function TextBoxNode({ item, api, hidden }: { item: TextBox; api: WidgetLayerProps["api"]; hidden: HiddenLines | null }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (takeTextFocus(item.id)) area.current?.focus();
  }, [item.id]);
  useLayoutEffect(() => {
    if (area.current) fitHeight(area.current);
  }, [item.text, item.width, item.fontSize]);

  // The box keeps its own undo of typed runs: the web view's undo of a text
  // area is not to be relied on (one letter at a time, or none at all), and
  // the runs typed here are steps of the board's history already. The menu's
  // undo arrives as an input event rather than a key.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const onBeforeInput = (e: InputEvent) => {
      const step = e.inputType === "historyUndo" ? "undo" : e.inputType === "historyRedo" ? "redo" : null;
      if (!step) return;
      e.preventDefault();
      runHistory(api, item.id, step);
    };
    el.addEventListener("beforeinput", onBeforeInput);
    return () => el.removeEventListener("beforeinput", onBeforeInput);
  }, [api, item.id]);

  const cut = hidden?.cut ?? null;
  return (
    <div
      className={cut === null ? "board-widget text-box-node" : "board-widget text-box-node overflows-page"}
      style={{ left: item.x, top: item.y, width: item.width }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <textarea
        ref={area}
        aria-label="Ô chữ"
        value={item.text}
        rows={1}
        spellCheck={false}
        style={{
          color: item.color,
          fontSize: item.fontSize,
          lineHeight: TEXT_BOX_LINE_HEIGHT,
          padding: `${TEXT_BOX_PADDING.y}px ${TEXT_BOX_PADDING.x}px`,
          ...(cut === null ? {} : pastTheMark(cut)),
        }}
        onChange={(e) => {
          api.typeText(item.id, e.target.value, fitHeight(e.target));
        }}
        onKeyDown={(e) => {
          const step = historyKey(e);
          if (step) {
            e.preventDefault();
            runHistory(api, item.id, step);
          } else if (e.key === "Escape" && !e.nativeEvent.isComposing) {
            // Escape only ends the typing here; nothing behind the box reacts to it.
            e.preventDefault();
            e.stopPropagation();
            e.currentTarget.blur();
          }
        }}
        onBlur={(e) => {
          api.stopTyping("texts", item.id);
          if (e.target.value.trim() === "") api.remove("texts", item.id);
        }}
      />
      {hidden !== null && (
        <div className={`text-box-overflow by-${hidden.by}`} role="note" style={{ top: hidden.cut }}>
          {/* Read at the screen's size, whatever the board's zoom. */}
          <span style={{ fontSize: 11 / api.zoom }}>{MARKS[hidden.by]}</span>
        </div>
      )}
    </div>
  );
}

export function TextBoxLayer({ doc, page, api }: WidgetLayerProps) {
  const { engine } = useServices();
  const hidden = useMemo(() => hiddenLines(doc, engine.drawnHeights), [doc, engine]);
  return (
    <>
      {page.texts.map((item) => (
        <TextBoxNode key={item.id} item={item} api={api} hidden={hidden.get(item.id) ?? null} />
      ))}
    </>
  );
}
