import { describe, expect, it } from "vitest";
import { READ_PART_BYTES, readInParts } from "./ipcPorts";

describe("a stored file read in parts", () => {
  /** A file of `size` bytes, and the ranges asked of it. */
  const file = (size: number) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7 + (i >> 16)) & 0xff);
    const asked: [number, number][] = [];
    const read = async ({ offset, length }: { offset: number; length: number }) => {
      asked.push([offset, length]);
      return bytes.slice(offset, offset + length);
    };
    return { bytes, asked, read };
  };

  it.each([
    ["smaller than a part", 1000, 1],
    ["empty", 0, 1],
    ["two parts and a bit", 2 * READ_PART_BYTES + 5, 3],
    ["exactly two parts (the third comes empty)", 2 * READ_PART_BYTES, 3],
  ])("comes back whole when %s", async (_n, size, reads) => {
    const { bytes, asked, read } = file(size);
    const whole = await readInParts(read);
    expect(whole.length).toBe(size);
    expect(Buffer.from(whole).equals(Buffer.from(bytes))).toBe(true);
    expect(asked).toEqual(Array.from({ length: reads }, (_, k) => [k * READ_PART_BYTES, READ_PART_BYTES]));
  });

  it("takes a whole file given for its first part as the whole", async () => {
    const { bytes } = file(3 * READ_PART_BYTES);
    let reads = 0;
    const whole = await readInParts(async () => (reads++, bytes));
    expect(whole).toBe(bytes);
    expect(reads).toBe(1);
  });

  it("fails as the part that failed", async () => {
    let calls = 0;
    const read = async () => {
      calls += 1;
      if (calls === 2) throw new Error("gone");
      return new Uint8Array(READ_PART_BYTES);
    };
    await expect(readInParts(read)).rejects.toThrow("gone");
  });
});
