// The lesson document, schema version 2. Field order in these records is the
// order in which a new lesson is written; it carries no meaning when read.

export interface AssetRef {
  assetHash: string;
  ext: string;
  mime: string;
  bytes: number;
}

export interface BackgroundAsset extends AssetRef {
  pageNumber?: number;
}

export type Layer = "base" | "overlay";

export interface Stroke {
  id: string;
  tool: "pen" | "highlighter";
  color: string;
  width: number;
  layer: Layer;
  bbox: [number, number, number, number];
  points: number[];
}

export interface Shape {
  id: string;
  kind: "line" | "arrow" | "rect" | "ellipse" | "triangle" | "diamond" | "polygon";
  color: string;
  width: number;
  layer?: Layer;
  points: number[];
  dashed?: boolean;
  fill?: string;
}

export interface TextBox {
  id: string;
  x: number;
  y: number;
  width: number;
  text: string;
  color: string;
  fontSize: number;
  /** The drawn height of the box, which grows with its wrapped text; absent until it is typed into. */
  height?: number;
}

export interface BeautifiedItem {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
  latex: string | null;
  isFormula: boolean;
  fontStyle: "print" | "patrick" | "pangolin";
  fontSize: number;
  color: string;
  candidates: string[];
  engineUsed: "apple_vision" | "winrt_ocr" | "manual" | "byok_ai";
  originalStrokes: Stroke[];
}

export interface ImageItem {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  asset: AssetRef;
  label?: string;
}

export interface ThreeDItem {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  showDashedHiddenEdges: boolean;
  camera: { position: [number, number, number]; target: [number, number, number] };
  drawThrough: boolean;
  kind: "geometry" | "science-model";
  title: string;
  geometryPreset?: "pyramid" | "prism" | "cube" | "oxyz";
  sciencePreset?: "dna" | "atom" | "custom-glb" | "custom-obj" | "nvidia-simready";
  modelAsset?: AssetRef;
  nvidiaAssetId?: string;
  showGrid?: boolean;
  wireframe?: boolean;
}

export interface WebVideoItem {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  kind: "video" | "web";
  title: string;
  src: string;
  asset?: AssetRef;
  drawThrough: boolean;
}

/** One object of a plane construction; the fields beyond these depend on `kind`. */
export interface GeometryObject {
  id: string;
  kind:
    | "point"
    | "midpoint"
    | "intersection"
    | "segment"
    | "line"
    | "ray"
    | "circle"
    | "polygon"
    | "perpendicular"
    | "parallel"
    | "tangent";
  color?: string;
  hidden?: boolean;
  [field: string]: unknown;
}

export interface GraphFunction {
  id: string;
  expr: string;
  color: string;
  hidden?: boolean;
}

export interface GraphFrame {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  view: { xMin: number; xMax: number; yMin: number; yMax: number };
  functions: GraphFunction[];
}

export interface VarTable {
  id: string;
  x: number;
  y: number;
  width: number;
  expr: string;
  xMin: number;
  xMax: number;
}

export interface Calculator {
  id: string;
  x: number;
  y: number;
  degrees: boolean;
  history: { expr: string; result: string }[];
}

export interface Page {
  id: string;
  name: string;
  width: number;
  height: number;
  paper: string;
  backgroundAsset: BackgroundAsset | null;
  strokes: Stroke[];
  shapes: Shape[];
  texts: TextBox[];
  beautifiedItems: BeautifiedItem[];
  images: ImageItem[];
  threeDItems: ThreeDItem[];
  webVideos: WebVideoItem[];
  geometry: GeometryObject[];
  graphs: GraphFrame[];
  varTables: VarTable[];
  calculators: Calculator[];
  slideContent?: { title: string; paragraphs: string[] };
}

export interface StemTools {
  ruler: { x: number; y: number; angle: number; length: number } | null;
  protractor: { x: number; y: number; angle: number; radius: number } | null;
  compass: { x: number; y: number; radius: number; angle: number } | null;
  axes2d: { x: number; y: number; width: number; height: number; step: number } | null;
}

export interface ClassroomTimer {
  visible: boolean;
  x: number;
  y: number;
  initialSec: number;
  remainingSec: number;
  endsAtMs: number | null;
}

export interface ClassroomPicker {
  visible: boolean;
  x: number;
  y: number;
}

export interface LessonDocument {
  schemaVersion: 2;
  id: string;
  title: string;
  mode: "paged" | "infinite";
  activePageIndex: number;
  updatedAtMs: number;
  pages: Page[];
  infiniteBoard: Page;
  stemTools: StemTools;
  classroomTimer: ClassroomTimer;
  classroomPicker: ClassroomPicker;
  coverId?: string;
}

export const PLACEHOLDER_ID = "placeholder";
export const PAGE_WIDTH = 1280;
export const PAGE_HEIGHT = 820;

/** What an importer hands back: a change to the lesson and, at times, a word for the teacher. */
export interface ImportPatch {
  apply(doc: LessonDocument): LessonDocument;
  notice?: string;
}
