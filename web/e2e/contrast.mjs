// Text contrast as the page draws it: for every visible piece of text under a
// root, the colour of its letters against the colour behind them, both with
// the opacities of everything above them folded in, as WCAG computes it.

/**
 * Texts under `rootSelector` (every match) whose contrast is below `min`.
 * A text sitting on the board's own paper, which shows through the widget
 * overlay, is measured against `paper` (an [r, g, b] triple). Disabled
 * controls are left out: they are meant to look faint.
 */
export function lowContrastTexts(page, rootSelector, { min = 4.5, paper = [255, 255, 255] } = {}) {
  return page.evaluate(
    ({ rootSelector, min, paper }) => {
      const parse = (text) => {
        const m = text.match(/rgba?\(([^)]+)\)/);
        if (!m) return null;
        const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
        return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
      };
      const over = (top, under) => ({
        r: top.r * top.a + under.r * (1 - top.a),
        g: top.g * top.a + under.g * (1 - top.a),
        b: top.b * top.a + under.b * (1 - top.a),
        a: 1,
      });
      const luminance = ({ r, g, b }) => {
        const lin = (v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
      };
      const ratio = (a, b) => {
        const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (hi + 0.05) / (lo + 0.05);
      };
      const opacityOf = (el) => {
        let o = 1;
        for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
        return o;
      };
      // The colour behind an element: its own background and its ancestors', layered.
      // An ancestor counts only where it lies under the text: a tick mark's
      // label hangs outside the tick's own thin box.
      const backgroundOf = (el) => {
        const box = el.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const layers = [];
        for (let e = el; e; e = e.parentElement) {
          if (e.classList.contains("widget-overlay")) {
            layers.push({ r: paper[0], g: paper[1], b: paper[2], a: 1 });
            break;
          }
          const r = e.getBoundingClientRect();
          if (e !== document.documentElement && e !== document.body && (x < r.left || x > r.right || y < r.top || y > r.bottom)) continue;
          const style = getComputedStyle(e);
          const bg = parse(style.backgroundColor);
          if (bg && bg.a > 0) layers.push(bg);
          if (bg && bg.a >= 1) break;
        }
        let colour = { r: 255, g: 255, b: 255, a: 1 };
        for (const layer of layers.reverse()) colour = over(layer, colour);
        return colour;
      };
      const visible = (el) => {
        const rect = el.getBoundingClientRect();
        if (rect.width < 1 || rect.height < 1) return false;
        const style = getComputedStyle(el);
        return style.visibility !== "hidden" && style.display !== "none" && opacityOf(el) > 0.05;
      };
      const describe = (el) => {
        const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
        return `${el.tagName.toLowerCase()}${cls}`;
      };

      const found = [];
      const seen = new Set();
      const check = (el, text) => {
        if (seen.has(el) || !visible(el)) return;
        seen.add(el);
        if (el.closest(":disabled, [aria-disabled='true'], .katex, svg, canvas")) return;
        const style = getComputedStyle(el);
        const fg = parse(style.color);
        if (!fg) return;
        const bg = backgroundOf(el);
        const letters = over({ ...fg, a: fg.a * opacityOf(el) }, bg);
        const r = ratio(letters, bg);
        if (r < min) {
          found.push({
            text: text.trim().slice(0, 40),
            where: `${el.parentElement ? describe(el.parentElement) + " > " : ""}${describe(el)}`,
            ratio: Math.round(r * 100) / 100,
            colour: style.color,
          });
        }
      };
      for (const root of document.querySelectorAll(rootSelector)) {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.textContent.trim() !== "" && node.parentElement) check(node.parentElement, node.textContent);
        }
        for (const field of root.querySelectorAll("input:not([type=checkbox]):not([type=radio]):not([type=range]):not([type=color]), textarea, select")) {
          const value = field.tagName === "SELECT" ? field.selectedOptions[0]?.textContent ?? "" : field.value;
          if (value.trim() !== "") check(field, value);
        }
      }
      return found;
    },
    { rootSelector, min, paper },
  );
}
