// A block of beautified text or a typeset formula, moved by pressing it and
// edited in place. KaTeX's own markup is the only HTML it puts on the page;
// every other text stays a text node.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type SyntheticEvent } from "react";
import type { BeautifiedItem } from "../document/types";
import { katexHtml, renderKatex } from "../text/formula";
import {
  BLOCK_MIN_WIDTH,
  chosenCandidate,
  edited,
  editorFontSize,
  editSource,
  FONT_STYLES,
  offeredCandidates,
  shownLatex,
  toggledFormula,
} from "./beautified";
import { followPointer, movedFrame } from "./gestures";
import { itemLayer } from "./itemLayer";
import type { OverlayApi } from "./types";

const keep = (e: SyntheticEvent) => e.stopPropagation();

/** Typeset LaTeX, or the source itself as text when KaTeX gives up. */
function Formula({ latex, className }: { latex: string; className: string }) {
  const html = katexHtml(latex);
  if (html === null) return <span className={className}>{latex}</span>;
  return <span className={className} dangerouslySetInnerHTML={{ __html: html }} />;
}

function Toolbar({ block, api, editing, setEditing }: {
  block: BeautifiedItem;
  api: OverlayApi;
  editing: boolean;
  setEditing(on: boolean): void;
}) {
  const change = (patch: Partial<BeautifiedItem>) => api.update("beautifiedItems", block.id, patch);
  const candidates = offeredCandidates(block);
  const pill = (active: boolean) => (active ? "mini-pill active" : "mini-pill");
  return (
    <div className="beautified-toolbar" onPointerDown={keep} onDoubleClick={keep}>
      {FONT_STYLES.map(({ style, label }) => (
        <button
          key={style}
          type="button"
          className={pill(block.fontStyle === style)}
          aria-pressed={block.fontStyle === style}
          onClick={() => change({ fontStyle: style })}
        >
          {label}
        </button>
      ))}
      <button
        type="button"
        className={pill(block.isFormula)}
        aria-pressed={block.isFormula}
        title="Chuyển đổi hiển thị giữa chữ thường và công thức KaTeX"
        onClick={() => api.update("beautifiedItems", block.id, toggledFormula)}
      >
        {block.isFormula ? "KaTeX" : "Đổi công thức"}
      </button>
      <button
        type="button"
        className={pill(editing)}
        title="Sửa trực tiếp bằng bàn phím (hoặc nhấp đúp)"
        onClick={() => setEditing(!editing)}
      >
        {editing ? "Xong" : "Sửa"}
      </button>
      {block.originalStrokes.length > 0 && (
        <button
          type="button"
          className="mini-pill"
          title="Khôi phục lại nét viết tay gốc ban đầu"
          onClick={() => api.restoreInk(block.id)}
        >
          Khôi phục nét gốc
        </button>
      )}
      <button
        type="button"
        className="mini-pill"
        title="Xoá khối chữ"
        aria-label="Xoá khối chữ"
        onClick={() => api.remove("beautifiedItems", block.id)}
      >
        ×
      </button>
      {candidates.length > 0 && (
        <span className="beautified-candidates">
          <span className="beautified-hint">Gợi ý:</span>
          {candidates.map((candidate, i) => (
            <button
              key={`${i}:${candidate}`}
              type="button"
              className={pill(candidate === block.text)}
              onClick={() => change(chosenCandidate(block, candidate))}
            >
              {candidate}
            </button>
          ))}
        </span>
      )}
    </div>
  );
}

function Editor({ block, api, done }: { block: BeautifiedItem; api: OverlayApi; done(): void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const stopTyping = useRef(() => api.stopTyping("beautifiedItems", block.id));
  useEffect(() => {
    area.current?.focus();
    // Ending the edit takes the text area away without a blur.
    const stop = stopTyping.current;
    return () => stop();
  }, []);
  const value = editSource(block);
  const preview = block.isFormula ? renderKatex(value) : null;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" || (e.key === "Enter" && (e.ctrlKey || e.metaKey))) {
      e.preventDefault();
      e.stopPropagation();
      done();
    }
  };
  return (
    <div className="beautified-editor">
      <textarea
        ref={area}
        aria-label="Sửa khối chữ"
        value={value}
        rows={Math.max(1, value.split("\n").length)}
        spellCheck={false}
        style={{ fontSize: editorFontSize(block.fontSize) }}
        onChange={(e) => api.typeInto("beautifiedItems", block.id, edited(block, e.target.value))}
        onBlur={() => stopTyping.current()}
        onKeyDown={onKey}
      />
      {preview?.ok && <Formula latex={value} className="beautified-preview" />}
    </div>
  );
}

function BeautifiedNode({ item: block, api }: { item: BeautifiedItem; api: OverlayApi }) {
  const [editing, setEditing] = useState(false);
  const selected = api.selectedId === block.id;
  const classes = ["board-widget", "beautified-node", `font-${block.fontStyle}`];
  if (selected) classes.push("selected");

  const onDown = (e: PointerEvent) => {
    // The board never sees a press on the block; while editing it selects text.
    e.stopPropagation();
    if (editing) return;
    api.select(block.id);
    const start = { x: block.x, y: block.y };
    followPointer(e, (dx, dy) => api.update("beautifiedItems", block.id, movedFrame(start, dx, dy, api.zoom)));
  };

  return (
    <div
      className={classes.join(" ")}
      data-id={block.id}
      style={{
        left: block.x,
        top: block.y,
        minWidth: Math.max(BLOCK_MIN_WIDTH, block.width),
        color: block.color,
        fontSize: block.fontSize,
        zIndex: selected ? 24 : 22,
      }}
      onPointerDown={onDown}
      onDoubleClick={() => {
        api.select(block.id);
        setEditing(true);
      }}
    >
      {selected && <Toolbar block={block} api={api} editing={editing} setEditing={setEditing} />}
      {editing ? (
        <Editor block={block} api={api} done={() => setEditing(false)} />
      ) : block.isFormula ? (
        <Formula latex={shownLatex(block)} className="beautified-formula-content" />
      ) : (
        <div className="beautified-text">{block.text}</div>
      )}
    </div>
  );
}

export const BeautifiedLayer = itemLayer((page) => page.beautifiedItems, BeautifiedNode);
