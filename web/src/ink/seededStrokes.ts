// Seeded random pen strokes spread over a 1280 × 820 page: the same page of
// ink for every run of a browser test or a benchmark that asks for the same
// seed. Test support only; the shipped code never imports it.
import type { Stroke } from "../document/types";
import { strokeBounds } from "./geometry";

export function randomStrokes(count: number, seed = 7, pointsPerStroke = 16): Stroke[] {
  const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  return Array.from({ length: count }, (_, i) => {
    let x = rnd() * 1240 + 20;
    let y = rnd() * 780 + 20;
    let a = rnd() * Math.PI * 2;
    const points: number[] = [];
    for (let k = 0; k < pointsPerStroke; k++) {
      points.push(x, y, 0.5);
      a += (rnd() - 0.5) * 0.8;
      x += Math.cos(a) * 3;
      y += Math.sin(a) * 3;
    }
    return { id: `st_${i}`, tool: "pen", color: "#0f172a", width: 2.5, layer: "base", bbox: strokeBounds(points), points };
  });
}
