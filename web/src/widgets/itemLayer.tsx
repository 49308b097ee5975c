import type { ComponentType } from "react";
import type { Page } from "../document/types";
import type { OverlayApi, WidgetLayerProps } from "./types";

/** A renderer that shows each item of one list of the page with its own node. */
export function itemLayer<T extends { id: string }>(
  items: (page: Page) => readonly T[],
  Node: ComponentType<{ item: T; api: OverlayApi }>,
): ComponentType<WidgetLayerProps> {
  function Layer({ page, api }: WidgetLayerProps) {
    return (
      <>
        {items(page).map((item) => (
          <Node key={item.id} item={item} api={api} />
        ))}
      </>
    );
  }
  Layer.displayName = `Layer(${Node.name})`;
  return Layer;
}
