import { describe, expect, it, vi } from "vitest";
import { makeAppError } from "../errors/appError";
import { useAskSlot, answer, askConfirm, askText, noteTyped } from "../stores/askSlot";
import { isBoardShown } from "./Shell";
import type { LessonMeta } from "../ports/types";
import type { LessonService } from "../services/lessons";
import { useAppStore } from "../stores/app";
import { refreshLibrary } from "../library/refresh";
import { startJob } from "../stores/jobs";
import { placing, usePlacingStore } from "../stores/placing";
import { closeQuestion, deviceClass, flushBeforeClose, osMajor, rejectionDetail, runStartup } from "./startup";
import { sendFirstRequests } from "./firstRequests";
import type { Services } from "../services/types";
import { interceptWindowClose, type CloseRequest } from "./windowClose";

describe("start-up facts", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", "iPadOS"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "other"],
  ])("%s is %s", (ua, os) => expect(osMajor(ua)).toBe(os));

  it("draws the desktop line at 1024 pixels", () => {
    expect([deviceClass(1023), deviceClass(1024)]).toEqual(["tablet", "desktop"]);
  });

  it("describes rejections", () => {
    expect([rejectionDetail(undefined), rejectionDetail(new Error("x")), rejectionDetail(7)]).toEqual(["Promise rejected", "x", "7"]);
  });

  it.each([
    ["a real lesson with an active tab", "les_1", 2, "les_1", true],
    ["the home screen with tabs open", "les_1", 2, null, false],
    ["a real lesson and no tab at all", "les_1", 0, null, true],
    ["the placeholder", "placeholder", 0, null, false],
  ])("board shown for %s", (_n, doc, tabs, active, shown) => expect(isBoardShown(doc, tabs, active)).toBe(shown));
});

describe("library refresh", () => {
  it("keeps the newer lists when an older refresh answers last", async () => {
    const answers: ((lessons: LessonMeta[]) => void)[] = [];
    const lessons = {
      list: () => new Promise<LessonMeta[]>((ok) => answers.push(ok)),
      folders: async () => [],
      listTrash: async () => [],
    } as unknown as LessonService;
    const meta = (pageCount: number) => ({ id: "les_1", pageCount }) as LessonMeta;
    const older = refreshLibrary({ lessons });
    const newer = refreshLibrary({ lessons });
    answers[1]([meta(4)]);
    await newer;
    answers[0]([meta(1)]);
    await older;
    expect(useAppStore.getState().lessons.map((l) => l.pageCount)).toEqual([4]);
  });
});

describe("start-up questions", () => {
  /** A lesson service that records what it is asked; the purge answers with `purge`. */
  function askedLessons(purge: Promise<string[]>) {
    const asked: string[] = [];
    const lessons = {
      purgeExpired: () => (asked.push("purge"), purge),
      list: async () => (asked.push("list"), [{ id: "les_1", title: "Bài 1" } as LessonMeta]),
      folders: async () => (asked.push("folders"), []),
      listTrash: async () => (asked.push("trash"), []),
      dataFolder: async () => (asked.push("dataFolder"), { path: "/d", writable: true }),
    };
    const services = {
      lessons,
      telemetry: { track: async () => undefined },
      updater: { checkSilently: async () => null },
    } as unknown as Services;
    return { asked, services };
  }
  const env = { userAgent: "X11", innerWidth: 1280 };
  const settled = () => new Promise((ok) => setTimeout(ok, 0));

  it("reads the lists once the trash is purged, and the app takes them over without asking again", async () => {
    let purged: (ids: string[]) => void = () => undefined;
    const { asked, services } = askedLessons(new Promise((ok) => (purged = ok)));
    useAppStore.setState({ lessons: [], libraryLoaded: false, updateCheckFailed: false, toasts: [] });
    const first = sendFirstRequests(services.lessons);
    await settled();
    expect(asked).toEqual(["purge", "dataFolder"]);
    runStartup(services, env, first);
    purged([]);
    await settled();
    expect(asked.sort()).toEqual(["dataFolder", "folders", "list", "purge", "trash"]);
    expect(useAppStore.getState().libraryLoaded).toBe(true);
    expect(useAppStore.getState().lessons.map((l) => l.title)).toEqual(["Bài 1"]);
    // The silent update check that found nothing is kept as failed, without a toast.
    expect(useAppStore.getState().updateCheckFailed).toBe(true);
    expect(useAppStore.getState().toasts).toEqual([]);
  });

  it("reports a failed purge once, as the app's start-up does, and reads no list", async () => {
    let failed: (error: unknown) => void = () => undefined;
    const { asked, services } = askedLessons(new Promise((_ok, no) => (failed = no)));
    useAppStore.setState({ toasts: [], libraryLoaded: false });
    const first = sendFirstRequests(services.lessons);
    failed(makeAppError("E_IO"));
    // The failure comes before the app takes the answers over.
    await settled();
    runStartup(services, env, first);
    await settled();
    expect(asked).toEqual(["purge", "dataFolder"]);
    expect(useAppStore.getState().toasts.map((t) => t.kind)).toEqual(["error"]);
    expect(useAppStore.getState().libraryLoaded).toBe(false);
  });
});

