import { describe, expect, it } from "vitest";
import { READ_PART_BYTES, READ_PARTS_IN_FLIGHT, readInParts } from "./ipcPorts";

describe("a stored file read in parts", () => {
  /** A core that holds a file of `size` bytes, reads the parts asked of it, and names the file's size. */
  const file = (size: number) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 16)) & 0xff;
    const asked: [number, number][] = [];
    let inFlight = 0;
    let mostInFlight = 0;
    const read = async ({ offset, length }: { offset: number; length: number }) => {
      asked.push([offset, length]);
      mostInFlight = Math.max(mostInFlight, ++inFlight);
      await new Promise((ok) => setTimeout(ok, 0));
      inFlight -= 1;
      return { bytes: bytes.slice(offset, offset + length), fileSize: size };
    };
    return { bytes, asked, read, mostInFlight: () => mostInFlight };
  };

  const P = READ_PART_BYTES;
  it.each([
    ["empty", 0],
    ["of one byte", 1],
    ["a byte short of a part", P - 1],
    ["exactly one part", P],
    ["a byte over a part", P + 1],
    ["exactly two parts", 2 * P],
    ["many parts and a bit", 6 * P + 5],
  ])("comes back whole when %s, asking for nothing past its end", async (_n, size) => {
    const { bytes, asked, read, mostInFlight } = file(size);
    const whole = await readInParts(read);
    expect(whole.length).toBe(size);
    expect(Buffer.from(whole).equals(Buffer.from(bytes))).toBe(true);
    // Every byte asked for once, none past the end (the first part asks for a whole part).
    const parts = Math.max(1, Math.ceil(size / P));
    expect([...asked].sort((a, b) => a[0] - b[0])).toEqual(
      Array.from({ length: parts }, (_, k) => [k * P, k === 0 ? P : Math.min(P, size - k * P)]),
    );
    expect(mostInFlight()).toBe(Math.min(READ_PARTS_IN_FLIGHT, Math.max(1, parts - 1)));
  });

  it.each([
    ["smaller than a part", 1000],
    ["exactly one part", P],
    ["several parts", 3 * P],
  ])("takes the one reply of a core that ignores ranges as the whole file when it is %s", async (_n, size) => {
    const { bytes } = file(size);
    let reads = 0;
    // An older core: the whole file, and no size named.
    const whole = await readInParts(async () => (reads++, { bytes, fileSize: null }));
    expect(whole).toBe(bytes);
    expect(reads).toBe(1);
    // The same core naming the size.
    expect(await readInParts(async () => ({ bytes, fileSize: size }))).toBe(bytes);
  });

  it.each([
    ["an empty first part", 0],
    ["an empty later part", 1],
    ["a short later part", 2],
  ])("fails, having asked for each part once, when a core that names a larger size gives %s", async (_n, at) => {
    const size = 3 * P;
    const asked: number[] = [];
    const read = async ({ offset, length }: { offset: number; length: number }) => {
      asked.push(offset);
      const part = offset / P;
      const got = part === at ? (at === 2 ? length - 1 : 0) : length;
      return { bytes: new Uint8Array(got), fileSize: size };
    };
    await expect(readInParts(read)).rejects.toMatchObject({ code: "E_IO" });
    expect(new Set(asked).size).toBe(asked.length);
    expect(asked.every((offset) => offset < size)).toBe(true);
  });

  it("fails as the part that failed, and asks for no part after it", async () => {
    const size = 20 * P;
    const asked: number[] = [];
    const read = async ({ offset, length }: { offset: number; length: number }) => {
      asked.push(offset);
      if (offset === 2 * P) throw new Error("gone");
      await new Promise((ok) => setTimeout(ok, 0));
      return { bytes: new Uint8Array(length), fileSize: size };
    };
    await expect(readInParts(read)).rejects.toThrow("gone");
    await new Promise((ok) => setTimeout(ok, 10));
    expect(asked.length).toBeLessThanOrEqual(1 + READ_PARTS_IN_FLIGHT);
  });
});
