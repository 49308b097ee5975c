// Every kind of board item and the renderer that draws it, bottom to top. A
// kind whose widget is not built yet has a placeholder here; its own module
// replaces that entry when it lands.
import type { ComponentType } from "react";
import { BeautifiedLayer } from "./BeautifiedNode";
import { CalculatorLayer } from "./CalculatorNode";
import { GeometryLayer } from "./GeometryLayer";
import { ClassroomLayer } from "./ClassroomCards";
import { GraphFrameLayer } from "./GraphFrameNode";
import { InstrumentLayer } from "./InstrumentLayer";
import { PictureLayer } from "./PictureNode";
import { placeholderLayer } from "./Placeholder";
import { TextBoxLayer } from "./TextBoxNode";
import type { WidgetLayerProps } from "./types";
import { VarTableLayer } from "./VarTableNode";
import { WebVideoLayer } from "./WebVideoFrame";

export interface WidgetRenderer {
  kind: string;
  Layer: ComponentType<WidgetLayerProps>;
}

export const WIDGET_RENDERERS: readonly WidgetRenderer[] = [
  { kind: "geometry", Layer: GeometryLayer },
  { kind: "images", Layer: PictureLayer },
  { kind: "texts", Layer: TextBoxLayer },
  { kind: "beautifiedItems", Layer: BeautifiedLayer },
  {
    kind: "threeDItems",
    Layer: placeholderLayer("threeDItems", {
      label: "Khung 3D",
      selectable: true,
      boxes: (_doc, page) => page.threeDItems.map((f) => ({ id: f.id, x: f.x, y: f.y, width: f.width, height: f.height, caption: f.title })),
    }),
  },
  { kind: "webVideos", Layer: WebVideoLayer },
  { kind: "graphs", Layer: GraphFrameLayer },
  { kind: "varTables", Layer: VarTableLayer },
  { kind: "calculators", Layer: CalculatorLayer },
  { kind: "stemTools", Layer: InstrumentLayer },
  { kind: "classroom", Layer: ClassroomLayer },
];
