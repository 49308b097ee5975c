import { FolderOpen, Maximize2, Moon, PanelLeft, PanelLeftOpen, Presentation, Ruler, Sun } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { Group, RibbonButton, Sep, type RibbonTabProps } from "./RibbonParts";

/** The view tab: the side columns and rulers, zoom, presenting and the theme. */
export function RibbonViewTab({ dispatch }: RibbonTabProps) {
  const flags = useAppStore(
    useShallow((s) => ({ drawDetached: s.drawDetached, outlineOpen: s.outlineOpen, drawerOpen: s.drawerOpen, showRuler: s.showRuler })),
  );
  const theme = useSettingsStore((s) => s.theme);
  return (
    <>
      <Group>
        <RibbonButton icon={PanelLeft} text="Trang & Mục lục" active={flags.outlineOpen} onClick={() => dispatch("view-outline")} />
        <RibbonButton icon={FolderOpen} text="Cây thư viện" active={flags.drawerOpen} onClick={() => dispatch("view-library")} />
        <RibbonButton icon={Ruler} text="Thước kẻ lề" active={flags.showRuler} onClick={() => dispatch("view-ruler")} />
        <RibbonButton icon={PanelLeftOpen} text="Thanh vẽ dọc" active={flags.drawDetached} onClick={() => dispatch("view-detach-draw")} />
      </Group>
      <Sep />
      <Group>
        <RibbonButton icon={Maximize2} text="Vừa trang" onClick={() => dispatch("view-fit")} />
        <RibbonButton text="100%" onClick={() => dispatch("view-100")} />
        <RibbonButton icon={Presentation} text="Trình chiếu" onClick={() => dispatch("view-present")} />
      </Group>
      <Sep />
      <Group>
        <RibbonButton
          icon={theme === "dark" ? Sun : Moon}
          text={theme === "dark" ? "Chuyển nền Sáng" : "Chuyển nền Tối"}
          onClick={() => dispatch("view-theme")}
        />
      </Group>
    </>
  );
}
