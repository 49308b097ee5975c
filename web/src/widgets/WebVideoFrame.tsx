import type { PointerEvent } from "react";
import type { WebVideoItem } from "../document/types";
import { embeddableAddress } from "../services/webAddress";
import { frameGestures } from "./frameGestures";
import { itemLayer } from "./itemLayer";
import type { WidgetLayerProps } from "./types";
import { useAssetUrl } from "./useAssetUrl";

export const BLOCKED_ADDRESS_TEXT = "Địa chỉ này không được nhúng: chỉ nhận trang https.";
const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-presentation";

const stop = (e: PointerEvent) => e.stopPropagation();

function FrameBody({ item, api, address }: { item: WebVideoItem; api: WidgetLayerProps["api"]; address: string | null }) {
  const assetUrl = useAssetUrl(item.kind === "video" ? item.asset : undefined, api.readAsset);
  if (item.kind === "video") {
    if (item.asset) return <video className="frame-video" controls src={assetUrl ?? undefined} />;
    if (address) return <video className="frame-video" controls src={address} />;
  } else if (address) {
    return (
      <iframe
        className="frame-page"
        src={address}
        title={item.title}
        referrerPolicy="no-referrer"
        sandbox={FRAME_SANDBOX}
      />
    );
  }
  return <p className="frame-blocked">{BLOCKED_ADDRESS_TEXT}</p>;
}

function WebVideoFrame({ item, api }: { item: WebVideoItem; api: WidgetLayerProps["api"] }) {
  // A stored address may come from anywhere: only an https page of another
  // origin than the app's becomes a frame or a link.
  const address = embeddableAddress(item.src, window.location.origin);
  const classes = ["board-widget", "web-video-frame"];
  if (api.selectedId === item.id) classes.push("selected");
  if (item.drawThrough) classes.push("draw-through");

  const { onDown, onHeaderDown, onResizeDown } = frameGestures(api, "webVideos", item);

  return (
    <div
      className={classes.join(" ")}
      style={{ left: item.x, top: item.y, width: item.width, height: item.height, zIndex: 11 }}
      onPointerDown={onDown}
    >
      <div className="widget-header" onPointerDown={onHeaderDown}>
        <span className="widget-title">
          {item.kind === "web" ? "Web" : "Video"} · {item.title}
        </span>
        <span className="widget-actions" onPointerDown={stop}>
          {item.kind === "web" && address && (
            <a
              className="mini-pill"
              href={address}
              target="_blank"
              rel="noopener noreferrer"
              title="Mở ngoài nếu trang chặn nhúng iframe"
            >
              Mở ngoài
            </a>
          )}
          <button
            type="button"
            className={item.drawThrough ? "mini-pill active" : "mini-pill"}
            aria-pressed={item.drawThrough}
            onClick={() => api.update("webVideos", item.id, { drawThrough: !item.drawThrough })}
          >
            {item.drawThrough ? "Đang vẽ đè" : "Vẽ đè"}
          </button>
          <button
            type="button"
            className="mini-pill widget-close"
            aria-label="Xoá khung"
            onClick={() => api.remove("webVideos", item.id)}
          >
            ×
          </button>
        </span>
      </div>
      <div className="widget-body">
        <FrameBody item={item} api={api} address={address} />
      </div>
      {!item.drawThrough && <div className="resize-handle frame-resize" onPointerDown={onResizeDown} />}
    </div>
  );
}

export const WebVideoLayer = itemLayer((page) => page.webVideos, WebVideoFrame);
