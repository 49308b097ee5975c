import { AlertTriangle, CheckCircle2, Sparkles, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { displayMessage } from "../errors/appError";
import { PROVIDER_LABELS, sendTurn } from "../services/assistant";
import { useServices } from "../services/ServicesContext";
import { useAppStore } from "../stores/app";
import { useAssistantChat, type ChatEntry } from "../stores/assistantChat";
import { useSettingsStore } from "../stores/settings";

export const ASSISTANT_HINT =
  'Ví dụ: "Vẽ đồ thị y = x^3 - 3x", "Thêm trang rồi dựng tam giác ABC có trung điểm M của BC", "Lập bảng biến thiên của x^2 - 4x trên [-2, 5]". Mọi thứ AI đặt lên trang đều Hoàn tác được trong 1 bước.';
export const ASSISTANT_PANEL_ID = "assistant-panel";
const SETTINGS_CODES = new Set(["E_CONSENT", "E_NO_KEY", "E_UNSUPPORTED"]);
const MAX_INPUT = 2000;

const openSettings = () => useAppStore.getState().openModal("settings");

function Entry({ entry }: { entry: ChatEntry }) {
  if (entry.role === "user") return <div className="assistant-bubble">{entry.text}</div>;
  if (entry.role === "error") {
    return (
      <div className="assistant-error" role="alert">
        <p>{displayMessage(entry.error)}</p>
        {SETTINGS_CODES.has(entry.error.code) && (
          <button type="button" className="btn" onClick={openSettings}>
            Mở Cài đặt AI
          </button>
        )}
      </div>
    );
  }
  return (
    <div className="assistant-answer">
      {entry.cards.map((card, i) => (
        <div key={`c${i}`} className="assistant-card">
          <CheckCircle2 size={15} aria-hidden />
          <div>
            <b>{card.title}</b>
            <small>{card.detail}</small>
          </div>
        </div>
      ))}
      {entry.rejected.map((r, i) => (
        <div key={`r${i}`} className="assistant-card warning">
          <AlertTriangle size={15} aria-hidden />
          <div>
            <b>Bỏ qua lệnh {r.tool}</b>
            <small>{r.reason}</small>
          </div>
        </div>
      ))}
      {entry.text !== "" && <p className="assistant-text">{entry.text}</p>}
      <p className="hint">{entry.meta}</p>
    </div>
  );
}

/** The side panel of the assistant: the conversation with the open notebook. */
export function AssistantPanel() {
  const { engine, assistant } = useServices();
  const entries = useAssistantChat((s) => s.entries);
  const busy = useAssistantChat((s) => s.busy);
  const provider = useSettingsStore((s) => s.aiProvider);
  const [draft, setDraft] = useState("");
  const listRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  // What had the focus when the panel opened (its button in the top bar) has it back when Escape closes the panel.
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    opener.current = document.activeElement;
    inputRef.current?.focus();
  }, []);
  const closeByKey = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "Escape" || event.nativeEvent.isComposing) return;
    // The window's own Escape (the selection, the popovers) is not for this press.
    event.preventDefault();
    event.stopPropagation();
    const was = opener.current;
    const back = was instanceof HTMLElement && was.isConnected && was !== document.body ? was : document.querySelector<HTMLElement>(`[aria-controls="${ASSISTANT_PANEL_ID}"]`);
    back?.focus();
    useAppStore.getState().setAssistantOpen(false);
  };
  useEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [entries, busy]);

  const send = () => {
    if (draft.trim() === "" || useAssistantChat.getState().busy) return;
    const typed = draft;
    setDraft("");
    void sendTurn(
      {
        assistant,
        engine,
        chat: () => useAssistantChat.getState(),
        provider: () => useSettingsStore.getState().aiProvider,
      },
      typed,
    );
  };

  return (
    <aside id={ASSISTANT_PANEL_ID} className="assistant-panel" aria-label="Trợ lý AI" onKeyDown={closeByKey}>
      <div className="assistant-head">
        <Sparkles size={16} aria-hidden />
        <strong>Trợ lý</strong>
        <span className="hint">{PROVIDER_LABELS[provider]}</span>
        <button
          type="button"
          className="mini-pill"
          aria-label="Đóng Trợ lý (Ctrl+J)"
          onClick={() => useAppStore.getState().setAssistantOpen(false)}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      <div ref={listRef} className="assistant-list" aria-live="polite">
        {entries.length === 0 && <p className="hint">{ASSISTANT_HINT}</p>}
        {entries.map((entry) => (
          <Entry key={entry.id} entry={entry} />
        ))}
        {busy && <p className="hint assistant-thinking">Đang nghĩ…</p>}
      </div>
      <form
        className="assistant-input"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <textarea
          ref={inputRef}
          className="text-input"
          rows={2}
          maxLength={MAX_INPUT}
          value={draft}
          placeholder="Hỏi bài, nhờ vẽ đồ thị, dựng hình…"
          aria-label="Yêu cầu cho Trợ lý"
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        {busy ? (
          <button type="button" className="btn" aria-label="Dừng yêu cầu" onClick={() => void assistant.cancel().catch(() => undefined)}>
            Dừng
          </button>
        ) : (
          <button type="submit" className="btn btn-primary" disabled={draft.trim() === ""}>
            Gửi
          </button>
        )}
      </form>
    </aside>
  );
}
