// The library's own documents against the real core: the sample notebooks
// and the copies the library makes of them pass the core's version-2 checks,
// and a copy saved through the lesson service reads back unchanged.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEMO_LESSONS } from "../library/samples";
import { createIpcPorts } from "../ports/ipcPorts";
import { createHttpInvoker } from "../ports/transport";
import type { CorePorts } from "../ports/types";
import { windowClock } from "../base/clock";
import { createLessonService } from "../services/lessons";
import { startServe, type ServedCore } from "./serve";

const cli = process.env.VELLORA_CLI;

describe.skipIf(!cli)("sample notebooks against vellora-cli serve", () => {
  let core: ServedCore;
  let ports: CorePorts;
  beforeAll(async () => {
    core = await startServe(cli!);
    ports = createIpcPorts(createHttpInvoker(core.config));
  });
  afterAll(async () => {
    await core?.stop();
  });

  it.each(DEMO_LESSONS.map((d) => [d.title, d] as const))("%s is accepted as stored and as copied", async (_title, demo) => {
    const stored = await ports.storage.save(demo.id, JSON.stringify(demo.doc), null);
    expect(stored.strokeCount).toBe(demo.doc.pages.reduce((n, p) => n + p.strokes.length, 0));

    const lessons = createLessonService(ports.storage, windowClock, () => {});
    const copy = await lessons.createFromDemo(demo, null);
    const opened = await lessons.open(copy.id);
    expect(opened.doc).toEqual(copy);
    expect(opened.notice).toBeNull();
  });
});
