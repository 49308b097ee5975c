import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A PDF whose pages draw and encode when the test says: each canvas's
// picture is the bytes [page number], so the order they come out in shows.
const log: string[] = [];
const drawn = new Map<number, () => void>();
const encoded = new Map<number, (blob: Blob | null) => void>();

vi.mock("./worker", () => ({ PDF_WORKER_URL: "pdf.worker.js" }));
vi.mock("pdfjs-dist", () => ({
  GlobalWorkerOptions: {},
  getDocument: () => ({
    promise: Promise.resolve({
      numPages: 4,
      destroy: async () => log.push("destroy"),
      getPage: async (n: number) => ({
        getViewport: ({ scale }: { scale: number }) => ({ width: 100 * scale, height: 50 * scale }),
        render: ({ canvas }: { canvas: { page: number } }) => {
          log.push(`draw ${n}`);
          canvas.page = n;
          return { promise: new Promise<void>((ok) => drawn.set(n, ok)) };
        },
        cleanup: () => {},
      }),
    }),
  }),
}));

function fakeCanvas() {
  const canvas = {
    page: 0,
    width: 0,
    height: 0,
    getContext: () => ({}),
    toBlob(done: (blob: Blob | null) => void) {
      log.push(`encode ${canvas.page}`);
      encoded.set(canvas.page, done);
    },
  };
  return canvas;
}

const { renderPdf } = await import("./render");

/** Answers once page n's drawing or encoding has begun, however many turns that takes. */
async function until(map: Map<number, unknown>, n: number) {
  await vi.waitFor(() => expect(map.has(n), `page ${n} begun`).toBe(true), { interval: 1 });
}
const draw = async (n: number) => (await until(drawn, n), drawn.get(n)!());
const encode = async (n: number, blob: Blob | null = new Blob([new Uint8Array([n])])) => (await until(encoded, n), encoded.get(n)!(blob));
const settle = () => new Promise((ok) => setTimeout(ok, 0));

describe("renderPdf", () => {
  beforeEach(() => {
    log.length = 0;
    drawn.clear();
    encoded.clear();
    vi.stubGlobal("document", { createElement: fakeCanvas });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("draws the next page while a picture is encoded and hands the pictures over in page order, whatever order they are encoded in", async () => {
    const told: number[][] = [];
    const run = renderPdf(new Uint8Array([1]), 3, (page, n, count) => void told.push([page.png[0], n, count]));
    await draw(1);
    // Page 2 is drawn while page 1 is encoded; page 3 waits for page 1's hand-over.
    await draw(2);
    await encode(2);
    await settle();
    expect([told, drawn.has(3)]).toEqual([[], false]);
    await encode(1);
    await draw(3);
    await encode(3);
    const raster = await run;
    expect(told).toEqual([
      [1, 1, 3],
      [2, 2, 3],
      [3, 3, 3],
    ]);
    expect(raster.pages.map((p) => [p.png[0], p.width, p.height])).toEqual([
      [1, 120, 60],
      [2, 120, 60],
      [3, 120, 60],
    ]);
    expect(raster.totalPages).toBe(4);
    expect(log).toEqual(["draw 1", "encode 1", "draw 2", "encode 2", "draw 3", "encode 3", "destroy"]);
  });

  it.each([
    {
      name: "a store that fails stops the drawing after the page drawn meanwhile",
      onPage: async (_: unknown, n: number) => {
        if (n === 2) throw new Error("store failed");
      },
      encodeAs: (n: number) => new Blob([new Uint8Array([n])]),
      error: { message: "store failed" },
    },
    {
      name: "a picture the browser cannot encode stops the drawing with E_TOO_LARGE",
      onPage: async () => {},
      encodeAs: (n: number) => (n === 2 ? null : new Blob([new Uint8Array([n])])),
      error: { code: "E_TOO_LARGE", detail: { page: 2 } },
    },
  ])("$name", async ({ onPage, encodeAs, error }) => {
    const unheeded: unknown[] = [];
    const note = (reason: unknown) => unheeded.push(reason);
    process.on("unhandledRejection", note);
    try {
      const run = renderPdf(new Uint8Array([1]), 4, onPage);
      const outcome = run.catch((e: unknown) => e);
      await draw(1);
      await draw(2);
      await encode(1);
      await encode(2, encodeAs(2));
      await settle();
      await draw(3);
      await encode(3);
      expect(await outcome).toMatchObject(error);
      await settle();
      expect(unheeded).toEqual([]);
      expect(log).toEqual(["draw 1", "encode 1", "draw 2", "encode 2", "draw 3", "encode 3", "destroy"]);
    } finally {
      process.off("unhandledRejection", note);
    }
  });
});
