import type { ToolId } from "../board/tools";
import { useDispatch } from "../commands/useCommands";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";

const PRESENT_TOOLS: readonly { id: ToolId; label: string }[] = [
  { id: "pen", label: "Bút viết" },
  { id: "laser", label: "Bút laser" },
  { id: "eraser", label: "Tẩy" },
];

/** All that remains of the chrome while presenting. */
export function PresentationToolbar() {
  const dispatch = useDispatch();
  const doc = useBoardStore((s) => s.doc);
  const tool = useBoardStore((s) => s.ui?.tool ?? "pen");
  const setPresenting = useAppStore((s) => s.setPresenting);
  if (!doc) return null;
  const index = doc.activePageIndex;
  const count = doc.pages.length;
  const go = (to: number) => dispatch("go-page", String(to));
  return (
    <div className="presentation-toolbar" role="toolbar" aria-label="Thanh trình chiếu">
      {PRESENT_TOOLS.map((t) => (
        <button key={t.id} type="button" aria-label={t.label} title={t.label} aria-pressed={tool === t.id} onClick={() => dispatch(t.id)}>
          {t.label}
        </button>
      ))}
      <button type="button" aria-label="Hoàn tác" title="Hoàn tác" onClick={() => dispatch("undo")}>
        Hoàn tác
      </button>
      {doc.mode === "paged" && (
        <>
          <span className="present-sep" aria-hidden="true" />
          <button type="button" disabled={index <= 0} onClick={() => go(index - 1)}>
            Trang trước
          </button>
          <span aria-live="polite">{`${index + 1}/${count}`}</span>
          <button type="button" disabled={index >= count - 1} onClick={() => go(index + 1)}>
            Trang sau
          </button>
        </>
      )}
      <span className="present-sep" aria-hidden="true" />
      <button type="button" aria-label="Thoát trình chiếu (Esc)" title="Thoát trình chiếu (Esc)" onClick={() => setPresenting(false)}>
        Thoát trình chiếu (Esc)
      </button>
    </div>
  );
}