function fakeHost() {
  let handler: ((r: CloseRequest) => void) | null = null;
  const host = {
    destroyed: 0,
    onCloseRequested: (h: (r: CloseRequest) => void) => {
      handler = h;
      return () => (handler = null);
    },
    destroy: () => void host.destroyed++,
    request(inputEvents?: number) {
      const req = { cancelled: false, inputEvents, preventDefault: () => void (req.cancelled = true) };
      handler?.(req);
      return req;
    },
  };
  return host;
}

describe("window close", () => {
  it("closes at once with nothing pending, and lets the host close afterwards", async () => {
    const host = fakeHost();
    interceptWindowClose(() => Promise.resolve(true), { isDesktop: true, hostWindow: host });
    expect(host.request().cancelled).toBe(true);
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect(host.request().cancelled).toBe(false);
    expect(host.destroyed).toBe(1);
  });

  it("asks with the default text of a blank save error, and Huỷ keeps the window", async () => {
    const host = fakeHost();
    const failing = { lessons: { flushOrThrow: () => Promise.reject(makeAppError("E_FULL", "")) } };
    interceptWindowClose(() => flushBeforeClose(failing as never), { isDesktop: true, hostWindow: host });
    host.request();
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    const req = useAskSlot.getState().request!;
    expect(req.title).toBe(closeQuestion("Ổ đĩa đã đầy. Sổ chưa được lưu."));
    expect(req.title).toBe("Chưa lưu được sổ: Ổ đĩa đã đầy. Sổ chưa được lưu. Đóng app và bỏ các thay đổi chưa lưu?");
    answer(req, null);
    await Promise.resolve();
    expect(host.destroyed).toBe(0);
  });

  it("answers an earlier close question with no when a second close asks again", async () => {
    const host = fakeHost();
    const failing = { lessons: { flushOrThrow: () => Promise.reject(makeAppError("E_IO")) } };
    const results: boolean[] = [];
    const flush = () => flushBeforeClose(failing as never).then((r) => (results.push(r), r));
    interceptWindowClose(flush, { isDesktop: true, hostWindow: host });
    host.request();
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    const first = useAskSlot.getState().request!;
    host.request();
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBe(first));
    await vi.waitFor(() => expect(results).toEqual([false]));
    answer(useAskSlot.getState().request!, "ok");
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
  });

  it("ends a core message without its own full stop before going on", () => {
    expect(closeQuestion("Không mở được kho khoá của máy tính, rồi thử lại")).toBe(
      "Chưa lưu được sổ: Không mở được kho khoá của máy tính, rồi thử lại. Đóng app và bỏ các thay đổi chưa lưu?",
    );
  });

  it.each([
    ["a backup", "Bản sao lưu vẫn đang được ghi"],
    ["a PDF export", "Tệp PDF vẫn đang được xuất"],
  ])("says %s is still being written, and Huỷ keeps the window until it ends", async (_n, writes) => {
    const host = fakeHost();
    const saved = { lessons: { flushOrThrow: () => Promise.resolve() } };
    const job = startJob("Đang ghi", false, writes);
    interceptWindowClose(() => flushBeforeClose(saved as never), { isDesktop: true, hostWindow: host });
    host.request();
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    const req = useAskSlot.getState().request!;
    expect(req.title).toBe(`${writes}. Đóng app sẽ dừng việc ghi và xoá tệp chưa xong. Vẫn đóng?`);
    answer(req, null);
    await Promise.resolve();
    expect(host.destroyed).toBe(0);
    job.finish();
    host.request();
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
  });

  /** A backup and a PDF export running, and a close request that asks about them. */
  const closeWhileWriting = async () => {
    const host = fakeHost();
    const saved = { lessons: { flushOrThrow: () => Promise.resolve() } };
    const backup = startJob("Đang sao lưu", false, "Bản sao lưu vẫn đang được ghi");
    const pdf = startJob("Đang xuất PDF", true, "Tệp PDF vẫn đang được xuất");
    interceptWindowClose(() => flushBeforeClose(saved as never), { isDesktop: true, hostWindow: host });
    host.request();
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    return { host, backup, pdf };
  };

  it("names only the writes still running, and closes once the last has finished while it asks", async () => {
    const { host, backup, pdf } = await closeWhileWriting();
    expect(useAskSlot.getState().request!.title).toBe(
      "Bản sao lưu vẫn đang được ghi. Tệp PDF vẫn đang được xuất. Đóng app sẽ dừng việc ghi và xoá tệp chưa xong. Vẫn đóng?",
    );
    // The export ends while the question is shown: it no longer names it.
    pdf.progress(3, 10);
    pdf.finish();
    await vi.waitFor(() =>
      expect(useAskSlot.getState().request?.title).toBe("Bản sao lưu vẫn đang được ghi. Đóng app sẽ dừng việc ghi và xoá tệp chưa xong. Vẫn đóng?"),
    );
    expect(host.destroyed).toBe(0);
    // The backup ends too: nothing is left to stop, the question goes and the window closes.
    backup.finish();
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect(useAskSlot.getState().request).toBeNull();
  });

  it("keeps the window when the teacher says no to the question that follows the writes", async () => {
    const { host, backup, pdf } = await closeWhileWriting();
    pdf.finish();
    await vi.waitFor(() => expect(useAskSlot.getState().request?.title).not.toContain("PDF"));
    answer(useAskSlot.getState().request!, null);
    backup.finish();
    await Promise.resolve();
    await Promise.resolve();
    expect([host.destroyed, useAskSlot.getState().request]).toEqual([0, null]);
  });
});

