// The miniature of a paper, drawn with CSS backgrounds only, for the gallery
// cards and the new-notebook dialog.
import type { CSSProperties } from "react";
import type { PaperEntry } from "../paper/catalogue";

const DEFAULT_LINE = "rgba(100, 116, 139, 0.25)";

export function paperSwatchStyle(paper: PaperEntry): CSSProperties {
  const spec = paper.grid_spec as Record<string, unknown> & { type: string };
  const hex = (key: string) => (typeof spec[key] === "string" ? (spec[key] as string) : undefined);
  const line = hex("line_hex") ?? hex("minor_hex") ?? DEFAULT_LINE;
  const base: CSSProperties = { backgroundColor: paper.background_hex };
  switch (spec.type) {
    case "grid":
    case "engineering":
      return {
        ...base,
        backgroundImage: `linear-gradient(${line} 1px, transparent 1px), linear-gradient(90deg, ${line} 1px, transparent 1px)`,
        backgroundSize: "12px 12px",
      };
    case "cartesian": {
      const axis = hex("axis_hex") ?? "#334155";
      return {
        ...base,
        backgroundImage: [
          `linear-gradient(90deg, transparent calc(50% - 0.75px), ${axis} calc(50% - 0.75px), ${axis} calc(50% + 0.75px), transparent calc(50% + 0.75px))`,
          `linear-gradient(transparent calc(50% - 0.75px), ${axis} calc(50% - 0.75px), ${axis} calc(50% + 0.75px), transparent calc(50% + 0.75px))`,
          `linear-gradient(${line} 1px, transparent 1px)`,
          `linear-gradient(90deg, ${line} 1px, transparent 1px)`,
        ].join(", "),
        backgroundSize: "100% 100%, 100% 100%, 10px 10px, 10px 10px",
      };
    }
    case "lined":
    case "ruled":
    case "cornell":
    case "music": {
      const pitch = paper.id === "lined_wide" ? 14 : 11;
      const layers = [`linear-gradient(transparent ${pitch}px, ${line} ${pitch}px, ${line} ${pitch + 1}px)`];
      const sizes = [`100% ${pitch + 1}px`];
      const margin = hex("margin_line_hex");
      if (spec.type === "lined" && margin) {
        layers.unshift(`linear-gradient(90deg, transparent 14px, ${margin} 14px, ${margin} 15px, transparent 15px)`);
        sizes.unshift("100% 100%");
      }
      if (spec.type === "cornell") {
        layers.unshift(
          "linear-gradient(90deg, rgba(220,38,38,.12) 26px, transparent 26px)",
          "linear-gradient(0deg, rgba(37,87,214,.1) 16px, transparent 16px)",
        );
        sizes.unshift("100% 100%", "100% 100%");
      }
      return { ...base, backgroundImage: layers.join(", "), backgroundSize: sizes.join(", ") };
    }
    case "dots":
    case "dotted":
    case "isometric":
      return {
        ...base,
        backgroundImage: `radial-gradient(circle, ${hex("dot_hex") ?? line} 1.2px, transparent 1.2px)`,
        backgroundSize: "11px 11px",
      };
    case "planner_weekly": {
      const accent = hex("accent_hex") ?? "#2563eb";
      return {
        ...base,
        backgroundImage: `linear-gradient(${accent} 10px, transparent 10px), linear-gradient(90deg, ${line} 1px, transparent 1px)`,
        backgroundSize: "100% 100%, 14.28% 100%",
      };
    }
    case "planner_daily": {
      const accent = hex("accent_hex") ?? "#2563eb";
      return {
        ...base,
        backgroundImage: `linear-gradient(90deg, transparent 38%, ${accent} 38%, ${accent} calc(38% + 1.5px), transparent calc(38% + 1.5px)), linear-gradient(${line} 1px, transparent 1px)`,
        backgroundSize: "100% 100%, 100% 10px",
      };
    }
    default:
      return base;
  }
}
