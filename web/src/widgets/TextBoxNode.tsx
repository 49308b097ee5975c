import { useEffect, useLayoutEffect, useRef } from "react";
import type { TextBox } from "../document/types";
import { TEXT_BOX_LINE_HEIGHT, TEXT_BOX_PADDING, textBoxOverflow } from "../text/textBox";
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

/** The lines below the page's bottom are faded: they are on no export of the page. */
function pastThePage(cut: number) {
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

/**
 * `pageHeight` is the height of the page the box is on, null on the infinite
 * board: a page's pictures end at its bottom, so there the box grows upwards
 * once it reaches it where it has room (see `grownTextSpot`), and a text
 * that finds none shows where the page (and every export of it) cuts it.
 */
function TextBoxNode({ item, api, pageHeight }: { item: TextBox; api: WidgetLayerProps["api"]; pageHeight: number | null }) {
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

  const cut = pageHeight === null || item.height === undefined ? null : textBoxOverflow(item.y, item.height, pageHeight);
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
          ...(cut === null ? {} : pastThePage(cut)),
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
      {cut !== null && (
        <div className="text-box-overflow" role="note" style={{ top: cut }}>
          {/* Read at the screen's size, whatever the board's zoom. */}
          <span style={{ fontSize: 11 / api.zoom }}>Chữ dài hơn trang: phần dưới vạch không có trong bản xuất</span>
        </div>
      )}
    </div>
  );
}

export function TextBoxLayer({ doc, page, api }: WidgetLayerProps) {
  const pageHeight = doc.mode === "infinite" ? null : page.height;
  return (
    <>
      {page.texts.map((item) => (
        <TextBoxNode key={item.id} item={item} api={api} pageHeight={pageHeight} />
      ))}
    </>
  );
}
