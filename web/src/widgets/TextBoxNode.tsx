import { useEffect, useLayoutEffect, useRef } from "react";
import type { TextBox } from "../document/types";
import { TEXT_BOX_LINE_HEIGHT, TEXT_BOX_PADDING } from "../text/textBox";
import { takeTextFocus } from "./textFocus";
import { itemLayer } from "./itemLayer";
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

function TextBoxNode({ item, api }: { item: TextBox; api: WidgetLayerProps["api"] }) {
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

  return (
    <div
      className="board-widget text-box-node"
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
        }}
        onChange={(e) => api.typeInto("texts", item.id, { text: e.target.value, height: fitHeight(e.target) })}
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
    </div>
  );
}

export const TextBoxLayer = itemLayer((page) => page.texts, TextBoxNode);
