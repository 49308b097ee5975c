import { FileText, Heading, List, Puzzle, Sigma, X } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { nextTask } from "../base/nextTask";
import type { Locale } from "../base/uiSettings";
import type { Dispatch } from "../commands/dispatcher";
import { useDispatch } from "../commands/useCommands";
import { goToPage } from "../document/edit";
import type { Page } from "../document/types";
import { paperById, paperName } from "../paper/catalogue";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useSettingsStore } from "../stores/settings";
import { buildOutline, pageItemCount, thumbnailPath, type OutlineEntry } from "./navigation";
import { useChromeDoc } from "./chromeDoc";

const THUMB_STROKES = 28;
// A notebook's cards are made a share per turn of the window: its first
// cards at once, the others in the turns after. Some two hundred cards made
// in one go held the window for a few hundred milliseconds as a long
// notebook opened, on top of drawing its first page.
const CARDS_AT_ONCE = 48;
const KIND_ICONS = { page: FileText, heading: Heading, formula: Sigma, widget: Puzzle } as const;

/**
 * Whether an element has come within a column's height of the part of its
 * list in sight, and so stays. Making every preview's strokes at once held
 * the window when a long notebook opened: they are made as they come near.
 */
function useNearSight(ref: RefObject<Element | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const el = ref.current;
    if (near || !el) return;
    const observer = new IntersectionObserver(
      (records) => {
        if (!records.some((r) => r.isIntersecting)) return;
        setNear(true);
        observer.disconnect();
      },
      { root: el.closest(".thumb-list"), rootMargin: "100% 0px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [near, ref]);
  return near;
}

function Thumbnail({ page }: { page: Page }) {
  const ref = useRef<SVGSVGElement>(null);
  const near = useNearSight(ref);
  return (
    <svg
      ref={ref}
      className="thumb-preview"
      viewBox={`0 0 ${page.width} ${page.height}`}
      preserveAspectRatio="xMidYMid meet"
      style={{ background: paperById(page.paper).background_hex }}
      aria-hidden="true"
    >
      {(near ? page.strokes.slice(0, THUMB_STROKES) : []).map((s) => (
        <polyline
          key={s.id}
          points={thumbnailPath(s.points)}
          fill="none"
          stroke={s.color}
          strokeWidth={Math.max(6, 3 * s.width)}
          strokeLinecap="round"
          strokeLinejoin="round"
          opacity={s.tool === "highlighter" ? 0.38 : 0.9}
        />
      ))}
    </svg>
  );
}

/**
 * How many of a notebook's `total` cards to show. A notebook shown anew
 * (`key`), or many pages come at once, shows a share of cards now and
 * another each turn after; a few pages added or taken away show at once.
 */
function useCardsShown(total: number, key: string): number {
  const [made, setMade] = useState({ key, total: 0, count: 0 });
  const same = made.key === key;
  const grown = total - (same ? made.total : 0);
  const count = Math.min(total, (same ? made.count : 0) + (grown > CARDS_AT_ONCE ? CARDS_AT_ONCE : Math.max(0, grown)));
  if (!same || made.total !== total || made.count !== count) setMade({ key, total, count });
  useEffect(() => {
    if (count >= total) return;
    let gone = false;
    void nextTask().then(() => {
      if (!gone) setMade((m) => (m.key === key ? { ...m, count: Math.min(m.total, m.count + CARDS_AT_ONCE) } : m));
    });
    return () => {
      gone = true;
    };
  }, [count, total, key]);
  return count;
}

interface PageCardProps {
  page: Page;
  index: number;
  current: boolean;
  locale: Locale;
  dispatch: Dispatch;
}

// A card made again only when its own page or place changes: the cards
// already shown stay as they are while the others are added.
const PageCard = memo(function PageCard({ page: p, index: i, current, locale, dispatch }: PageCardProps) {
  const items = pageItemCount(p);
  const slide = p.slideContent?.title.trim() ?? "";
  const unit = (vi: string, en: string) => (locale === "en" ? en : vi);
  return (
    <li>
      <button
        type="button"
        className={current ? "thumb-card current" : "thumb-card"}
        aria-current={current ? "page" : undefined}
        onClick={() => dispatch("go-page", String(i))}
      >
        <span className="thumb-number">{i + 1}</span>
        <Thumbnail page={p} />
        <span className="thumb-title">{slide || p.name}</span>
        <small>
          {`${paperName(paperById(p.paper), locale)} · ${p.strokes.length} ${unit("nét", "strokes")}`}
          {items > 0 ? ` · ${items} ${unit("mục", "items")}` : ""}
        </small>
      </button>
    </li>
  );
});

/** The left column: page thumbnails and the notebook's automatic outline. */
export function PageColumn() {
  const { engine } = useServices();
  const dispatch = useDispatch();
  const doc = useChromeDoc();
  const tab = useAppStore((s) => s.outlineTab);
  const setTab = useAppStore((s) => s.setOutlineTab);
  const setOpen = useAppStore((s) => s.setOutlineOpen);
  const locale = useSettingsStore((s) => s.locale);
  const entries = useMemo(() => buildOutline(doc), [doc]);
  const paged = doc.mode === "paged";
  const shown = useCardsShown(doc.pages.length, doc.id);

  const choose = (entry: OutlineEntry) => {
    if (paged && entry.pageIndex !== engine.doc.activePageIndex) engine.replace(goToPage(engine.doc, entry.pageIndex));
    if (entry.kind === "page") engine.fitPage();
    else engine.panToPagePoint(entry.x, entry.y);
  };
  const pagesTab = `Trang (${paged ? doc.pages.length : 1})`;

  return (
    <aside className="page-column" aria-label="Trang thu nhỏ và Mục lục">
      <div className="page-column-head">
        <div role="tablist" aria-label="Chế độ cột điều hướng" className="segmented">
          <button type="button" role="tab" aria-selected={tab === "pages"} title={pagesTab} onClick={() => setTab("pages")}>
            <span className="column-tab-text">{pagesTab}</span>
          </button>
          <button type="button" role="tab" aria-selected={tab === "outline"} title="Mục lục" onClick={() => setTab("outline")}>
            <List size={13} aria-hidden="true" />
            <span className="column-tab-text">Mục lục</span>
          </button>
        </div>
        <button type="button" className="icon-btn" aria-label="Ẩn cột Trang và Mục lục" title="Ẩn cột bên trái" onClick={() => setOpen(false)}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {tab === "outline" ? (
        entries.length === 0 ? (
          <p className="outline-empty">
            Chưa có đề mục nào. Khi bạn gõ ô chữ, chuyển nét sang chữ đẹp / LaTeX hoặc chèn đồ thị, mục lục sẽ tự động hiện tại đây.
          </p>
        ) : (
          <ul className="outline-list" aria-label="Mục lục tài liệu">
            {entries.map((e) => {
              const Icon = KIND_ICONS[e.kind];
              const current = paged && e.kind === "page" && e.pageIndex === doc.activePageIndex;
              const where = paged ? `Tr. ${e.pageNumber}` : "Bảng vô hạn";
              return (
                <li key={e.id}>
                  <button type="button" className={`outline-entry kind-${e.kind}${current ? " active" : ""}`} onClick={() => choose(e)}>
                    <Icon size={13} aria-hidden="true" />
                    <span className="outline-title">{e.title}</span>
                    <small>{e.subtitle ? `${where} · ${e.subtitle}` : where}</small>
                  </button>
                </li>
              );
            })}
          </ul>
        )
      ) : paged ? (
        <>
          <div className="page-column-tools">
            <button type="button" onClick={() => dispatch("add-page")}>
              Thêm trang
            </button>
            <button
              type="button"
              title="Xoá trang đang chọn"
              disabled={doc.pages.length <= 1}
              onClick={() => dispatch("delete-page")}
            >
              Xoá
            </button>
          </div>
          <ol className="thumb-list" aria-label="Danh sách trang">
            {doc.pages.slice(0, shown).map((p, i) => (
              <PageCard key={p.id} page={p} index={i} current={i === doc.activePageIndex} locale={locale} dispatch={dispatch} />
            ))}
          </ol>
        </>
      ) : (
        <div className="page-column-infinite">
          <p>{`Sổ đang ở chế độ Bảng vô hạn (${doc.infiniteBoard.strokes.length} nét).`}</p>
          <button type="button" onClick={() => engine.panToPagePoint(doc.infiniteBoard.width / 2, doc.infiniteBoard.height / 2)}>
            Về tâm bảng
          </button>
          <button type="button" onClick={() => dispatch("view-paged")}>
            Chuyển Theo trang
          </button>
        </div>
      )}
    </aside>
  );
}
