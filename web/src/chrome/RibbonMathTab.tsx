import { Calculator, ChartLine, Compass, DraftingCompass, FileBox, Library, Pyramid, Ruler, Sigma } from "lucide-react";
import { Group, RibbonButton, Sep, toolButtons, type RibbonTabProps } from "./RibbonParts";

/** The maths and 3-D tab. */
export function RibbonMathTab({ doc, tools, dispatch }: RibbonTabProps) {
  const toolBtn = toolButtons(tools.tool, dispatch);
  return (
    <>
      <Group>
        <RibbonButton inserts icon={Sigma} text="Gõ công thức" title="Gõ và chèn công thức Toán KaTeX" onClick={() => dispatch("ins-formula")} />
        {toolBtn("geometry", DraftingCompass, "Dựng hình 2D")}
        <RibbonButton inserts icon={ChartLine} text="Đồ thị & BBT" onClick={() => dispatch("math-graph")} />
        <RibbonButton inserts icon={Calculator} text="Máy tính" onClick={() => dispatch("math-calc")} />
      </Group>
      <Sep />
      <Group>
        <RibbonButton icon={Ruler} text="Thước kẻ" active={doc.stemTools.ruler !== null} onClick={() => dispatch("ruler")} />
        <RibbonButton icon={Compass} text="Đo góc" active={doc.stemTools.protractor !== null} onClick={() => dispatch("protractor")} />
      </Group>
      <Sep />
      {/* Three glyphs a teacher tells apart when the row is too narrow for their texts. */}
      <Group>
        <RibbonButton inserts icon={Pyramid} text="Hình chóp 3D" onClick={() => dispatch("open-3d")} />
        <RibbonButton inserts icon={Library} text="Kho 3D NVIDIA" onClick={() => dispatch("ins-nvidia")} />
        <RibbonButton inserts icon={FileBox} text="Tệp 3D (GLB/USD)" onClick={() => dispatch("ins-3d")} />
      </Group>
    </>
  );
}