describe("window close right after input", () => {
  /** A page that has had `taken` releases and key presses, counted as the window's script counts them. */
  const pageWith = (taken: number) => {
    const page = new EventTarget() as EventTarget & { __VELLORA_INPUT_EVENTS__?: number };
    page.__VELLORA_INPUT_EVENTS__ = taken;
    for (const name of ["pointerup", "keydown"]) page.addEventListener(name, () => (page.__VELLORA_INPUT_EVENTS__! += 1), true);
    return page;
  };
  /** A close request naming `handed` releases and key presses, whose save notes when it runs. */
  const closing = (page: EventTarget, handed?: number, waits = { inputMs: 60_000, placingMs: 60_000 }) => {
    const host = fakeHost();
    const saves: string[] = [];
    const lessons = { flushOrThrow: () => (saves.push("save"), Promise.resolve()) };
    interceptWindowClose((input) => flushBeforeClose({ lessons } as never, input, waits, page as never), {
      isDesktop: true,
      hostWindow: host,
    });
    host.request(handed);
    return { host, saves };
  };
  const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((ok) => setTimeout(ok, 0));
  };

  it("saves only once the page has had every release and key press the window handed it", async () => {
    const page = pageWith(3);
    const { host, saves } = closing(page, 5);
    page.dispatchEvent(new Event("pointerup"));
    await settle();
    expect([saves, host.destroyed]).toEqual([[], 0]);
    page.dispatchEvent(new Event("keydown"));
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect(saves).toEqual(["save"]);
  });

  it.each([
    ["had them all", pageWith(5), 5],
    ["had more (one on its way when the page started)", pageWith(6), 5],
    ["no count from the window", pageWith(0), undefined],
  ])("saves at once when the page %s", async (_n, page, handed) => {
    const { host, saves } = closing(page, handed);
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect(saves).toEqual(["save"]);
  });

  it("asks when the input does not come within the wait, and the question goes once the page has it", async () => {
    const page = pageWith(0);
    const { host, saves } = closing(page, 2, { inputMs: 1, placingMs: 60_000 });
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    expect(useAskSlot.getState().request!.title).toBe(
      "Nét vẽ hoặc phím vừa bấm vẫn đang được đưa vào sổ. Đóng app lúc này có thể bỏ mất chúng. Vẫn đóng?",
    );
    // Keys and presses still on their way reach what they were aimed at, not the question.
    expect(useAskSlot.getState().request!.inputOnItsWay).toBe(true);
    page.dispatchEvent(new Event("pointerup"));
    await settle();
    expect([saves, host.destroyed]).toEqual([[], 0]);
    page.dispatchEvent(new Event("keydown"));
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect([saves, useAskSlot.getState().request]).toEqual([["save"], null]);
  });

  it.each([
    ["Đồng ý closes without the input", "ok", 1, ["save"]],
    ["Huỷ keeps the window", null, 0, []],
  ])("when the input never comes, %s", async (_n, reply, destroyed, saved) => {
    const { host, saves } = closing(pageWith(0), 1, { inputMs: 1, placingMs: 60_000 });
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    answer(useAskSlot.getState().request!, reply);
    await settle();
    await vi.waitFor(() => expect([saves, host.destroyed]).toEqual([saved, destroyed]));
  });

  /** The prompt for a new folder's name, shown with `typed` in it; gives the prompt and its answer. */
  const promptWith = (typed: string) => {
    useAskSlot.setState({ request: null, typed: "" });
    const answered = askText("Tên thư mục mới");
    const prompt = useAskSlot.getState().request!;
    noteTyped(prompt, typed);
    return { prompt, answered };
  };

  it.each([
    ["typed text", "L"],
    ["nothing typed yet", ""],
    ["only spaces", "  "],
  ])("keeps a prompt with %s in place of the question: keys on their way fill and answer it, and the close goes on", async (_n, typed) => {
    const { prompt, answered } = promptWith(typed);
    const page = pageWith(0);
    const { host, saves } = closing(page, 5, { inputMs: 1, placingMs: 60_000 });
    for (let i = 0; i < 4; i++) page.dispatchEvent(new Event("keydown"));
    await settle();
    expect([useAskSlot.getState().request, host.destroyed]).toEqual([prompt, 0]);
    // "Lop6" then Return, the last key before the close.
    noteTyped(prompt, "Lop6");
    answer(prompt, "Lop6");
    page.dispatchEvent(new Event("keydown"));
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect([await answered, saves, useAskSlot.getState().request]).toEqual(["Lop6", ["save"], null]);
  });

  it("asks in place of the prompt once it is answered, when the input is still on its way", async () => {
    const { prompt } = promptWith("Lop6");
    const { host } = closing(pageWith(0), 1, { inputMs: 1, placingMs: 60_000 });
    await settle();
    expect(useAskSlot.getState().request).toBe(prompt);
    answer(prompt, "Lop6");
    await vi.waitFor(() => expect(useAskSlot.getState().request?.title).toMatch(/^Nét vẽ hoặc phím vừa bấm/));
    expect(host.destroyed).toBe(0);
    answer(useAskSlot.getState().request!, null);
  });

  it("waits for a prompt holding typed text before it saves, with the input all in", async () => {
    const { prompt, answered } = promptWith("Lop6");
    const { host, saves } = closing(pageWith(2), 2);
    await settle();
    expect([saves, host.destroyed, useAskSlot.getState().request]).toEqual([[], 0, prompt]);
    answer(prompt, "Lop6");
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect([await answered, saves]).toEqual(["Lop6", ["save"]]);
  });

  it("asks once an empty prompt is left, when the input never comes", async () => {
    const { prompt, answered } = promptWith("");
    const { host } = closing(pageWith(0), 1, { inputMs: 1, placingMs: 60_000 });
    await settle();
    expect(useAskSlot.getState().request).toBe(prompt);
    answer(prompt, null);
    await vi.waitFor(() => expect(useAskSlot.getState().request?.title).toMatch(/^Nét vẽ hoặc phím vừa bấm/));
    expect([await answered, host.destroyed]).toEqual([null, 0]);
    answer(useAskSlot.getState().request!, null);
  });

  it.each([
    ["a prompt", () => void askText("Tên thư mục mới")],
    ["a confirmation", () => void askConfirm("Xoá thư mục?")],
  ])("is not cancelled by %s that input on its way opens in the question's place: the close goes on once the input is in", async (_n, open) => {
    const page = pageWith(0);
    const { host, saves } = closing(page, 2, { inputMs: 1, placingMs: 60_000 });
    await vi.waitFor(() => expect(useAskSlot.getState().request?.kind).toBe("confirm"));
    // A Return on its way presses the button behind the question.
    open();
    const opened = useAskSlot.getState().request;
    page.dispatchEvent(new Event("keydown"));
    await settle();
    expect([useAskSlot.getState().request, host.destroyed]).toEqual([opened, 0]);
    page.dispatchEvent(new Event("keydown"));
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect(saves).toEqual(["save"]);
    answer(opened!, null);
  });

  it("asks again once the page's own question in its place is answered, when the input is still on its way", async () => {
    useAskSlot.setState({ request: null, typed: "" });
    const { host } = closing(pageWith(0), 1, { inputMs: 1, placingMs: 60_000 });
    await vi.waitFor(() => expect(useAskSlot.getState().request?.kind).toBe("confirm"));
    const question = useAskSlot.getState().request;
    void askText("Tên thư mục mới");
    answer(useAskSlot.getState().request!, "Lop6");
    await vi.waitFor(() => expect(useAskSlot.getState().request?.title).toMatch(/^Nét vẽ hoặc phím vừa bấm/));
    expect([useAskSlot.getState().request === question, host.destroyed]).toEqual([false, 0]);
    answer(useAskSlot.getState().request!, "ok");
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
  });

  it("saves only once the dropped and pasted pictures are on the page", async () => {
    usePlacingStore.setState({ count: 0 });
    const ends: (() => void)[] = [];
    const onTheirWay = () => placing(() => new Promise<void>((ok) => ends.push(ok)));
    void onTheirWay();
    void onTheirWay();
    const { host, saves } = closing(pageWith(0));
    ends[0]();
    await settle();
    expect([saves, host.destroyed]).toEqual([[], 0]);
    ends[1]();
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect(saves).toEqual(["save"]);
  });

  it("asks when pictures take longer, and the question goes once they are placed", async () => {
    usePlacingStore.setState({ count: 0 });
    let end!: () => void;
    void placing(() => new Promise<void>((ok) => (end = ok)));
    const { host, saves } = closing(pageWith(0), undefined, { inputMs: 60_000, placingMs: 1 });
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    expect(useAskSlot.getState().request!.title).toBe(
      "Ảnh vừa thả hoặc dán vẫn đang được đưa vào sổ. Đóng app lúc này sẽ bỏ những ảnh đó. Vẫn đóng?",
    );
    expect(saves).toEqual([]);
    end();
    await vi.waitFor(() => expect(host.destroyed).toBe(1));
    expect([saves, useAskSlot.getState().request]).toEqual([["save"], null]);
  });

  it("keeps the window when the teacher says no to the pictures' question", async () => {
    usePlacingStore.setState({ count: 0 });
    void placing(() => new Promise<void>(() => undefined));
    const { host, saves } = closing(pageWith(0), undefined, { inputMs: 60_000, placingMs: 1 });
    await vi.waitFor(() => expect(useAskSlot.getState().request).not.toBeNull());
    answer(useAskSlot.getState().request!, null);
    await settle();
    expect([saves, host.destroyed]).toEqual([[], 0]);
  });

  it("counts a picture whose way onto the page fails as ended", async () => {
    usePlacingStore.setState({ count: 0 });
    await placing(() => Promise.reject(new Error("refused"))).catch(() => undefined);
    expect(() =>
      placing(() => {
        throw new Error("at once");
      }),
    ).toThrow("at once");
    expect(usePlacingStore.getState().count).toBe(0);
  });
});
