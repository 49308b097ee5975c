import {
  AlertTriangle,
  ArchiveRestore,
  BookOpen,
  FileText,
  Folder as FolderIcon,
  FolderPlus,
  LayoutGrid,
  List,
  Pin,
  Plus,
  Search,
  SlidersHorizontal,
  Trash2,
} from "lucide-react";
import { useEffect, useRef, useState, type RefObject } from "react";
import { categoryLabel, localisedDescription, localisedName, type TextKey } from "../i18n";
import type { LibraryActions } from "../library/actions";
import { useLibraryActions, useLibrarySearch } from "../library/hooks";
import { daysLeft, folderLabel, lessonsInFolder, libraryDate, MAX_FOLDER_DEPTH } from "../library/format";
import { DEMO_LESSONS } from "../library/samples";
import { PAPERS, paperById } from "../paper/catalogue";
import type { DataFolderProblem, Folder, LessonMeta } from "../ports/types";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { FolderSelect, PinButton, TrashButton } from "./LessonControls";
import { paperSwatchStyle } from "./swatch";

type View = "recent" | "trash";

const REMEDY: Record<DataFolderProblem, TextKey> = {
  permission: "home.readOnlyPermission",
  readOnly: "home.readOnlyDisk",
  full: "home.readOnlyFull",
  other: "home.readOnlyOther",
};

/** Shown while the data folder refuses writes: which folder, and what to do. */
function DataFolderNotice() {
  const t = useSettingsStore((s) => s.t);
  const folder = useAppStore((s) => s.dataFolder);
  if (!folder || folder.writable) return null;
  return (
    <div className="home-data-folder-notice" role="alert">
      <AlertTriangle size={18} aria-hidden />
      <div>
        <strong>{t("home.readOnlyTitle")}</strong>
        <p>
          {t("home.readOnlyFolder")} <code className="data-folder-path">{folder.path}</code>
        </p>
        <p>{t(REMEDY[folder.problem ?? "other"])}</p>
      </div>
    </div>
  );
}
type Layout = "grid" | "list";

