// Formulas of notebooks saved before formulas stored the size they are drawn
// at, and the boxes the board draws them in, for the browser tests.

/** A formula at the box the old insert gave it from its length alone, on a page `pageWidth` wide. */
export const guessedFormula = (id, latex, size, x, y, pageWidth = 1280) => ({
  id, x, y,
  width: Math.max(160, Math.min(pageWidth - 120, Math.round(latex.length * size * 0.55 + 60))),
  height: Math.round(size * 2.2),
  text: latex, latex, isFormula: true, fontStyle: "print", fontSize: size,
  color: "#0f172a", candidates: [latex], engineUsed: "manual", originalStrokes: [],
});

/** Each formula's stored box and the box the board draws it in, in page units, on the shown page. */
export const storedAndDrawn = (page) =>
  page.evaluate(() => {
    const engine = window.__VELLORA_PREVIEW__.services.engine;
    const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
    return engine.page.beautifiedItems.map((b) => {
      const r = document.querySelector(`.beautified-node[data-id="${b.id}"]`).getBoundingClientRect();
      const a = engine.camera.toPage(r.left - wet.left, r.top - wet.top);
      const z = engine.camera.toPage(r.right - wet.left, r.bottom - wet.top);
      return { id: b.id, stored: { x: b.x, y: b.y, width: b.width, height: b.height }, drawn: { x: a.x, y: a.y, width: z.x - a.x, height: z.y - a.y } };
    });
  });

/** Whether two boxes are the same within a unit: borders and rounding up of a measured size. */
export const sameBox = (a, b) => ["x", "y", "width", "height"].every((k) => Math.abs(a[k] - b[k]) <= 1);

/** The boxes once every formula on the shown page is stored as drawn, or as they are after as long as a hang would take. */
export async function boxesOnceStoredAsDrawn(page) {
  let boxes = await storedAndDrawn(page);
  for (const end = Date.now() + 60_000; boxes.some((b) => !sameBox(b.stored, b.drawn)) && Date.now() < end; ) {
    await page.evaluate(() => new Promise(requestAnimationFrame));
    boxes = await storedAndDrawn(page);
  }
  return boxes;
}

/** The presses below `stored`, across its width, that reach the formula `id` instead of what lies there. */
export const pressesBelowTaken = (page, boxes, fractions = [0.1, 0.3, 0.5, 0.7, 0.9]) =>
  page.evaluate(
    ({ boxes, fractions }) => {
      const engine = window.__VELLORA_PREVIEW__.services.engine;
      const wet = document.querySelector(".board-canvas-wet").getBoundingClientRect();
      const found = [];
      for (const { id, stored } of boxes) {
        const node = document.querySelector(`.beautified-node[data-id="${id}"]`);
        for (let below = 1; below <= 40; below += 3) {
          for (const f of fractions) {
            const s = engine.camera.toScreen(stored.x + stored.width * f, stored.y + stored.height + below);
            const hit = document.elementFromPoint(wet.left + s.x, wet.top + s.y);
            if (node.contains(hit)) found.push(`${id}: ${below} below at ${f}`);
          }
        }
      }
      return found;
    },
    { boxes, fractions },
  );
