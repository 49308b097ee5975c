// The classroom timer and the random name picker. The timer lives wholly in
// the lesson, so its end time survives closing the notebook; the picker's
// names live in the core's roster on this machine only.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { windowClock, type Clock } from "../base/clock";
import type { ClassroomTimer } from "../document/types";
import type { RosterEntry } from "../ports/types";
import { PICKER_CLASS_LABEL } from "../services/account";
import { useServices } from "../services/ServicesContext";
import { runAsync } from "../stores/report";
import {
  close_timer,
  fair_pick,
  isRunning,
  pause_timer,
  PICKER_NAME_MAX,
  picker_line,
  preset_timer,
  PRESET_MINUTES,
  remaining_sec,
  reset_timer,
  start_timer,
  TICK_MS,
  timer_display,
} from "./classroom";
import type { OverlayApi, WidgetLayerProps } from "./types";

const keepPress = (e: { stopPropagation(): void }) => e.stopPropagation();

function TimerCard({ timer, api, clock }: { timer: ClassroomTimer; api: OverlayApi; clock: Clock }) {
  const [, setTick] = useState(0);
  const running = isRunning(timer);
  useEffect(() => {
    if (!running) return;
    let handle = clock.setTimeout(function tick() {
      setTick((n) => n + 1);
      handle = clock.setTimeout(tick, TICK_MS);
    }, TICK_MS);
    return () => clock.clearTimeout(handle);
  }, [running, clock]);

  const change = (fields: Partial<ClassroomTimer>) => api.changeClassroom("classroomTimer", fields);
  const display = timer_display(timer, clock.now());
  return (
    <div
      className="board-widget floating-card classroom-card classroom-timer"
      style={{ left: timer.x, top: timer.y }}
      onPointerDown={keepPress}
    >
      <div className="card-head">
        <span>Đồng hồ lớp học</span>
        <button type="button" className="icon-btn" aria-label="Đóng đồng hồ" onClick={() => change(close_timer())}>
          ×
        </button>
      </div>
      <div role="timer" aria-live="polite" className={display.warning ? "timer-display timer-warning" : "timer-display"}>
        {display.text}
      </div>
      <div className="card-row">
        {PRESET_MINUTES.map((m) => (
          <button type="button" className="btn btn-compact" key={m} onClick={() => change(preset_timer(m))}>
            {m} phút
          </button>
        ))}
      </div>
      <div className="card-row">
        {running ? (
          <button type="button" className="btn btn-compact" onClick={() => change(pause_timer(timer, clock.now()))}>
            Tạm dừng
          </button>
        ) : (
          <button
            type="button"
            className="btn btn-compact btn-primary"
            disabled={remaining_sec(timer, clock.now()) <= 0}
            onClick={() => change(start_timer(timer, clock.now()))}
          >
            Bắt đầu
          </button>
        )}
        <button type="button" className="btn btn-compact" onClick={() => change(reset_timer(timer))}>
          Đặt lại
        </button>
      </div>
    </div>
  );
}

function PickerCard({ at, api }: { at: { x: number; y: number }; api: OverlayApi }) {
  const { account, engine } = useServices();
  const [entries, setEntries] = useState<RosterEntry[]>([]);
  const card = useRef<HTMLDivElement>(null);
  // Its height follows the names and the name called; inserts keep clear of it as drawn.
  useLayoutEffect(() => {
    const el = card.current;
    if (!el) return;
    const report = () => engine.drawnHeights.set("classroomPicker", el.offsetHeight);
    report();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(report);
    watch.observe(el);
    return () => watch.disconnect();
  }, [engine]);
  const [picked, setPicked] = useState<string | null>(null);
  const [name, setName] = useState("");
  // Only the newest reading is shown: an older answer arriving late would
  // bring back a count or a name already changed.
  const reading = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const read = useCallback(async () => {
    const ticket = ++reading.current;
    const list = await account.rosterList(PICKER_CLASS_LABEL);
    if (mounted.current && ticket === reading.current) setEntries(list);
  }, [account]);

  useEffect(() => runAsync(read), [read]);
  // An erasure elsewhere takes the names away at once, the last one called included.
  useEffect(
    () =>
      account.onRosterErased(() => {
        if (!mounted.current) return;
        setPicked(null);
        runAsync(read);
      }),
    [account, read],
  );

  const pick = () => {
    const entry = fair_pick(entries, () => Math.random());
    if (!entry) return;
    setPicked(entry.displayName);
    runAsync(async () => {
      await account.rosterMarkPicked(entry.id);
      await read();
    });
  };
  const add = (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed === "") return;
    setName("");
    runAsync(async () => {
      await account.rosterAdd(PICKER_CLASS_LABEL, trimmed);
      await read();
    });
  };
  const remove = (id: string) =>
    runAsync(async () => {
      await account.rosterRemove(id);
      await read();
    });

  return (
    <div ref={card} className="board-widget floating-card classroom-card classroom-picker" style={{ left: at.x, top: at.y }} onPointerDown={keepPress}>
      <div className="card-head">
        <span>Gọi tên ngẫu nhiên</span>
        <button
          type="button"
          className="icon-btn"
          aria-label="Đóng gọi tên"
          onClick={() => api.changeClassroom("classroomPicker", { visible: false })}
        >
          ×
        </button>
      </div>
      <p className="picker-line" aria-live="polite">
        {picker_line(picked, entries.length)}
      </p>
      <div className="card-row">
        <button type="button" className="btn btn-compact btn-primary" disabled={entries.length === 0} onClick={pick}>
          Gọi tên
        </button>
      </div>
      <form className="picker-add" onSubmit={add}>
        <input
          value={name}
          maxLength={PICKER_NAME_MAX}
          placeholder="Thêm tên học sinh"
          aria-label="Tên học sinh"
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" className="btn btn-compact">
          Thêm
        </button>
      </form>
      <ul className="picker-list">
        {entries.map((entry) => (
          <li key={entry.id}>
            <span className="picker-name">{entry.displayName}</span>
            <span className="picker-count">{entry.pickCount} lần</span>
            <button type="button" className="icon-btn" aria-label={`Xoá ${entry.displayName}`} onClick={() => remove(entry.id)}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <p className="picker-hint">Danh sách chỉ lưu trên máy này, không nằm trong tệp sổ và không đồng bộ.</p>
    </div>
  );
}

export function ClassroomLayer({ doc, api }: WidgetLayerProps) {
  const picker = doc.classroomPicker;
  return (
    <>
      {doc.classroomTimer.visible && <TimerCard timer={doc.classroomTimer} api={api} clock={windowClock} />}
      {picker?.visible && <PickerCard at={picker} api={api} />}
    </>
  );
}
