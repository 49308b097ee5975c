// The controls every notebook row of the library offers: move to a folder,
// pin, and send to the trash.
import { Pin, Trash2 } from "lucide-react";
import type { LibraryActions } from "../library/actions";
import { folderLabel } from "../library/format";
import type { Folder, LessonMeta } from "../ports/types";

export function FolderSelect({
  lesson,
  folders,
  rootLabel,
  actions,
}: {
  lesson: LessonMeta;
  folders: readonly Folder[];
  rootLabel: string;
  actions: LibraryActions;
}) {
  return (
    <select
      className="folder-select"
      aria-label={`Chuyển ${lesson.title} sang thư mục`}
      value={lesson.folderId ?? ""}
      onChange={(event) => actions.moveLesson(lesson.id, event.target.value || null)}
    >
      <option value="">{rootLabel}</option>
      {folders.map((f) => (
        <option key={f.id} value={f.id}>
          {folderLabel(f)}
        </option>
      ))}
    </select>
  );
}

export function PinButton({
  lesson,
  label,
  title,
  actions,
}: {
  lesson: LessonMeta;
  label: string;
  title?: string;
  actions: LibraryActions;
}) {
  return (
    <button
      type="button"
      className={lesson.isPinned ? "icon-ghost-btn pinned" : "icon-ghost-btn"}
      aria-label={label}
      aria-pressed={lesson.isPinned}
      title={title}
      onClick={() => actions.pin(lesson)}
    >
      <Pin size={15} aria-hidden />
    </button>
  );
}

export function TrashButton({ lesson, title, actions }: { lesson: LessonMeta; title?: string; actions: LibraryActions }) {
  return (
    <button
      type="button"
      className="icon-ghost-btn"
      aria-label={`Chuyển ${lesson.title} vào thùng rác`}
      title={title}
      onClick={() => actions.sendToTrash(lesson.id)}
    >
      <Trash2 size={15} aria-hidden />
    </button>
  );
}
