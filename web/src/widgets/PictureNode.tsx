import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import type { ImageItem } from "../document/types";
import { followPointer, pictureKeyStep, resizedPicture } from "./gestures";
import { itemLayer } from "./itemLayer";
import type { WidgetLayerProps } from "./types";
import { useAssetUrl } from "./useAssetUrl";

export const LOADING_PICTURE_TEXT = "Đang tải ảnh…";

function PictureNode({ item, api }: { item: ImageItem; api: WidgetLayerProps["api"] }) {
  const url = useAssetUrl(item.asset, api.readAsset);
  const last = useRef<{ x: number; y: number } | null>(null);

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    last.current = { x: e.clientX, y: e.clientY };
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const from = last.current;
    if (!from) return;
    const dx = e.clientX - from.x;
    const dy = e.clientY - from.y;
    last.current = { x: e.clientX, y: e.clientY };
    api.update("images", item.id, (cur) => ({ x: cur.x + dx / api.zoom, y: cur.y + dy / api.zoom }));
  };
  const onUp = () => {
    last.current = null;
  };
  const onResizeDown = (e: PointerEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const startWidth = item.width;
    followPointer(e, (dx) => api.update("images", item.id, (cur) => resizedPicture(cur, startWidth + dx / api.zoom)));
  };
  const onResizeKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = pictureKeyStep(e.key);
    if (step === 0) return;
    e.preventDefault();
    api.update("images", item.id, (cur) => resizedPicture(cur, cur.width + step));
  };

  return (
    <div
      className="board-widget image-node"
      style={{ left: item.x, top: item.y, width: item.width, height: item.height }}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
    >
      {url ? (
        <img src={url} alt={item.label ?? "Ảnh chèn"} draggable={false} />
      ) : (
        <span className="widget-loading">{LOADING_PICTURE_TEXT}</span>
      )}
      <button
        type="button"
        className="mini-pill widget-close"
        aria-label="Xoá ảnh"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={() => api.remove("images", item.id)}
      >
        ×
      </button>
      <div
        className="resize-handle"
        role="slider"
        tabIndex={0}
        aria-label="Đổi kích thước ảnh"
        aria-valuenow={Math.round(item.width)}
        onPointerDown={onResizeDown}
        onKeyDown={onResizeKey}
      />
    </div>
  );
}

export const PictureLayer = itemLayer((page) => page.images, PictureNode);
