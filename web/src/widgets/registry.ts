// Every kind of board item and the renderer that draws it, bottom to top. A
// kind whose widget is not built yet has a placeholder here; its own module
// replaces that entry when it lands.
import type { ComponentType } from "react";
import type { StemTools } from "../document/types";
import { BeautifiedLayer } from "./BeautifiedNode";
import { CalculatorLayer } from "./CalculatorNode";
import { GeometryLayer } from "./GeometryLayer";
import { GraphFrameLayer } from "./GraphFrameNode";
import { PictureLayer } from "./PictureNode";
import { placeholderLayer, type PlaceholderBox } from "./Placeholder";
import { TextBoxLayer } from "./TextBoxNode";
import { ThreeDLayer } from "./ThreeDFrame";
import type { WidgetLayerProps } from "./types";
import { VarTableLayer } from "./VarTableNode";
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
  { kind: "geometry", Layer: GeometryLayer },
  { kind: "images", Layer: PictureLayer },
  { kind: "texts", Layer: TextBoxLayer },
  { kind: "beautifiedItems", Layer: BeautifiedLayer },
  { kind: "threeDItems", Layer: ThreeDLayer },
  { kind: "webVideos", Layer: WebVideoLayer },
  { kind: "graphs", Layer: GraphFrameLayer },
  { kind: "varTables", Layer: VarTableLayer },
  { kind: "calculators", Layer: CalculatorLayer },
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
