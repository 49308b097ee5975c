import { beforeEach, describe, expect, it, vi } from "vitest";
import { buildLesson } from "../document/build";
import { makeAppError } from "../errors/appError";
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

const never = () => Promise.resolve(false);
/** An opening that notes the notebook asked for and shows nothing. */
const opener = (opened: string[]) => (id: string) => (opened.push(id), new Promise<boolean>(() => undefined));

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
    [{ lessonId: null, unsaved: false, tabs: [] }, ""],
    [{ lessonId: "les_1", unsaved: false, tabs: [] }, "#lesson=les_1"],
    [{ lessonId: "les a&b", unsaved: true, tabs: [] }, "#lesson=les+a%26b&unsaved=1"],
    [
      { lessonId: "les_2", unsaved: false, tabs: [{ id: "les_1", title: "Toán & Lý" }, { id: "les_2", title: "" }] },
      "#lesson=les_2&tab=les_1&title=To%C3%A1n+%26+L%C3%BD&tab=les_2&title=",
    ],
    [{ lessonId: null, unsaved: false, tabs: [{ id: "les_1", title: "Bài 1" }] }, "#tab=les_1&title=B%C3%A0i+1"],
  ])("%o is kept as %s and read back", (mark, fragment) => {
    expect(markFragment(mark)).toBe(fragment);
    expect(readMark(fragment)).toEqual(mark);
  });

  it.each([
    [{ kind: "dirty" } as const, true],
    [{ kind: "saving" } as const, true],
    [{ kind: "error", error: makeAppError("E_FULL") } as const, true],
    [{ kind: "saved", atMs: 5, checksum: "c" } as const, false],
    [{ kind: "idle" } as const, false],
  ])("follows the open notebook, marked unsaved while its save status is %o: %s", (saveStatus, unsaved) => {
    const { win, href } = addressAt("vellora://localhost/index.html");
    const stop = followViewRestart(win, { openLesson: never, toast: () => undefined });
    useAppStore.setState({ activeTabId: "les_1", saveStatus });
    expect(href()).toBe(`vellora://localhost/index.html#lesson=les_1${unsaved ? "&unsaved=1" : ""}`);
    useAppStore.setState({ activeTabId: null });
    expect(href()).toBe("vellora://localhost/index.html");
    stop();
  });

  it("keeps the address's query, which a reload needs", () => {
    const { win, href } = addressAt("http://127.0.0.1:5173/?token=abc");
    const stop = followViewRestart(win, { openLesson: never, toast: () => undefined });
    useAppStore.setState({ activeTabId: "les_1", saveStatus: { kind: "idle" } });
    expect(href()).toBe("http://127.0.0.1:5173/?token=abc#lesson=les_1");
    useAppStore.setState({ activeTabId: null });
    expect(href()).toBe("http://127.0.0.1:5173/?token=abc");
    stop();
  });

  it("names every open tab in its order", () => {
    const { win, href } = addressAt("vellora://localhost/index.html");
    const stop = followViewRestart(win, { openLesson: never, toast: () => undefined });
    useAppStore.setState({ openTabs: [{ id: "les_1", title: "Một" }, { id: "les_2", title: "Hai" }], activeTabId: "les_2" });
    expect(readMark(new URL(href()).hash)).toEqual({
      lessonId: "les_2",
      unsaved: false,
      tabs: [{ id: "les_1", title: "Một" }, { id: "les_2", title: "Hai" }],
    });
    stop();
  });
});

describe("after the view restarted", () => {
  it("opens the notebook again and says what was saved, once it is shown", () => {
    const { win, href } = addressAt("vellora://localhost/index.html#lesson=les_1&unsaved=1", true);
    const opened: string[] = [];
    const said: string[] = [];
    const stop = followViewRestart(win, { openLesson: opener(opened), toast: (t) => said.push(t) });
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
    [{ lessonId: "les_1", unsaved: false, tabs: [] }, 1, "Phần hiển thị vừa bị dừng và đã được mở lại; mọi thay đổi của sổ đều đã được lưu."],
    [{ lessonId: null, unsaved: false, tabs: [] }, null, "Phần hiển thị vừa bị dừng và đã được mở lại."],
    [{ lessonId: "les_1", unsaved: true, tabs: [] }, null, "Phần hiển thị vừa bị dừng và đã được mở lại; những thay đổi cuối cùng của sổ chưa kịp lưu."],
  ])("%o says one line", (mark, savedAt, line) => expect(restartMessage(mark, savedAt)).toBe(line));

  it("on the home screen says so at once and opens nothing", () => {
    const { win } = addressAt("vellora://localhost/index.html", true);
    const opened: string[] = [];
    const said: string[] = [];
    followViewRestart(win, { openLesson: opener(opened), toast: (t) => said.push(t) })();
    expect([opened, said]).toEqual([[], ["Phần hiển thị vừa bị dừng và đã được mở lại."]]);
  });

  it("brings back every tab in its order before it opens the shown one", () => {
    const { win } = addressAt(
      "vellora://localhost/index.html#lesson=les_2&tab=les_1&title=M%E1%BB%99t&tab=les_2&title=Hai&tab=les_3&title=Ba",
      true,
    );
    const tabsWhenOpened: unknown[] = [];
    const stop = followViewRestart(win, {
      openLesson: (id) => {
        tabsWhenOpened.push([id, useAppStore.getState().openTabs.map((t) => t.id)]);
        return Promise.resolve(true);
      },
      toast: () => undefined,
    });
    expect(tabsWhenOpened).toEqual([["les_2", ["les_1", "les_2", "les_3"]]]);
    expect(useAppStore.getState().openTabs).toEqual([
      { id: "les_1", title: "Một" },
      { id: "les_2", title: "Hai" },
      { id: "les_3", title: "Ba" },
    ]);
    stop();
  });

  /** A restart awaiting les_1 (unsaved) among two tabs, whose reopening ends as `opened` says. */
  const awaitingFirst = (opened: Promise<boolean>) => {
    const address = addressAt("vellora://localhost/index.html#lesson=les_1&unsaved=1&tab=les_1&title=A&tab=les_2&title=B", true);
    const said: string[] = [];
    const stop = followViewRestart(address.win, { openLesson: () => opened, toast: (t) => said.push(t) });
    return { ...address, said, stop };
  };

  it("follows what is open next when the awaited notebook cannot be opened", async () => {
    const { href, said, stop } = awaitingFirst(Promise.resolve(false));
    await vi.waitFor(() => expect(said).toEqual(["Phần hiển thị vừa bị dừng và đã được mở lại."]));
    expect(href()).toBe("vellora://localhost/index.html#tab=les_1&title=A&tab=les_2&title=B");
    useBoardStore.setState({ doc: buildLesson("les_2", "B", "white", 0) });
    useAppStore.setState({ activeTabId: "les_2", saveStatus: { kind: "dirty" } });
    expect(href()).toBe("vellora://localhost/index.html#lesson=les_2&unsaved=1&tab=les_1&title=A&tab=les_2&title=B");
    stop();
  });

  it("follows another notebook opened while the awaited one is still on its way", () => {
    const { href, said, stop } = awaitingFirst(new Promise(() => undefined));
    useBoardStore.setState({ doc: buildLesson("les_2", "B", "white", 0) });
    useAppStore.setState({ activeTabId: "les_2", saveStatus: { kind: "idle" } });
    expect(said).toEqual(["Phần hiển thị vừa bị dừng và đã được mở lại."]);
    expect(href()).toBe("vellora://localhost/index.html#lesson=les_2&tab=les_1&title=A&tab=les_2&title=B");
    stop();
  });
});
