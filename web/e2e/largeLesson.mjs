// A lesson of megabytes as a teacher's long notebook is: pages of 200 pen
// strokes of 120 points, each page with a note. The first page's last
// stroke is a thick black line across the middle, where a test can look for
// it on the board.
export const LINE = { from: [200, 410], to: [1080, 410], width: 14 };

/** A lesson document of about `bytes` bytes of JSON, `perPage` strokes to a page. */
export function largeLesson(id, bytes, title = "Bài 5: Phân số", perPage = 200) {
  let seed = 1;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const pages = [];
  let size = 0;
  while (size + 8192 < bytes) {
    const n = pages.length;
    const strokes = [];
    for (let s = 0; s < perPage && size + 8192 < bytes; s++) {
      // A handwritten word: a short wandering line somewhere on the page.
      const points = [];
      let [x, y] = [40 + next() * 1160, 40 + next() * 720];
      let [minX, minY, maxX, maxY] = [x, y, x, y];
      for (let i = 0; i < 120; i++) {
        x = Math.min(1270, Math.max(10, x + (next() - 0.45) * 6));
        y = Math.min(810, Math.max(10, y + (next() - 0.5) * 6));
        [minX, minY, maxX, maxY] = [Math.min(minX, x), Math.min(minY, y), Math.max(maxX, x), Math.max(maxY, y)];
        points.push(Math.round(x * 100) / 100, Math.round(y * 100) / 100, Math.round((0.2 + next() * 0.8) * 1000) / 1000);
      }
      const bbox = [minX, minY, maxX, maxY].map((v) => Math.round(v * 100) / 100);
      strokes.push({ id: `st_m${n}_${s}`, tool: "pen", color: "#1d4ed8", width: 2.5, layer: "base", bbox, points });
      size += 2400;
    }
    if (n === 0) {
      const [x0, y] = LINE.from;
      const x1 = LINE.to[0];
      const points = [];
      for (let x = x0; x <= x1; x += 40) points.push(x, y, 1);
      strokes.push({ id: "st_line", tool: "pen", color: "#000000", width: LINE.width, layer: "base", bbox: [x0, y - 7, x1, y + 7], points });
    }
    pages.push({
      id: `pg_${n}`,
      name: `Trang ${n + 1}`,
      width: 1280,
      height: 820,
      paper: "white",
      backgroundAsset: null,
      strokes,
      shapes: [],
      texts: [{ id: "tx_1", x: 10, y: 10, width: 300, text: `Ghi chú "trang" ${n + 1}`, color: "#111111", fontSize: 20 }],
      beautifiedItems: [],
      images: [],
      threeDItems: [],
      webVideos: [],
      geometry: [],
      graphs: [],
      varTables: [],
      calculators: [],
    });
  }
  return {
    schemaVersion: 2,
    id,
    title,
    mode: "paged",
    activePageIndex: 0,
    updatedAtMs: 1765000000000,
    pages,
    infiniteBoard: { id: "pg_inf", name: "Bảng vô hạn", width: 1280, height: 820, paper: "dots_5mm", backgroundAsset: null, strokes: [] },
    stemTools: { ruler: null, protractor: null, compass: null, axes2d: null },
  };
}

/** Saves `doc` through the core the page is served by, with the page's own key. */
export function saveThroughPage(page, doc) {
  return page.evaluate(async (json) => {
    const ipc = window.__VELLORA_IPC__;
    const res = await fetch(ipc.url + "lesson_save", {
      method: "POST",
      headers: { "x-vellora-key": ipc.key, "content-type": "application/json" },
      body: JSON.stringify({ id: JSON.parse(json).id, json }),
    });
    return [res.status, await res.text()];
  }, JSON.stringify(doc));
}

/** Starts recording the page's long tasks (Chromium's "longtask" entries). */
export function watchLongTasks(page) {
  return page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__longTasks.push(e.duration))).observe({
      type: "longtask",
    });
  });
}

/** The long tasks since watchLongTasks: how many and the longest, in ms. */
export function longTasks(page) {
  return page.evaluate(() => ({ count: window.__longTasks.length, longest: Math.max(0, ...window.__longTasks) }));
}
