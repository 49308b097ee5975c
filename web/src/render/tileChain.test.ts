import { describe, expect, it, vi } from "vitest";
import type { Stroke } from "../document/types";
import type { OverviewShare } from "./overviewJoin";
import { takeInOrder, type TileChainMessage } from "./tileChain";
import { packStrokes, unpackStrokes, type TileWorkerRequest } from "./tileWire";

type Scope = { onmessage: ((event: MessageEvent<TileWorkerRequest | TileChainMessage>) => void) | null };

const inks: Stroke[] = [
  { id: "st_a", tool: "pen", color: "#112233", width: 2, layer: "base", bbox: [1, 1, 4, 4], points: [1, 1, 0.5, 4, 4, 0.7] },
  { id: "st_b", tool: "highlighter", color: "#facc15", width: 12, layer: "base", bbox: [5, 300, 400, 310], points: [5, 300, 0.5, 400, 310, 0.5] },
  { id: "st_c", tool: "pen", color: "#dc2626", width: 6, layer: "overlay", bbox: [200, 200, 200, 200], points: [200, 200, 0.5] },
];

/** Two workers' message handling, chained as the board chains them, each noting what it takes. */
function twoWorkers() {
  const scopes: Scope[] = [{ onmessage: null }, { onmessage: null }];
  const taken: TileWorkerRequest[][] = [[], []];
  const shares: { gen: number; ask: number; k: number }[][] = [[], []];
  const chains = scopes.map((scope, k) => takeInOrder(scope, (message) => taken[k].push(message), ({ gen, ask, k: from }) => shares[k].push({ gen, ask, k: from })));
  const { port1, port2 } = new MessageChannel();
  const send = (k: number, data: TileWorkerRequest | TileChainMessage) => scopes[k].onmessage?.({ data } as MessageEvent);
  send(0, { type: "chain", next: port1 });
  send(1, { type: "chain", previous: port2 });
  const close = () => {
    port1.close();
    port2.close();
  };
  return { send, taken, close, chains, shares };
}

/** Waits until `check` holds: messages between the workers arrive in tasks of their own. */
const arrived = (check: () => void) => vi.waitFor(check);

const page = (gen: number, after: number): TileWorkerRequest => ({
  type: "page",
  gen,
  page: { width: 100, height: 100, paper: "plain" },
  shapes: [],
  strokes: new Int32Array(0),
  hidden: [],
  locale: "vi",
  after,
});

describe("a page's new ink passed from one tile worker to the next", () => {
  const slices = [inks.slice(0, 2), inks.slice(2)];
  const packed = () => slices.map((s, k) => packStrokes(s, s.map((_, i) => k * 10 + i + 1)));

  const want: TileWorkerRequest = { type: "want", gen: 1, cells: [[0, 0, 1, 0, 0]] };
  it.each([
    ["the page alone", [], ["strokes", "strokes", "page"]],
    ["the page and a wish list behind it", [want], ["strokes", "strokes", "page", "want"]],
  ] as [string, TileWorkerRequest[], string[]][])("reaches the next worker whole, before the page that lists it: %s", async (_, behind, second) => {
    const { send, taken, close } = twoWorkers();
    for (const fresh of packed()) send(0, { type: "strokes", gen: 1, fresh });
    // The board sends the page to every worker at once, behind the ink it sent the first.
    for (const k of [0, 1]) for (const m of [page(1, 2), ...behind]) send(k, m);
    await arrived(() => expect(taken[1].map((m) => m.type)).toEqual(second));
    close();
    for (const got of taken) {
      const strokes = new Map(got.flatMap((m) => (m.type === "strokes" ? [...unpackStrokes(m.fresh)] : [])));
      expect([...strokes.keys()]).toEqual([1, 2, 11]);
      expect([...strokes.values()].map((s) => ({ ...s, points: Array.from(s.points) }))).toEqual(slices.flat());
    }
    // Each worker holds its ink in a buffer of its own.
    const buffers = taken.map((got) => got.flatMap((m) => (m.type === "strokes" ? [m.fresh.points.buffer] : [])));
    expect(buffers[0].some((b) => buffers[1].includes(b))).toBe(false);
  });

  it("takes a page sent with no new ink at once, and the messages after it in their order", async () => {
    const { send, taken, close } = twoWorkers();
    send(1, page(1, 0));
    send(1, want);
    expect(taken[1].map((m) => m.type)).toEqual(["page", "want"]);
    close();
  });
});

describe("the tile workers' shares of the overview", () => {
  it("go from each later worker back to the first, which keeps its own", async () => {
    const { chains, shares, close } = twoWorkers();
    // A buffer stands in for the picture: both are moved, not copied.
    const share = (k: number): OverviewShare => ({ type: "share", gen: 3, ask: 7, k, bitmap: new ArrayBuffer(8) as unknown as ImageBitmap });
    expect(chains[0].passBack(share(0))).toBe(false);
    expect(chains[1].passBack(share(1))).toBe(true);
    await arrived(() => expect(shares[0].length).toBe(1));
    close();
    expect(shares).toEqual([[{ gen: 3, ask: 7, k: 1 }], []]);
  });
});
