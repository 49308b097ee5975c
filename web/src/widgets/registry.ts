// Every kind of board item and the renderer that draws it, bottom to top. A
// kind whose widget is not built yet has a placeholder here; its own module
// replaces that entry when it lands.
import type { ComponentType } from "react";
import type { StemTools } from "../document/types";
import { PictureLayer } from "./PictureNode";
import { placeholderLayer, type PlaceholderBox } from "./Placeholder";
import { TextBoxLayer } from "./TextBoxNode";
import type { WidgetLayerProps } from "./types";
import { WebVideoLayer } from "./WebVideoFrame";

export interface WidgetRenderer {
  kind: string;
  Layer: ComponentType<WidgetLayerProps>;
}

const INSTRUMENT_LABELS: Record<keyof StemTools, string> = {
  ruler: "Thước kẻ",
  protractor: "Thước đo góc",
  compass: "Com-pa",
  axes2d: "Hệ trục toạ độ",
};

/** A box for an instrument record, from whichever size fields it has. */
function instrumentBox(key: keyof StemTools, tool: Record<string, number>): PlaceholderBox {
  const radius = tool.radius ?? 0;
  return {
    id: key,
    x: tool.x,
    y: tool.y,
    width: tool.width ?? tool.length ?? Math.max(160, 2 * radius),
    height: tool.height ?? Math.max(60, radius),
    caption: INSTRUMENT_LABELS[key],
  };
}

export const WIDGET_RENDERERS: readonly WidgetRenderer[] = [
  {
    kind: "geometry",
    Layer: placeholderLayer("geometry", {
      label: "Hình học động",
      boxes: (_doc, page) =>
        page.geometry.length === 0 ? [] : [{ id: "geometry", x: 16, y: 16, width: 320, height: 48 }],
    }),
  },
  { kind: "images", Layer: PictureLayer },
  { kind: "texts", Layer: TextBoxLayer },
  {
    kind: "beautifiedItems",
    Layer: placeholderLayer("beautifiedItems", {
      label: "Khối chữ đẹp",
      selectable: true,
      boxes: (_doc, page) =>
        page.beautifiedItems.map((b) => ({
          id: b.id,
          x: b.x,
          y: b.y,
          width: Math.max(90, b.width),
          height: b.height,
          caption: b.text,
        })),
    }),
  },
  {
    kind: "threeDItems",
    Layer: placeholderLayer("threeDItems", {
      label: "Khung 3D",
      selectable: true,
      boxes: (_doc, page) => page.threeDItems.map((f) => ({ id: f.id, x: f.x, y: f.y, width: f.width, height: f.height, caption: f.title })),
    }),
  },
  { kind: "webVideos", Layer: WebVideoLayer },
  {
    kind: "graphs",
    Layer: placeholderLayer("graphs", {
      label: "Khung đồ thị",
      boxes: (_doc, page) =>
        page.graphs.map((g) => ({
          id: g.id,
          x: g.x,
          y: g.y,
          width: g.width,
          height: g.height,
          caption: g.functions.map((f) => f.expr).join("; "),
        })),
    }),
  },
  {
    kind: "varTables",
    Layer: placeholderLayer("varTables", {
      label: "Bảng biến thiên",
      boxes: (_doc, page) => page.varTables.map((t) => ({ id: t.id, x: t.x, y: t.y, width: t.width, height: 200, caption: t.expr })),
    }),
  },
  {
    kind: "calculators",
    Layer: placeholderLayer("calculators", {
      label: "Máy tính",
      boxes: (_doc, page) => page.calculators.map((c) => ({ id: c.id, x: c.x, y: c.y, width: 280, height: 320 })),
    }),
  },
  {
    kind: "stemTools",
    Layer: placeholderLayer("stemTools", {
      label: "Dụng cụ đo vẽ",
      boxes: (doc) =>
        (Object.keys(INSTRUMENT_LABELS) as (keyof StemTools)[]).flatMap((key) => {
          const tool = doc.stemTools?.[key];
          return tool ? [instrumentBox(key, tool as unknown as Record<string, number>)] : [];
        }),
    }),
  },
  {
    kind: "classroom",
    Layer: placeholderLayer("classroom", {
      label: "Tiện ích lớp học",
      boxes: (doc) => [
        ...(doc.classroomTimer?.visible
          ? [{ id: "timer", x: doc.classroomTimer.x, y: doc.classroomTimer.y, width: 240, height: 120, caption: "Đồng hồ lớp" }]
          : []),
        ...(doc.classroomPicker?.visible
          ? [{ id: "picker", x: doc.classroomPicker.x, y: doc.classroomPicker.y, width: 240, height: 120, caption: "Gọi tên" }]
          : []),
      ],
    }),
  },
];
