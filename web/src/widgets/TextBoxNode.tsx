import { useEffect, useRef } from "react";
import type { TextBox } from "../document/types";
import { takeTextFocus } from "./textFocus";
import { itemLayer } from "./itemLayer";
import type { WidgetLayerProps } from "./types";

function TextBoxNode({ item, api }: { item: TextBox; api: WidgetLayerProps["api"] }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (takeTextFocus(item.id)) area.current?.focus();
  }, [item.id]);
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
        rows={Math.max(1, item.text.split("\n").length)}
        spellCheck={false}
        style={{ color: item.color, fontSize: item.fontSize }}
        onChange={(e) => api.typeInto("texts", item.id, { text: e.target.value })}
        onBlur={(e) => {
          api.stopTyping("texts", item.id);
          if (e.target.value.trim() === "") api.remove("texts", item.id);
        }}
      />
    </div>
  );
}

export const TextBoxLayer = itemLayer((page) => page.texts, TextBoxNode);
