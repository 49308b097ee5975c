import {
  FileDown,
  House,
  MessageSquare,
  Notebook,
  Pin,
  Plus,
  Presentation,
  Redo2,
  Settings,
  Sparkles,
  Undo2,
  X,
} from "lucide-react";
import { PLACEHOLDER_ID } from "../document/types";
import { useLibraryActions } from "../library/hooks";
import { folderLabel } from "../library/format";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useBoardStore } from "../stores/board";
import { useJobStore } from "../stores/jobs";
import { useSettingsStore } from "../stores/settings";
import { EXPORT_JOB_LABEL } from "../commands/dispatcher";
import { useDispatch } from "../commands/useCommands";
import { ASSISTANT_PANEL_ID } from "./AssistantPanel";
import { SaveChip } from "./SaveChip";
import { useTitleRowFit } from "./titleRow";
import { UpdateBell } from "./UpdateNotices";

export const TITLE_MAX_LENGTH = 120;
/** The title field's name for the undo history: its keys until a pause or blur are one step. */
const TITLE_FIELD = "title";

export function TopBar() {
  const services = useServices();
  const actions = useLibraryActions();
  const runCommand = useDispatch();
  const t = useSettingsStore((s) => s.t);
  const doc = useBoardStore((s) => s.doc);
  const canUndo = useBoardStore((s) => s.ui?.canUndo ?? false);
  const canRedo = useBoardStore((s) => s.ui?.canRedo ?? false);
  const openTabs = useAppStore((s) => s.openTabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const lessons = useAppStore((s) => s.lessons);
  const folders = useAppStore((s) => s.folders);
  const assistantOpen = useAppStore((s) => s.assistantOpen);
  // One export at a time: the button waits while one runs (its card shows the pages and can cancel it).
  const exporting = useJobStore((s) => s.jobs.some((j) => j.label.startsWith(EXPORT_JOB_LABEL)));

  const loaded = doc !== null && doc.id !== PLACEHOLDER_ID;
  const shown = loaded && (activeTabId !== null || openTabs.length === 0);
  const record = loaded ? lessons.find((l) => l.id === doc.id) : undefined;
  const activeTab = shown ? activeTabId : null;
  const app = useAppStore.getState;
  const fitRow = useTitleRowFit();

  return (
    <header role="banner" className="docs-header">
      <nav className="tab-strip" aria-label={t("nav.openTabsAria")}>
        <button
          type="button"
          className={shown ? "doc-tab home-tab" : "doc-tab home-tab active"}
          aria-current={shown ? undefined : "page"}
          title={t("nav.homeTitle")}
          onClick={() => actions.switchTab(null)}
        >
          <House size={14} aria-hidden />
          {t("nav.home")}
        </button>
        <div className="tab-row">
          {openTabs.map((tab) => {
            const label = tab.title || t("nav.untitled");
            const active = tab.id === activeTab;
            return (
              <div key={tab.id} className={active ? "doc-tab active" : "doc-tab"} data-tab-id={tab.id}>
                <button
                  type="button"
                  className="doc-tab-label"
                  title={tab.title}
                  aria-current={active ? "page" : undefined}
                  onClick={() => actions.switchTab(tab.id)}
                >
                  <Notebook size={14} aria-hidden />
                  <span>{label}</span>
                </button>
                <button
                  type="button"
                  className="doc-tab-close"
                  aria-label={`${t("nav.closeTab")} ${tab.title}`}
                  title={t("nav.closeTab")}
                  onClick={(event) => {
                    event.stopPropagation();
                    actions.closeTab(tab.id);
                  }}
                >
                  <X size={12} aria-hidden />
                </button>
              </div>
            );
          })}
        </div>
        <button
          type="button"
          className="icon-ghost-btn new-tab"
          aria-label={t("nav.newNotebookAria")}
          title={t("nav.newNotebook")}
          onClick={() => app().openModal("new-lesson")}
        >
          <Plus size={16} aria-hidden />
        </button>
      </nav>
      <div className="title-row" ref={fitRow}>
        <div className="title-left">
          <button
            type="button"
            className="logo-btn"
            aria-label={t("home.regionAria")}
            title={`Vellora — ${t("nav.home")}`}
            onClick={() => actions.switchTab(null)}
          >
            V
          </button>
          {shown ? (
            <>
              {/* As wide as its title, as far as the row has room: the hidden copy sets the width. */}
              <span className="title-field-wrap">
                <span className="title-measure" aria-hidden>
                  {doc.title || " "}
                </span>
                <input
                  className="title-field"
                  aria-label={t("newLesson.nameLabel")}
                  maxLength={TITLE_MAX_LENGTH}
                  value={doc.title}
                  onChange={(event) => {
                    const title = event.target.value;
                    services.engine.commitTyping({ ...services.engine.doc, title }, TITLE_FIELD);
                    app().updateTabTitle(doc.id, title);
                  }}
                  onBlur={() => services.engine.endTyping(TITLE_FIELD)}
                />
              </span>
              {record && (
                <button
                  type="button"
                  className={record.isPinned ? "icon-ghost-btn pinned" : "icon-ghost-btn"}
                  aria-pressed={record.isPinned}
                  aria-label={record.isPinned ? t("nav.unpinNotebook") : t("nav.pinNotebook")}
                  title={record.isPinned ? t("nav.unpinNotebook") : t("nav.pinNotebook")}
                  onClick={() => actions.pin(record)}
                >
                  <Pin size={15} aria-hidden />
                </button>
              )}
              {record && folders.length > 0 && (
                <select
                  className="folder-chip"
                  title={t("nav.moveToFolderAria")}
                  aria-label={t("nav.moveToFolderAria")}
                  value={record.folderId ?? ""}
                  onChange={(event) => actions.moveLesson(doc.id, event.target.value || null)}
                >
                  <option value="">{t("nav.rootFolder")}</option>
                  {folders.map((f) => (
                    <option key={f.id} value={f.id}>
                      {folderLabel(f)}
                    </option>
                  ))}
                </select>
              )}
              <SaveChip />
            </>
          ) : (
            <div className="brand">
              <strong>Vellora</strong>
              <span>{t("nav.homeBrandSub")}</span>
            </div>
          )}
        </div>
        <div className="title-right">
          {shown && (
            <>
              <button
                type="button"
                className="icon-ghost-btn"
                disabled={!canUndo}
                aria-label={t("nav.undoAria")}
                title={t("nav.undoAria")}
                onClick={() => services.engine.undo()}
              >
                <Undo2 size={16} aria-hidden />
              </button>
              <button
                type="button"
                className="icon-ghost-btn"
                disabled={!canRedo}
                aria-label={t("nav.redoAria")}
                title={t("nav.redoAria")}
                onClick={() => services.engine.redo()}
              >
                <Redo2 size={16} aria-hidden />
              </button>
              <button
                type="button"
                className={assistantOpen ? "btn title-btn btn-active" : "btn title-btn"}
                aria-pressed={assistantOpen}
                aria-controls={ASSISTANT_PANEL_ID}
                title={t("nav.assistantTitle")}
                onClick={() => app().setAssistantOpen(!assistantOpen)}
              >
                <Sparkles size={15} aria-hidden />
                <span className="title-btn-text"> {t("nav.assistant")}</span>
              </button>
              <button type="button" className="btn title-btn" title={t("nav.presentTitle")} onClick={() => app().setPresenting(true)}>
                <Presentation size={15} aria-hidden />
                <span className="title-btn-text"> {t("nav.present")}</span>
              </button>
              <button
                type="button"
                className="btn btn-primary title-btn"
                title={t("nav.exportPdf")}
                disabled={exporting}
                onClick={() => runCommand("export-pdf")}
              >
                <FileDown size={15} aria-hidden />
                <span className="title-btn-text"> {t("nav.exportPdf")}</span>
              </button>
            </>
          )}
          <button
            type="button"
            className="icon-ghost-btn"
            aria-label={t("nav.feedbackAria")}
            title={t("nav.feedbackTitle")}
            onClick={() => app().openModal("feedback")}
          >
            <MessageSquare size={16} aria-hidden />
          </button>
          <UpdateBell />
          <button
            type="button"
            className="icon-ghost-btn"
            aria-label={t("nav.settings")}
            title={t("nav.settings")}
            onClick={() => app().openModal("settings")}
          >
            <Settings size={16} aria-hidden />
          </button>
        </div>
      </div>
    </header>
  );
}
