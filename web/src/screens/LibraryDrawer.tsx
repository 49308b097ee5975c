import { Folder as FolderIcon, Pin, Plus, Trash2, X } from "lucide-react";
import { useState } from "react";
import type { LibraryActions } from "../library/actions";
import { useLibraryActions, useLibrarySearch } from "../library/hooks";
import { daysLeft, lessonsInFolder, libraryDate, MAX_FOLDER_DEPTH } from "../library/format";
import { DEMO_LESSONS } from "../library/samples";
import type { Folder } from "../ports/types";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { FolderSelect, PinButton, TrashButton } from "./LessonControls";

const collator = new Intl.Collator("vi");

/** Siblings by their order, then by name as Vietnamese sorts it. */
export function childFolders(folders: readonly Folder[], parentId: string | null): Folder[] {
  return folders
    .filter((f) => f.parentId === parentId)
    .sort((a, b) => a.sortOrder - b.sortOrder || collator.compare(a.name, b.name));
}

function FolderTree({
  folders,
  parentId,
  current,
  actions,
}: {
  folders: readonly Folder[];
  parentId: string | null;
  current: string | null;
  actions: LibraryActions;
}) {
  const children = childFolders(folders, parentId);
  if (children.length === 0) return null;
  return (
    <ul className="folder-tree">
      {children.map((f) => (
        <li key={f.id}>
          <div className={f.id === current ? "folder-row current" : "folder-row"}>
            <button
              type="button"
              className="folder-pick"
              aria-current={f.id === current ? "true" : undefined}
              onClick={() => useAppStore.getState().setCurrentFolder(f.id)}
            >
              <FolderIcon size={14} aria-hidden /> {f.name}
            </button>
            {f.depth < MAX_FOLDER_DEPTH && (
              <button type="button" className="icon-ghost-btn" aria-label={`Tạo thư mục con trong ${f.name}`} onClick={() => actions.newFolder(f)}>
                +
              </button>
            )}
            <button type="button" className="icon-ghost-btn" aria-label={`Đổi tên ${f.name}`} onClick={() => actions.renameFolder(f)}>
              Sửa
            </button>
            <button type="button" className="icon-ghost-btn" aria-label={`Xoá thư mục ${f.name}`} onClick={() => actions.deleteFolder(f)}>
              ×
            </button>
          </div>
          <FolderTree folders={folders} parentId={f.id} current={current} actions={actions} />
        </li>
      ))}
    </ul>
  );
}

