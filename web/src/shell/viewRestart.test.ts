import { beforeEach, describe, expect, it } from "vitest";
import { buildLesson } from "../document/build";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { followViewRestart, markFragment, readMark, restartMessage } from "./viewRestart";

/** A window's address as the page sees it, with the history that rewrites it. */
function addressAt(url: string, restarted = false) {
  let current = new URL(url);
  const win = {
    __VELLORA_VIEW_RESTARTED__: restarted,
    get location() {
      return current as unknown as Location;
    },
    history: {
      state: null,
      replaceState: (_state: unknown, _title: string, next: string) => {
        current = new URL(next, current);
      },
    } as unknown as History,
  };
  return { win, href: () => current.href };
}

function say(ms: number): string {
  const at = new Date(ms);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

beforeEach(() => {
  useAppStore.setState({ activeTabId: null, openTabs: [], saveStatus: { kind: "idle" }, toasts: [] });
  useBoardStore.setState({ doc: null });
});

describe("the notebook in the address", () => {
  it.each([
    [{ lessonId: null, unsaved: false }, ""],
    [{ lessonId: "les_1", unsaved: false }, "#lesson=les_1"],
    [{ lessonId: "les a&b", unsaved: true }, "#lesson=les+a%26b&unsaved=1"],
  ])("%o is kept as %s and read back", (mark, fragment) => {
    expect(markFragment(mark)).toBe(fragment);
    expect(readMark(fragment)).toEqual(mark);
  });

  it("follows the open notebook and whether it holds unsaved work", () => {
    const { win, href } = addressAt("vellora://localhost/index.html");
    const stop = followViewRestart(win, { openLesson: () => undefined, toast: () => undefined });
    useAppStore.setState({ activeTabId: "les_1", saveStatus: { kind: "dirty" } });
    expect(href()).toBe("vellora://localhost/index.html#lesson=les_1&unsaved=1");
    useAppStore.setState({ saveStatus: { kind: "saved", atMs: 5, checksum: "c" } });
    expect(href()).toBe("vellora://localhost/index.html#lesson=les_1");
    useAppStore.setState({ activeTabId: null });
    expect(href()).toBe("vellora://localhost/index.html");
    stop();
  });
});

describe("after the view restarted", () => {
  it("opens the notebook again and says what was saved, once it is shown", () => {
    const { win, href } = addressAt("vellora://localhost/index.html#lesson=les_1&unsaved=1", true);
    const opened: string[] = [];
    const said: string[] = [];
    const stop = followViewRestart(win, { openLesson: (id) => opened.push(id), toast: (t) => said.push(t) });
    expect(opened).toEqual(["les_1"]);
    // Not shown yet: the address still names it.
    expect(href()).toBe("vellora://localhost/index.html#lesson=les_1&unsaved=1");
    expect(said).toEqual([]);

    const savedAt = Date.UTC(2026, 0, 5, 3, 4, 5);
    const doc = { ...buildLesson("les_1", "Bài 1", "white", 0), updatedAtMs: savedAt };
    useBoardStore.setState({ doc });
    useAppStore.setState({ activeTabId: "les_1", saveStatus: { kind: "idle" } });
    expect(said).toEqual([
      `Phần hiển thị vừa bị dừng và đã được mở lại; sổ đã được lưu đến ${say(savedAt)}, những thay đổi sau lúc đó chưa kịp lưu.`,
    ]);
    expect(href()).toBe("vellora://localhost/index.html#lesson=les_1");
    useBoardStore.setState({ doc: { ...doc } });
    expect(said).toHaveLength(1);
    stop();
  });

  it.each([
    [{ lessonId: "les_1", unsaved: false }, 1, "Phần hiển thị vừa bị dừng và đã được mở lại; mọi thay đổi của sổ đều đã được lưu."],
    [{ lessonId: null, unsaved: false }, null, "Phần hiển thị vừa bị dừng và đã được mở lại."],
    [{ lessonId: "les_1", unsaved: true }, null, "Phần hiển thị vừa bị dừng và đã được mở lại; những thay đổi cuối cùng của sổ chưa kịp lưu."],
  ])("%o says one line", (mark, savedAt, line) => expect(restartMessage(mark, savedAt)).toBe(line));

  it("on the home screen says so at once and opens nothing", () => {
    const { win } = addressAt("vellora://localhost/index.html", true);
    const opened: string[] = [];
    const said: string[] = [];
    followViewRestart(win, { openLesson: (id) => opened.push(id), toast: (t) => said.push(t) })();
    expect([opened, said]).toEqual([[], ["Phần hiển thị vừa bị dừng và đã được mở lại."]]);
  });
});
