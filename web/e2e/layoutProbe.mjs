// Geometry checks of what a teacher sees: a control another element lies
// over, a text cut by its box, a one-line label that wrapped, a text an
// overlay sits on. Every check runs in the page on the laid-out boxes and
// answers a list of findings (empty when all is well), so a test can print
// what it found next to where it looked.

/** What a teacher presses or types into. A checkbox is reached through its label. */
export const CONTROLS = "button, input:not([type=hidden]), select, textarea, a[href], [role=tab], label:has(input[type=checkbox])";

/** Nearer than this to a control, a text line reads as glued to it (a focus ring takes 4 px of it). */
export const TOUCH = 2;

/** Text a teacher reads in a dialog: headings, labels, hints and paragraphs. */
export const READ_TEXTS = "h1, h2, h3, h4, label, legend, p, li, .hint, .field > span";

/**
 * Lays the probe's helpers on the page's window once: the part of an
 * element's box that shows (inside the window and every box that clips it,
 * a scrolled dialog body for one), whether it is drawn at all, and a short
 * name for a finding.
 */
function installProbe(page) {
  return page.evaluate(() => {
    if (window.__layoutProbe) return;
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      let left = Math.max(r.left, 0);
      let top = Math.max(r.top, 0);
      let right = Math.min(r.right, innerWidth);
      let bottom = Math.min(r.bottom, innerHeight);
      for (let a = el.parentElement; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const c = a.getBoundingClientRect();
        left = Math.max(left, c.left);
        top = Math.max(top, c.top);
        right = Math.min(right, c.right);
        bottom = Math.min(bottom, c.bottom);
      }
      return right - left >= 2 && bottom - top >= 2 ? { left, top, right, bottom } : null;
    };
    const drawn = (el) => {
      if (!el.isConnected || el.closest("[hidden], [aria-hidden=true]")) return false;
      // The body of a closed disclosure is not drawn, whatever box it reports.
      if (el.closest("details:not([open]) > :not(summary)")) return false;
      const s = getComputedStyle(el);
      if (s.visibility !== "visible") return false;
      for (let a = el; a; a = a.parentElement) if (Number(getComputedStyle(a).opacity) === 0) return false;
      const r = el.getBoundingClientRect();
      return r.width >= 2 && r.height >= 2;
    };
    const name = (el) => {
      const text = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "")
        .trim()
        .replace(/\s+/g, " ");
      const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\s+/).join(".") : "";
      return el.tagName.toLowerCase() + cls + (text ? ` “${text.slice(0, 40)}”` : "");
    };
    window.__layoutProbe = { shown, drawn, name };
  });
}

/**
 * Controls under `root` that another element covers: at the centre and four
 * points inset from the corners of the control's shown box, the topmost
 * element must be the control or lie inside it (a label's own checkbox
 * included). `skip` names controls not to look at.
 */
export async function coveredControls(page, root = "body", { controls = CONTROLS, skip = null } = {}) {
  await installProbe(page);
  return page.evaluate(
    ([root, controls, skip]) => {
      const { shown, drawn, name } = window.__layoutProbe;
      const found = [];
      for (const scope of document.querySelectorAll(root)) {
        for (const el of scope.querySelectorAll(controls)) {
          if (skip && el.matches(skip)) continue;
          if (!drawn(el) || getComputedStyle(el).pointerEvents === "none") continue;
          const box = shown(el);
          if (!box) continue;
          // A round control's corners are not its own: step in past the curve.
          const round = Math.min(parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0, (box.right - box.left) / 2);
          const inX = Math.min(Math.max(4, round * 0.3 + 2), (box.right - box.left) / 4);
          const inY = Math.min(Math.max(4, round * 0.3 + 2), (box.bottom - box.top) / 4);
          const points = [
            [(box.left + box.right) / 2, (box.top + box.bottom) / 2],
            [box.left + inX, box.top + inY],
            [box.right - inX, box.top + inY],
            [box.left + inX, box.bottom - inY],
            [box.right - inX, box.bottom - inY],
          ];
          for (const [x, y] of points) {
            const hit = document.elementFromPoint(x, y);
            if (!hit || hit === el || el.contains(hit)) continue;
            if (hit instanceof HTMLLabelElement && hit.control === el) continue;
            found.push({ control: name(el), at: [Math.round(x), Math.round(y)], under: name(hit) });
            break;
          }
        }
      }
      return found;
    },
    [root, controls, skip],
  );
}

/**
 * Texts under `root` that do not show whole: a box that hides or ellipsizes
 * what runs past it (scrollWidth or scrollHeight beyond its own size), a
 * text line another element is drawn over, and a button's or tab's label
 * that wrapped onto a second line. `skip` names
 * elements not to look at.
 */
