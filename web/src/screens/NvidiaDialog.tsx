import { useEffect, useMemo, useState } from "react";
import { applyImportResult } from "../commands/imports";
import { activePage } from "../document/edit";
import { displayMessage, toAppError } from "../errors/appError";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { ModalFrame } from "./ModalFrame";
import { catalogEntry, filterCatalog, GROUP_LABELS, MAX_CARDS, NVIDIA_CREDIT, type CatalogEntry, type ModelGroup } from "./nvidiaCatalog";

export const NVIDIA_DIALOG_TITLE = "Thư viện 3D NVIDIA SimReady";

/** The dialog "nvidia": browse the SimReady dataset and place a model on the shown page. */
export function NvidiaDialog() {
  const { engine, io: media } = useServices();
  const [ids, setIds] = useState<string[] | null>(null);
  const [cached, setCached] = useState<ReadonlySet<string>>(new Set());
  const [notice, setNotice] = useState<string | null>(null);
  const [group, setGroup] = useState<ModelGroup | "all">("all");
  const [query, setQuery] = useState("");
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const close = () => useAppStore.getState().openModal(null);

  useEffect(() => {
    let open = true;
    void (async () => {
      const cachedIds = await media.nvidiaCached().catch(() => [] as string[]);
      if (!open) return;
      setCached(new Set(cachedIds));
      try {
        const listed = await media.nvidiaCatalog();
        if (open) setIds(listed);
      } catch (e) {
        if (!open) return;
        // Offline, the models already on this machine stay usable.
        setNotice(
          `Không tải được danh mục (${displayMessage(toAppError(e))}). Đang hiện ${cachedIds.length} mô hình đã có trên máy.`,
        );
        setIds(cachedIds);
      }
    })();
    return () => {
      open = false;
    };
  }, []);

  const entries = useMemo(() => (ids ?? []).map(catalogEntry), [ids]);
  const shown = useMemo(() => filterCatalog(entries, group, query), [entries, group, query]);

  const choose = async (entry: CatalogEntry) => {
    setLoadingId(entry.id);
    setError(null);
    try {
      const at = { x: Math.round(activePage(engine.doc).width / 2 - 220), y: 120 };
      const placed = await applyImportResult(engine, (lessonId) => media.addNvidia(lessonId, entry.id, entry.label, at));
      if (placed) close();
    } catch (e) {
      setError(displayMessage(toAppError(e)));
    } finally {
      setLoadingId(null);
    }
  };

  const status = (id: string) => (id === loadingId ? "Đang tải…" : cached.has(id) ? "Có sẵn trên máy" : "Cần mạng");

  return (
    <ModalFrame title={NVIDIA_DIALOG_TITLE} onClose={close} wide>
      <div className="nvidia-browser">
        <div className="nvidia-filters">
          <label className="field nvidia-search">
            <span>Tìm mô hình</span>
            <input
              className="text-input"
              value={query}
              placeholder="Tìm mô hình"
              aria-label="Tìm mô hình"
              onChange={(e) => setQuery(e.target.value)}
            />
          </label>
          <label className="field">
            <span>Nhóm</span>
            <select className="text-input" aria-label="Nhóm" value={group} onChange={(e) => setGroup(e.target.value as ModelGroup | "all")}>
              {GROUP_LABELS.map(([id, text]) => (
                <option key={id} value={id}>
                  {text}
                </option>
              ))}
            </select>
          </label>
        </div>
        {notice && <p className="hint nvidia-notice">{notice}</p>}
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        {ids === null ? (
          <p className="hint">Đang tải danh mục…</p>
        ) : shown.length === 0 ? (
          <p className="hint">Không có mô hình phù hợp.</p>
        ) : (
          <div className="nvidia-grid">
            {shown.slice(0, MAX_CARDS).map((entry) => (
              <button
                key={entry.id}
                type="button"
                className="nvidia-card"
                data-model-id={entry.id}
                disabled={loadingId !== null}
                onClick={() => void choose(entry)}
              >
                <img src={entry.thumbnailUrl} alt="" loading="lazy" referrerPolicy="no-referrer" />
                <span className="nvidia-card-label">{entry.label}</span>
                <span className="nvidia-card-status">{status(entry.id)}</span>
              </button>
            ))}
          </div>
        )}
        <p className="hint nvidia-footer">
          {shown.length > MAX_CARDS && `Hiện ${MAX_CARDS}/${shown.length} kết quả, hãy thu hẹp tìm kiếm. `}
          {`Nguồn: ${NVIDIA_CREDIT}. Ghi công tự động có trong PDF xuất.`}
        </p>
      </div>
    </ModalFrame>
  );
}
