// The one layer above the board's canvases where every item that is not ink
// is shown. It is moved and scaled exactly like the camera, so page units
// inside it are the board's; widgets change the lesson only through the
// engine, and everything between a press and its release is one undo step.
import { useEffect, useMemo, useRef, useState } from "react";
import { blockSheet, withDrawnBox } from "../board/blockSize";
import { commitInsert, shownArea } from "../board/landing";
import { grownTextSpot } from "../document/growingText";
import { addElement, patchElement, removeElements, updateActivePage, activePage, type ElementArrayName } from "../document/edit";
import { newId } from "../document/ids";
import { PLACEHOLDER_ID, type BeautifiedItem } from "../document/types";
import { useServices } from "../services/ServicesContext";
import { useBoardStore } from "../stores/board";
import { keepBlocksDrawn } from "./drawnBlocks";
import { withGeometry } from "./geometryEdit";
import { WIDGET_RENDERERS } from "./registry";
import type { ElementOf, OverlayApi } from "./types";

const layerTransform = (view: { zoom: number; panX: number; panY: number }) =>
  `translate(${view.panX}px, ${view.panY}px) scale(${view.zoom})`;

export function WidgetOverlay() {
  const services = useServices();
  const { engine } = services;
  const doc = useBoardStore((s) => s.doc);
  const zoom = useBoardStore((s) => s.ui?.zoom ?? 1);
  const panX = useBoardStore((s) => s.ui?.panX ?? 0);
  const panY = useBoardStore((s) => s.ui?.panY ?? 0);
  const penColor = useBoardStore((s) => s.ui?.color ?? "#0f172a");
  const penWidth = useBoardStore((s) => s.ui?.width ?? 2.5);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const gestureOpen = useRef(false);
  const layerRef = useRef<HTMLDivElement>(null);

  // A pinch publishes no zoom until the fingers lift; the layer follows the
  // drawn frames meanwhile.
  useEffect(
    () =>
      engine.watchView((view) => {
        if (layerRef.current) layerRef.current.style.transform = layerTransform(view);
      }),
    [engine],
  );

  useEffect(() => {
    const end = () => {
      if (!gestureOpen.current) return;
      gestureOpen.current = false;
      engine.endGesture();
    };
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, [engine]);

  // An older notebook's blocks take the size the board draws them at, without the notebook being written.
  useEffect(() => keepBlocksDrawn(engine, useBoardStore, typeof document === "undefined" ? null : document.fonts), [engine]);

  // A block whose content changes stores the size it is now drawn at.
  const drawnPatch = <K extends ElementArrayName>(name: K, current: ElementOf<K>, patch: Partial<ElementOf<K>>): Partial<ElementOf<K>> =>
    name === "beautifiedItems"
      ? (withDrawnBox(current as BeautifiedItem, patch as Partial<BeautifiedItem>, blockSheet(engine.doc)) as Partial<ElementOf<K>>)
      : patch;

  const api = useMemo<OverlayApi>(
    () => ({
      zoom,
      penColor,
      penWidth,
      selectedId,
      select: setSelectedId,
      update: <K extends ElementArrayName>(
        name: K,
        id: string,
        change: Partial<ElementOf<K>> | ((current: ElementOf<K>) => Partial<ElementOf<K>>),
      ) => {
        const current = (activePage(engine.doc)[name] as ElementOf<K>[]).find((el) => el.id === id);
        if (!current) return;
        const patch = typeof change === "function" ? change(current) : change;
        engine.commit(patchElement(engine.doc, name, id, drawnPatch(name, current, patch)));
      },
      typeInto: (name, id, patch) => {
        const current = (activePage(engine.doc)[name] as ElementOf<typeof name>[]).find((el) => el.id === id);
        if (!current) return;
        engine.commitTyping(patchElement(engine.doc, name, id, drawnPatch(name, current, patch)), `${name}:${id}`);
      },
      typeText: (id, text, height) => {
        const current = activePage(engine.doc).texts.find((t) => t.id === id);
        if (!current) return;
        const { x, y } = grownTextSpot(engine.doc, id, height, shownArea(engine), engine.drawnHeights);
        const patch = x === current.x && y === current.y ? { text, height } : { text, height, x, y };
        engine.commitTyping(patchElement(engine.doc, "texts", id, patch), `texts:${id}`);
        // The room looked for is the whole page: the view follows a box moved out of it.
        engine.showPageBox({ x, y, width: current.width, height });
      },
      stopTyping: (name, id) => engine.endTyping(`${name}:${id}`),
      undoTyping: (name, id) => engine.undoTyping(`${name}:${id}`),
      redoTyping: (name, id) => engine.redoTyping(`${name}:${id}`),
      remove: (name, id) => engine.commit(removeElements(engine.doc, name, new Set([id]))),
      append: (name, element) => commitInsert(engine, addElement(engine.doc, name, element)),
      changeStemTools: (change) => engine.commit({ ...engine.doc, stemTools: change(engine.doc.stemTools) }),
      changeGeometry: (change) => engine.commit(withGeometry(engine.doc, change)),
      changeClassroom: (key, change) => engine.commit({ ...engine.doc, [key]: { ...engine.doc[key], ...change } }),
      restoreInk: (blockId) =>
        engine.commit(
          updateActivePage(engine.doc, (page) => {
            const block = page.beautifiedItems.find((b) => b.id === blockId);
            if (!block) return page;
            return {
              ...page,
              beautifiedItems: page.beautifiedItems.filter((b) => b.id !== blockId),
              strokes: [...page.strokes, ...block.originalStrokes],
            };
          }),
        ),
      readAsset: services.readAsset,
      newId: (prefix) => newId(prefix),
    }),
    [engine, services.readAsset, zoom, penColor, penWidth, selectedId],
  );

  if (!doc || doc.id === PLACEHOLDER_ID) return null;
  const page = activePage(doc);
  return (
    <div
      ref={layerRef}
      className="widget-overlay"
      data-testid="widget-overlay"
      style={{ width: page.width, height: page.height, transform: layerTransform({ zoom, panX, panY }) }}
      onPointerDownCapture={() => {
        if (gestureOpen.current) return;
        gestureOpen.current = true;
        engine.beginGesture();
      }}
    >
      {WIDGET_RENDERERS.map(({ kind, Layer }) => (
        <Layer key={kind} doc={doc} page={page} api={api} />
      ))}
    </div>
  );
}