export async function cutTexts(page, root = "body", { skip = null, controls = CONTROLS } = {}) {
  await installProbe(page);
  return page.evaluate(
    ([root, skip, controlSelector, touch]) => {
      const { shown, drawn, name } = window.__layoutProbe;
      const found = [];
      const ownText = (el) =>
        [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
      const lines = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        // Rects of one line share most of their height; count distinct line middles.
        const mids = [];
        for (const r of rects) {
          const mid = r.top + r.height / 2;
          if (!mids.some((m) => Math.abs(m - mid) < r.height / 2)) mids.push(mid);
        }
        return mids.length;
      };
      // The element drawn over the start, middle or end of one of `el`'s own text lines, if any.
      const coveredAt = (el) => {
        const clip = shown(el);
        if (!clip) return null;
        for (const node of el.childNodes) {
          if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === "") continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const r of range.getClientRects()) {
            const y = r.top + r.height / 2;
            if (r.width < 4 || y < clip.top || y > clip.bottom) continue;
            for (const x of [r.left + 2, (r.left + r.right) / 2, r.right - 2]) {
              if (x < clip.left || x > clip.right) continue;
              const hit = document.elementFromPoint(x, y);
              if (hit && hit !== el && !el.contains(hit) && !hit.contains(el)) return hit;
            }
          }
        }
        return null;
      };
      // A control whose box (and the focus ring drawn around it) comes within
      // `TOUCH` px of one of `el`'s own text lines: the text reads as glued to it.
      const crowdedBy = (el, controls) => {
        const rects = [];
        for (const node of el.childNodes) {
          if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === "") continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
        }
        for (const c of controls) {
          if (c === el || c.contains(el) || el.contains(c) || (c.labels && [...c.labels].includes(el))) continue;
          const b = c.getBoundingClientRect();
          const t = touch;
          if (rects.some((r) => b.left - t < r.right && r.left < b.right + t && b.top - t < r.bottom && r.top < b.bottom + t)) return c;
        }
        return null;
      };
      for (const scope of document.querySelectorAll(root)) {
        const controls = [...scope.querySelectorAll(controlSelector)].filter(drawn);
        for (const el of [scope, ...scope.querySelectorAll("*")]) {
          if (skip && el.closest(skip)) continue;
          if (el.matches("input, textarea, select, svg, svg *, canvas, .katex *, [contenteditable=true], [contenteditable=true] *")) continue;
          if (!drawn(el)) continue;
          const s = getComputedStyle(el);
          const hasText = ownText(el) || (el.textContent.trim() !== "" && el.children.length > 0 && [...el.children].every((c) => !c.matches("div, section, ul, ol, p, form")));
          if (!hasText) continue;
          const clipsX = s.overflowX === "hidden" || s.overflowX === "clip" || s.textOverflow === "ellipsis";
          const clipsY = s.overflowY === "hidden" || s.overflowY === "clip";
          if (clipsX && el.scrollWidth > el.clientWidth + 1) {
            found.push({ text: name(el), cut: "width", needs: el.scrollWidth, has: el.clientWidth });
            continue;
          }
          if (clipsY && el.scrollHeight > el.clientHeight + 1 && s.display !== "inline") {
            found.push({ text: name(el), cut: "height", needs: el.scrollHeight, has: el.clientHeight });
            continue;
          }
          const under = ownText(el) ? coveredAt(el) : null;
          if (under) {
            found.push({ text: name(el), cut: "covered", under: name(under) });
            continue;
          }
          // A control's own label is the control's; only texts standing beside controls can be crowded.
          const crowd = ownText(el) && !el.closest(controlSelector) ? crowdedBy(el, controls) : null;
          if (crowd) {
            found.push({ text: name(el), cut: "touches", control: name(crowd) });
            continue;
          }
          if (el.matches("button, [role=tab], .btn") && ownText(el) && lines(el) > 1) {
            found.push({ text: name(el), cut: "wrapped", lines: lines(el) });
          }
        }
      }
      return found;
    },
    [root, skip, controls, TOUCH],
  );
}

/**
 * Texts under `root` (headings, labels, hints…) that an element matching
 * `over` lies on: each text's line boxes against each overlay's box.
 */
export async function textsUnder(page, over, root = "body", { texts = READ_TEXTS } = {}) {
  await installProbe(page);
  return page.evaluate(
    ([over, root, texts]) => {
      const { drawn, name } = window.__layoutProbe;
      const overlays = [...document.querySelectorAll(over)].filter(drawn).map((o) => o.getBoundingClientRect());
      const found = [];
      for (const scope of document.querySelectorAll(root)) {
        for (const el of scope.querySelectorAll(texts)) {
          if (!drawn(el)) continue;
          const range = document.createRange();
          range.selectNodeContents(el);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
          const hit = rects.some((r) =>
            overlays.some((o) => o.left < r.right && r.left < o.right && o.top < r.bottom && r.top < o.bottom),
          );
          if (hit) found.push(name(el));
        }
      }
      return found;
    },
    [over, root, texts],
  );
}

/** Both geometry checks of `root` at once, labelled with `where`. */
export async function layoutFaults(page, where, root = "body", options = {}) {
  const covered = await coveredControls(page, root, options);
  const cut = await cutTexts(page, root, options);
  return [...covered.map((f) => ({ where, ...f })), ...cut.map((f) => ({ where, ...f }))];
}
