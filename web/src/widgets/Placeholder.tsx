// Kinds of board items whose own widget is not in this build yet. They are
// still shown where the lesson puts them, so nothing a lesson holds is hidden.
import type { ComponentType } from "react";
import type { LessonDocument, Page } from "../document/types";
import type { WidgetLayerProps } from "./types";

export const notYetText = (label: string) => `${label} chưa có trong bản này`;

/** Where a placeholder stands and what it says beside the kind's name. */
export interface PlaceholderBox {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  caption?: string;
}

interface PlaceholderKind {
  /** The name of the kind, as the teacher knows it. */
  label: string;
  boxes(doc: LessonDocument, page: Page): PlaceholderBox[];
  /** Beautified blocks and 3-D frames share the overlay's one selection. */
  selectable?: boolean;
}

export function placeholderLayer(kind: string, spec: PlaceholderKind): ComponentType<WidgetLayerProps> {
  function Layer({ doc, page, api }: WidgetLayerProps) {
    return (
      <>
        {spec.boxes(doc, page).map((box) => (
          <div
            key={box.id}
            className={
              spec.selectable && api.selectedId === box.id
                ? "board-widget widget-placeholder selected"
                : "board-widget widget-placeholder"
            }
            data-kind={kind}
            style={{
              left: box.x,
              top: box.y,
              width: box.width,
              height: box.height,
              // Nothing to press on these yet: the pen writes across them.
              pointerEvents: spec.selectable ? undefined : "none",
            }}
            onPointerDown={
              spec.selectable
                ? (e) => {
                    api.select(box.id);
                    e.stopPropagation();
                  }
                : undefined
            }
          >
            <span className="widget-placeholder-text">{notYetText(spec.label)}</span>
            {box.caption && <span className="widget-placeholder-caption">{box.caption}</span>}
          </div>
        ))}
      </>
    );
  }
  Layer.displayName = `Placeholder(${kind})`;
  return Layer;
}