/** The side panel that lists notebooks, folders, samples and the trash. */
export function LibraryDrawer() {
  const services = useServices();
  const actions = useLibraryActions();
  const lessons = useAppStore((s) => s.lessons);
  const folders = useAppStore((s) => s.folders);
  const trash = useAppStore((s) => s.trash);
  const loaded = useAppStore((s) => s.libraryLoaded);
  const current = useAppStore((s) => s.currentFolder);
  const [tab, setTab] = useState<"mine" | "trash">("mine");
  const search = useLibrarySearch((q) => services.lessons.search(q));
  const shown = search.results ?? lessonsInFolder(lessons, current);

  return (
    <aside className="library-drawer" aria-label="Thư viện sổ">
      <div className="drawer-head">
        <div className="drawer-title">
          <h2>Thư viện</h2>
          <button
            type="button"
            className="icon-ghost-btn"
            aria-label="Đóng thư viện"
            title="Đóng thư viện"
            onClick={() => useAppStore.getState().setDrawerOpen(false)}
          >
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="segmented">
          <button type="button" className={tab === "mine" ? "active" : undefined} aria-pressed={tab === "mine"} onClick={() => setTab("mine")}>
            Sổ của tôi
          </button>
          <button type="button" className={tab === "trash" ? "active" : undefined} aria-pressed={tab === "trash"} onClick={() => setTab("trash")}>
            <Trash2 size={13} aria-hidden /> Thùng rác ({trash.length})
          </button>
        </div>
      </div>
      {!loaded ? (
        <p role="status">Đang tải thư viện…</p>
      ) : tab === "mine" ? (
        <div className="drawer-body">
          <input
            type="search"
            className="text-input"
            placeholder="Tìm sổ (gõ có hoặc không dấu)"
            aria-label="Tìm sổ"
            value={search.query}
            onChange={(e) => search.setQuery(e.target.value)}
          />
          {search.results && (
            <p className="hint" aria-live="polite">
              {search.results.length} kết quả{search.ms !== null ? ` · ${search.ms} ms` : ""}
            </p>
          )}
          <button type="button" className="btn btn-primary" onClick={() => useAppStore.getState().openModal("new-lesson")}>
            Tạo sổ mới
          </button>
          <section aria-label="Thư mục">
            <div className="drawer-section-head">
              <h3>Thư mục</h3>
              <button type="button" className="icon-ghost-btn" aria-label="Tạo thư mục gốc" onClick={() => actions.newFolder(null)}>
                <Plus size={14} aria-hidden />
              </button>
            </div>
            <div className={current === null ? "folder-row current" : "folder-row"}>
              <button
                type="button"
                className="folder-pick"
                aria-current={current === null ? "true" : undefined}
                onClick={() => useAppStore.getState().setCurrentFolder(null)}
              >
                Tất cả sổ
              </button>
            </div>
            <FolderTree folders={folders} parentId={null} current={current} actions={actions} />
          </section>
          <section aria-label="Danh sách sổ">
            {shown.length === 0 ? (
              <p className="empty-state">
                {search.results ? "Không tìm thấy sổ nào." : 'Chưa có sổ nào. Bấm "Tạo sổ mới" hoặc mở một sổ mẫu bên dưới.'}
              </p>
            ) : (
              <ul className="drawer-lessons">
                {shown.map((l) => (
                  <li key={l.id} className="lesson-row" data-lesson-id={l.id}>
                    <button type="button" className="lesson-open" onClick={() => actions.openLesson(l.id)}>
                      {l.isPinned && <Pin size={12} aria-hidden />}
                      <span className="lesson-title">{l.title}</span>
                      <span className="hint">
                        {l.pageCount} trang · {libraryDate(l.updatedAtMs)}
                      </span>
                    </button>
                    <FolderSelect lesson={l} folders={folders} rootLabel="(Không thư mục)" actions={actions} />
                    <PinButton lesson={l} label={l.isPinned ? "Bỏ ghim" : "Ghim"} actions={actions} />
                    <TrashButton lesson={l} actions={actions} />
                  </li>
                ))}
              </ul>
            )}
          </section>
          <section aria-label="Sổ mẫu">
            <h3>Sổ mẫu</h3>
            <ul className="drawer-lessons">
              {DEMO_LESSONS.map((d) => (
                <li key={d.id}>
                  <button type="button" className="lesson-row demo" onClick={() => actions.openDemo(d.id)}>
                    <span className="lesson-title">{d.title}</span>
                    <span className="hint">Mở sẽ tạo một bản sao trong thư viện</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        </div>
      ) : (
        <section className="drawer-body" aria-label="Thùng rác">
          <p className="hint">Sổ trong thùng rác tự xoá vĩnh viễn sau 30 ngày.</p>
          {trash.length === 0 ? (
            <p className="empty-state">Thùng rác trống.</p>
          ) : (
            <ul className="drawer-lessons">
              {trash.map((l) => (
                <li key={l.id} className="lesson-row" data-lesson-id={l.id}>
                  <span className="lesson-title">{l.title}</span>
                  <span className="hint">Còn {daysLeft(l, Date.now())} ngày</span>
                  <button type="button" className="btn btn-compact" onClick={() => actions.restore(l.id)}>
                    Khôi phục
                  </button>
                  <button type="button" className="btn btn-compact btn-danger" onClick={() => actions.deleteForever(l)}>
                    Xoá vĩnh viễn
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </aside>
  );
}
