import {
  FileText,
  Globe,
  Image,
  MessageSquarePlus,
  Presentation,
  Sigma,
  Timer,
  Type,
  Users,
  Video,
} from "lucide-react";
import { Group, RibbonButton, Sep, toolButtons, type RibbonTabProps } from "./RibbonParts";

/** The insert tab: files and the web, text boxes and formulas, the classroom tools. */
export function RibbonInsertTab({ tools, dispatch }: RibbonTabProps) {
  const toolBtn = toolButtons(tools.tool, dispatch);
  return (
    <>
      <Group>
        <RibbonButton inserts icon={FileText} text="PDF" onClick={() => dispatch("ins-pdf")} />
        <RibbonButton inserts icon={Presentation} text="Slide PPTX / Keynote" onClick={() => dispatch("ins-ppt")} />
        <RibbonButton inserts icon={Image} text="Ảnh" onClick={() => dispatch("ins-image")} />
        <RibbonButton inserts icon={Video} text="Video" onClick={() => dispatch("ins-video")} />
        <RibbonButton inserts icon={Globe} text="Web / YouTube" onClick={() => dispatch("ins-web")} />
      </Group>
      <Sep />
      <Group>
        {toolBtn("text", Type, "Ô chữ")}
        <RibbonButton inserts icon={Sigma} text="Công thức" title="Gõ công thức Toán / Lý / Hoá bằng LaTeX (KaTeX)" onClick={() => dispatch("ins-formula")} />
        <RibbonButton inserts icon={MessageSquarePlus} text="Ghi chú lề" onClick={() => dispatch("margin-note")} />
      </Group>
      <Sep />
      <Group>
        <RibbonButton inserts icon={Timer} text="Đồng hồ lớp" onClick={() => dispatch("timer")} />
        <RibbonButton inserts icon={Users} text="Gọi tên" onClick={() => dispatch("random-name")} />
      </Group>
    </>
  );
}
