// Every kind of board item and the renderer that draws it, bottom to top.
import type { ComponentType } from "react";
import { BeautifiedLayer } from "./BeautifiedNode";
import { CalculatorLayer } from "./CalculatorNode";
import { GeometryLayer } from "./GeometryLayer";
import { ClassroomLayer } from "./ClassroomCards";
import { GraphFrameLayer } from "./GraphFrameNode";
import { InstrumentLayer } from "./InstrumentLayer";
import { PictureLayer } from "./PictureNode";
import { TextBoxLayer } from "./TextBoxNode";
import { ThreeDLayer } from "./ThreeDFrame";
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
  { kind: "threeDItems", Layer: ThreeDLayer },
  { kind: "webVideos", Layer: WebVideoLayer },
  { kind: "graphs", Layer: GraphFrameLayer },
  { kind: "varTables", Layer: VarTableLayer },
  { kind: "calculators", Layer: CalculatorLayer },
  { kind: "stemTools", Layer: InstrumentLayer },
  { kind: "classroom", Layer: ClassroomLayer },
];