/** The library's front door, shown while no notebook tab is active. */
export function HomeScreen() {
  const services = useServices();
  const actions = useLibraryActions();
  const t = useSettingsStore((s) => s.t);
  const locale = useSettingsStore((s) => s.locale);
  const lessons = useAppStore((s) => s.lessons);
  const folders = useAppStore((s) => s.folders);
  const trash = useAppStore((s) => s.trash);
  const loaded = useAppStore((s) => s.libraryLoaded);
  const currentFolder = useAppStore((s) => s.currentFolder);
  const openTabs = useAppStore((s) => s.openTabs);
  const [view, setView] = useState<View>("recent");
  const [layout, setLayout] = useState<Layout>("grid");
  const search = useLibrarySearch((q) => services.lessons.search(q));

  const chosen = folders.find((f) => f.id === currentFolder) ?? null;
  const shown = search.results ?? lessonsInFolder(lessons, currentFolder);
  const isOpen = (id: string) => openTabs.some((tab) => tab.id === id);
  const folderName = (id: string | null) => folders.find((f) => f.id === id)?.name;
  const white = paperById("white");
  const chooseFolder = (id: string | null) => {
    setView("recent");
    useAppStore.getState().setCurrentFolder(id);
  };

  return (
    <div className="home-gallery" role="region" aria-label={t("home.regionAria")}>
      <DataFolderNotice />
      <section className="home-template-band" aria-label={t("home.startNew")}>
        <div className="band-head">
          <h2>{t("home.startNew")}</h2>
          <button type="button" className="btn" onClick={() => useAppStore.getState().openModal("new-lesson")}>
            <SlidersHorizontal size={15} aria-hidden /> {t("home.customizeCoverPaper")}
          </button>
          <button type="button" className="btn" onClick={() => actions.restoreBackupPackage()}>
            <ArchiveRestore size={15} aria-hidden /> {t("home.restoreBackup")}
          </button>
        </div>
        <div className="template-strip">
          <button
            type="button"
            className="template-card blank-card"
            title={localisedDescription(white, locale)}
            onClick={() => actions.createQuickFromTemplate("white", localisedName(white, locale))}
          >
            <span className="template-sheet">
              <Plus size={28} aria-hidden />
            </span>
            <span className="template-name">{t("home.blankNotebook")}</span>
            <span className="template-sub">{t("home.blankSub")}</span>
          </button>
          {PAPERS.filter((p) => p.id !== "white").map((p) => (
            <button
              key={p.id}
              type="button"
              className="template-card"
              data-paper={p.id}
              title={localisedDescription(p, locale)}
              onClick={() => actions.createQuickFromTemplate(p.id, localisedName(p, locale))}
            >
              <span className={p.id === "cornell" ? "template-sheet cornell" : "template-sheet"} style={paperSwatchStyle(p)} />
              <span className="template-name">{localisedName(p, locale)}</span>
              <span className="template-sub">{categoryLabel(t, p.category)}</span>
            </button>
          ))}
        </div>
        <div className="demo-strip" aria-label={t("home.demoAria")}>
          <span className="demo-label">
            <BookOpen size={14} aria-hidden /> {t("home.demoLabel")}
          </span>
          {DEMO_LESSONS.map((d) => (
            <button key={d.id} type="button" className="demo-chip" onClick={() => actions.openDemo(d.id)}>
              {d.title}
            </button>
          ))}
        </div>
      </section>

      <section className="home-recent-band" aria-label={t("home.recent")}>
        <div className="band-head">
          <h2>{view === "recent" ? t("home.recent") : `${t("home.trash")} (${trash.length})`}</h2>
          {view === "recent" && (
            <>
              <label className="search-box">
                <Search size={14} aria-hidden />
                <input
                  type="search"
                  placeholder={t("home.searchPlaceholder")}
                  aria-label={t("home.searchAria")}
                  value={search.query}
                  onChange={(e) => search.setQuery(e.target.value)}
                />
              </label>
              <div className="segmented" role="group" aria-label={t("home.viewModeAria")}>
                {(["grid", "list"] as const).map((id) => (
                  <button
                    key={id}
                    type="button"
                    className={layout === id ? "active" : undefined}
                    aria-pressed={layout === id}
                    onClick={() => setLayout(id)}
                  >
                    {id === "grid" ? <LayoutGrid size={14} aria-hidden /> : <List size={14} aria-hidden />}{" "}
                    {id === "grid" ? t("home.viewGrid") : t("home.viewList")}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
        <nav className="folder-chips" aria-label={t("home.allNotebooks")}>
          <button
            type="button"
            className={view === "recent" && currentFolder === null ? "chip active" : "chip"}
            onClick={() => chooseFolder(null)}
          >
            {t("home.allNotebooks")} ({lessons.length})
          </button>
          {folders.map((f) => (
            <button
              key={f.id}
              type="button"
              className={view === "recent" && currentFolder === f.id ? "chip active" : "chip"}
              onClick={() => chooseFolder(f.id)}
            >
              <FolderIcon size={14} aria-hidden /> {folderLabel(f)}
            </button>
          ))}
          {(chosen === null || chosen.depth < MAX_FOLDER_DEPTH) && (
            <button
              type="button"
              className="chip"
              onClick={() => actions.newFolder(view === "recent" ? chosen : null)}
            >
              <FolderPlus size={14} aria-hidden />{" "}
              {view === "recent" && chosen ? `${t("home.subfolderPrefix")} "${chosen.name}"` : t("home.newFolder")}
            </button>
          )}
          {view === "recent" && chosen && (
            <>
              <button type="button" className="chip" onClick={() => actions.renameFolder(chosen)}>
                {t("home.renameFolder")}
              </button>
              <button type="button" className="chip danger" onClick={() => actions.deleteFolder(chosen)}>
                {t("home.deleteFolder")}
              </button>
            </>
          )}
          <button type="button" className={view === "trash" ? "chip active" : "chip"} onClick={() => setView("trash")}>
            <Trash2 size={14} aria-hidden /> {t("home.trash")} ({trash.length})
          </button>
        </nav>
        {view === "recent" && search.results && (
          <p className="search-note" aria-live="polite">
            Tìm thấy {search.results.length} sổ khớp từ khoá{search.ms !== null ? ` (${search.ms} ms)` : ""}.
          </p>
        )}
        <HomeBody
          loaded={loaded}
          view={view}
          layout={layout}
          shown={shown}
          searching={search.results !== null}
          trash={trash}
          folders={folders}
          isOpen={isOpen}
          folderName={folderName}
          actions={actions}
          createBlank={() => actions.createQuickFromTemplate("white", white.name_vi)}
        />
      </section>
    </div>
  );
}

interface BodyProps {
  loaded: boolean;
  view: View;
  layout: Layout;
  shown: LessonMeta[];
  searching: boolean;
  trash: LessonMeta[];
  folders: Folder[];
  isOpen(id: string): boolean;
  folderName(id: string | null): string | undefined;
  actions: LibraryActions;
  createBlank(): void;
}

function HomeBody(p: BodyProps) {
  if (!p.loaded) return <p role="status">Đang tải thư viện sổ…</p>;
  if (p.view === "trash") {
    const now = Date.now();
    return (
      <>
        <p className="hint">Sổ trong thùng rác được giữ 30 ngày trước khi tự động xoá vĩnh viễn.</p>
        {p.trash.length === 0 ? (
          <div className="empty-card">Thùng rác đang trống.</div>
        ) : (
          <ul className="trash-list">
            {p.trash.map((l) => (
              <li key={l.id} className="trash-row">
                <FileText size={16} aria-hidden />
                <div>
                  <strong>{l.title}</strong>
                  <div className="hint">Còn {daysLeft(l, now)} ngày trước khi xoá hẳn</div>
                </div>
                <button type="button" className="btn btn-compact" onClick={() => p.actions.restore(l.id)}>
                  Khôi phục
                </button>
                <button type="button" className="btn btn-compact btn-danger" onClick={() => p.actions.deleteForever(l)}>
                  Xoá vĩnh viễn
                </button>
              </li>
            ))}
          </ul>
        )}
      </>
    );
  }
  if (p.shown.length === 0) {
    return p.searching ? (
      <div className="empty-card">Không tìm thấy sổ nào khớp với từ khoá.</div>
    ) : (
      <div className="empty-card">
        <p>Chưa có sổ nào trong mục này. Chọn một mẫu giấy phía trên để bắt đầu viết ngay.</p>
        <button type="button" className="btn btn-primary" onClick={p.createBlank}>
          <Plus size={15} aria-hidden /> Tạo sổ trắng mới
        </button>
      </div>
    );
  }
  const grid = p.layout === "grid";
  return (
    <div className={grid ? "recent-grid" : "recent-list"}>
      {p.shown.map((l, index) => (
        <LessonCard
          key={`${p.layout} ${l.id}`}
          lesson={l}
          grid={grid}
          firstInView={index < FIRST_CARDS}
          open={p.isOpen(l.id)}
          folder={p.folderName(l.folderId)}
          folders={p.folders}
          actions={p.actions}
        />
      ))}
    </div>
  );
}

/** How many cards are drawn before the first look at where the library is scrolled. */
const FIRST_CARDS = 48;

/**
 * Whether a card lies within a screen of the part of the library in sight.
 * A library of a thousand notebooks held several hundred megabytes in its
 * cards (their folder lists most of all), nearly all of them out of sight:
 * a card away from the view keeps only its place, and is drawn again as it
 * comes near. A card holding the focus stays drawn.
 */
function useNearView(ref: RefObject<HTMLElement | null>, firstInView: boolean): { near: boolean; height: number | null } {
  const [state, setState] = useState<{ near: boolean; height: number | null }>(() => ({
    near: firstInView || typeof IntersectionObserver === "undefined",
    height: null,
  }));
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (records) => {
        const record = records[records.length - 1];
        if (!record) return;
        const near = record.isIntersecting || el.contains(document.activeElement);
        // A card sent away keeps the height it was drawn at, so nothing below
        // it moves; one never drawn takes a drawn card's.
        setState((was) => {
          if (was.near === near && (near || was.height !== null)) return was;
          const height = was.near ? record.boundingClientRect.height : (was.height ?? drawnCardHeight(el));
          return { near, height };
        });
      },
      { root: el.closest(".home-gallery"), rootMargin: "100% 0px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return state;
}

function drawnCardHeight(card: HTMLElement): number | null {
  const drawn = card.parentElement?.querySelector(":scope > :not(.far-card)");
  return drawn ? drawn.getBoundingClientRect().height : null;
}

interface CardProps {
  lesson: LessonMeta;
  grid: boolean;
  firstInView: boolean;
  open: boolean;
  folder: string | undefined;
  folders: Folder[];
  actions: LibraryActions;
}

function LessonCard({ lesson: l, grid, firstInView, open, folder, folders, actions }: CardProps) {
  const ref = useRef<HTMLDivElement>(null);
  const { near, height } = useNearView(ref, firstInView);
  const className = `${grid ? "doc-card" : "doc-row"}${open ? " is-open" : ""}`;
  if (!near) {
    return (
      <div
        ref={ref}
        className={`${className} far-card`}
        data-lesson-id={l.id}
        style={height === null ? undefined : { height, boxSizing: "border-box" }}
        aria-hidden
      />
    );
  }
  const meta = `${l.pageCount} trang · ${libraryDate(l.updatedAtMs)}`;
  return (
    <div ref={ref} className={className} data-lesson-id={l.id}>
      <button type="button" className="doc-open" onClick={() => actions.openLesson(l.id)}>
        {grid ? (
          <span className="doc-preview">
            <FileText size={22} aria-hidden />
            {open && <span className="open-pill">Đang mở</span>}
          </span>
        ) : (
          <FileText size={16} aria-hidden />
        )}
        <span className="doc-title">
          {l.isPinned && <Pin size={13} aria-hidden />} {l.title}
        </span>
        {!grid && open && <span className="open-pill">Đang mở</span>}
        <span className="doc-meta">
          {grid ? `${meta}${folder ? ` · ${folder}` : ""}` : `${folder ? `${folder} · ` : ""}${meta}`}
        </span>
      </button>
      <div className="doc-actions">
        <FolderSelect lesson={l} folders={folders} rootLabel="Thư mục gốc" actions={actions} />
        <PinButton
          lesson={l}
          label={`${l.isPinned ? "Bỏ ghim" : "Ghim"} ${l.title}`}
          title={grid ? (l.isPinned ? "Bỏ ghim" : "Ghim lên đầu") : undefined}
          actions={actions}
        />
        <TrashButton lesson={l} title={grid ? "Chuyển vào thùng rác" : undefined} actions={actions} />
      </div>
    </div>
  );
}
