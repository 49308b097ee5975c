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
        <RibbonButton icon={FileText} text="PDF" onClick={() => dispatch("ins-pdf")} />
        <RibbonButton icon={Presentation} text="Slide PPTX / Keynote" onClick={() => dispatch("ins-ppt")} />
        <RibbonButton icon={Image} text="Ảnh" onClick={() => dispatch("ins-image")} />
        <RibbonButton icon={Video} text="Video" onClick={() => dispatch("ins-video")} />
        <RibbonButton icon={Globe} text="Web / YouTube" onClick={() => dispatch("ins-web")} />
      </Group>
      <Sep />
      <Group>
        {toolBtn("text", Type, "Ô chữ")}
        <RibbonButton icon={Sigma} text="Công thức" title="Gõ công thức Toán / Lý / Hoá bằng LaTeX (KaTeX)" onClick={() => dispatch("ins-formula")} />
        <RibbonButton icon={MessageSquarePlus} text="Ghi chú lề" onClick={() => dispatch("margin-note")} />
      </Group>
      <Sep />
      <Group>
        <RibbonButton icon={Timer} text="Đồng hồ lớp" onClick={() => dispatch("timer")} />
        <RibbonButton icon={Users} text="Gọi tên" onClick={() => dispatch("random-name")} />
      </Group>
    </>
  );
}
