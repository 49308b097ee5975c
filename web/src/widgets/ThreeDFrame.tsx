import { useEffect, useRef, useState, type PointerEvent } from "react";
import { JobsInTurns } from "../base/jobsInTurns";
import type { ThreeDItem } from "../document/types";
import type { FrameScene } from "./frameScene";
import { frameGestures } from "./frameGestures";
import { itemLayer } from "./itemLayer";
import { SOLID_PRESETS, type SolidId } from "./solids3d";
import type { OverlayApi } from "./types";

const GEOMETRY_CHOICES: [SolidId, string][] = [
  ["pyramid", "Chóp S.ABCD"],
  ["prism", "Lăng trụ"],
  ["cube", "Lập phương"],
  ["oxyz", "Hệ trục Oxyz"],
];
const SCIENCE_CHOICES = [
  ["dna", "DNA 3D", "Chuỗi xoắn kép DNA (Sinh học 3D)"],
  ["atom", "Nguyên tử Bohr", "Mô hình nguyên tử Bohr (Vật lý 3D)"],
] as const;
export const FRAME3D_MIN = { width: 260, height: 220 };
const FRAME_UNAVAILABLE = "Không tải được phần vẽ hình 3D.";

const stop = (e: PointerEvent) => e.stopPropagation();

// A board full of frames gets the 3-D library at once for all of them; their
// views are built a few at a time, never in the task that evaluated it.
const mounts = new JobsInTurns({ budgetMs: 12 });

function ThreeDFrame({ item, api }: { item: ThreeDItem; api: OverlayApi }) {
  const hostRef = useRef<HTMLDivElement>(null);
  const [message, setMessage] = useState<string | null>(null);
  // The build reads the frame as it is when it runs; later camera writes show at the next build.
  const latest = useRef(item);
  latest.current = item;
  const apiRef = useRef(api);
  apiRef.current = api;

  const sceneRef = useRef<FrameScene | null>(null);

  // The scene is built again only when what it shows changes; a resize only
  // resizes its picture and camera.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    setMessage(null);
    // The 3-D library is fetched with the first frame that needs it, so a
    // window without one never pays for compiling it.
    let gone = false;
    void import("./frameScene").then(
      ({ mountFrameScene }) =>
        mounts.add(() => {
          if (gone) return;
          sceneRef.current = mountFrameScene(host, latest.current, {
            readAsset: (ref) => apiRef.current.readAsset(ref),
            setMessage,
            storeCamera: (camera) => apiRef.current.update("threeDItems", item.id, { camera }),
          });
        }),
      () => {
        if (!gone) setMessage(FRAME_UNAVAILABLE);
      },
    );
    return () => {
      gone = true;
      sceneRef.current?.dispose();
      sceneRef.current = null;
    };
  }, [
    item.id,
    item.kind,
    item.geometryPreset,
    item.sciencePreset,
    item.modelAsset?.assetHash,
    item.showGrid,
    item.wireframe,
    item.showDashedHiddenEdges,
    item.drawThrough,
  ]);

  // While the corner is held the picture follows without holding the window;
  // the size it is let go at is drawn whole at once.
  const cornerHeld = useRef(false);
  useEffect(() => {
    sceneRef.current?.resize({ width: item.width, height: item.height }, cornerHeld.current);
  }, [item.width, item.height]);

  const classes = ["board-widget", "three-d-frame"];
  if (api.selectedId === item.id) classes.push("selected");
  if (item.drawThrough) classes.push("draw-through");
  const change = (patch: Partial<ThreeDItem>) => api.update("threeDItems", item.id, patch);

  const { onDown, onHeaderDown, onResizeDown } = frameGestures(api, "threeDItems", item, FRAME3D_MIN, {
    start: () => void (cornerHeld.current = true),
    end: () => {
      cornerHeld.current = false;
      // Let go where it was last drawn live: that size is drawn whole now.
      const latestItem = latest.current;
      sceneRef.current?.resize({ width: latestItem.width, height: latestItem.height });
    },
  });
  const science = SCIENCE_CHOICES.some(([id]) => id === item.sciencePreset);
  const fileModel = item.sciencePreset === "nvidia-simready" || item.sciencePreset === "custom-obj";

  return (
    <div
      className={classes.join(" ")}
      data-kind="threeDItems"
      data-frame-id={item.id}
      style={{ left: item.x, top: item.y, width: item.width, height: item.height, zIndex: 12 }}
      onPointerDown={onDown}
    >
      <div className="widget-header" onPointerDown={onHeaderDown}>
        <span className="widget-title">3D · {item.title}</span>
        <span className="widget-actions" onPointerDown={stop}>
          {item.kind === "geometry" && (
            <>
              <select
                className="mini-select"
                aria-label="Hình khối"
                value={item.geometryPreset ?? "pyramid"}
                onChange={(e) => {
                  const id = e.target.value as SolidId;
                  change({ geometryPreset: id, title: SOLID_PRESETS[id].name });
                }}
              >
                {GEOMETRY_CHOICES.map(([id, text]) => (
                  <option key={id} value={id}>
                    {text}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className={item.showDashedHiddenEdges ? "mini-pill active" : "mini-pill"}
                aria-pressed={item.showDashedHiddenEdges}
                title="Bật/tắt nét đứt cạnh khuất"
                onClick={() => change({ showDashedHiddenEdges: !item.showDashedHiddenEdges })}
              >
                Nét đứt
              </button>
            </>
          )}
          {item.kind !== "geometry" && science && (
            <select
              className="mini-select"
              aria-label="Mô hình"
              value={item.sciencePreset}
              onChange={(e) => {
                const choice = SCIENCE_CHOICES.find(([id]) => id === e.target.value);
                if (choice) change({ sciencePreset: choice[0], title: choice[2] });
              }}
            >
              {SCIENCE_CHOICES.map(([id, text]) => (
                <option key={id} value={id}>
                  {text}
                </option>
              ))}
            </select>
          )}
          {item.kind !== "geometry" && fileModel && (
            <button
              type="button"
              className={item.wireframe ? "mini-pill active" : "mini-pill"}
              aria-pressed={item.wireframe === true}
              title="Bật/tắt chế độ khung lưới (Wireframe)"
              onClick={() => change({ wireframe: !item.wireframe })}
            >
              Lưới
            </button>
          )}
          <button
            type="button"
            className={item.drawThrough ? "mini-pill active" : "mini-pill"}
            aria-pressed={item.drawThrough}
            title="Chuyển giữa Xoay 3D và Vẽ đè nét tay lên trên"
            onClick={() => change({ drawThrough: !item.drawThrough })}
          >
            {item.drawThrough ? "Đang vẽ đè" : "Vẽ đè"}
          </button>
          <button
            type="button"
            className="mini-pill widget-close"
            title="Xoá khung 3D"
            aria-label="Xoá khung 3D"
            onClick={() => api.remove("threeDItems", item.id)}
          >
            ×
          </button>
        </span>
      </div>
      <div className="widget-body">
        <div ref={hostRef} className="three-d-host" />
        {message !== null && <div className="three-d-message">{message}</div>}
      </div>
      {!item.drawThrough && <div className="resize-handle frame-resize" onPointerDown={onResizeDown} />}
    </div>
  );
}

export const ThreeDLayer = itemLayer((page) => page.threeDItems, ThreeDFrame);
