import { useEffect, useRef, useState } from "react";
import { refreshLibrary } from "../library/refresh";
import type { AiCliStatus, AiKeyStatus, AiProvider, AiQuotaStatus, HwCapabilities, TelemetryStatus } from "../ports/types";
import { backupFileName, backupToast, restoreToast } from "../services/account";
import {
  advancedShown,
  cliLine,
  cliTone,
  isCliProvider,
  keyedProvider,
  keyHint,
  keySubmittable,
  KEY_PROVIDERS,
  quotaLine,
  recognitionLine,
  type AiSettingsOps,
  type HandwritingSettingsOps,
} from "../services/aiSettings";
import { useServices } from "../services/ServicesContext";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { runAsync } from "../stores/report";
import { useSettingsStore } from "../stores/settings";
import type { Locale, FontScale } from "../base/uiSettings";
import { ModalFrame } from "./ModalFrame";

const FONT_SCALES: readonly { value: FontScale; vi: string; en: string }[] = [
  { value: "normal", vi: "Mặc định (100%)", en: "Default (100%)" },
  { value: "large", vi: "Lớn (112%)", en: "Large (112%)" },
  { value: "xlarge", vi: "Rất lớn (125%)", en: "Extra Large (125%)" },
];

export function telemetryLine(status: TelemetryStatus | null): string {
  if (!status) return "Đang kiểm tra trạng thái đo lường…";
  return `Đo lường cục bộ: ${status.enabled ? "Đang bật" : "Đã tắt"} · Hàng đợi: ${status.queuedCount} sự kiện · Không gắn SDK theo dõi bên thứ 3.`;
}

export function crashReportMessage(crash: { source: string; appVersion: string; message: string }): string {
  return `Báo sự cố tự động (${crash.source}, v${crash.appVersion}): ${crash.message}`;
}

// The AI and handwriting services gain their other operations elsewhere;
// the screen uses only these.
const aiOf = (services: Services) => services.ai as unknown as AiSettingsOps;
const handwritingOf = (services: Services) => services.handwriting as unknown as HandwritingSettingsOps;

/** The modal "settings": every change takes effect at once. */
export function SettingsDialog() {
  const services = useServices();
  const ai = aiOf(services);
  const settings = useSettingsStore();
  const t = settings.t;
  const app = useAppStore.getState;
  const [consent, setConsentShown] = useState(false);
  const [keys, setKeys] = useState<Record<string, AiKeyStatus>>({});
  const [keyInput, setKeyInput] = useState("");
  const [caps, setCaps] = useState<HwCapabilities | null>(null);
  const [cli, setCli] = useState<AiCliStatus[] | null>(null);
  const [quota, setQuota] = useState<AiQuotaStatus | null>(null);
  const [stats, setStats] = useState<TelemetryStatus | null>(null);
  // Answers that come back after the screen closed are dropped.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  const whileOpen =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      if (open.current) set(value);
    };

  useEffect(() => {
    runAsync(async () => {
      whileOpen(setConsentShown)(await ai.consent());
      const states = await Promise.all(KEY_PROVIDERS.map((p) => ai.keyStatus(p)));
      whileOpen(setKeys)(Object.fromEntries(KEY_PROVIDERS.map((p, i) => [p, states[i]])));
      whileOpen(setCaps)(await handwritingOf(services).capabilities());
      whileOpen(setQuota)(await ai.quotaStatus());
      whileOpen(setStats)(await services.telemetry.status());
    });
    // One read per opening.
  }, [services]);

  const provider = settings.aiProvider;
  const cliChosen = isCliProvider(provider);
  const advanced = advancedShown(services.isDesktop, settings.showAdvancedAiCli, provider);
  const keyed = keyedProvider(provider);
  const keyState = keys[keyed];

  useEffect(() => {
    if (!advanced) return;
    runAsync(async () => whileOpen(setCli)(await ai.cliStatus()));
  }, [advanced]);

  const setConsent = (granted: boolean) =>
    runAsync(async () => whileOpen(setConsentShown)(await ai.setConsent(granted)));
  const chooseProvider = (next: AiProvider) => {
    settings.update({ aiProvider: next });
    setConsent(false);
  };
  const toggleAdvanced = (on: boolean) => {
    if (!on && cliChosen) {
      settings.update({ showAdvancedAiCli: false, aiProvider: "gemini" });
      setConsent(false);
    } else {
      settings.update({ showAdvancedAiCli: on });
    }
  };
  const saveKey = () =>
    runAsync(async () => {
      const state = await ai.setKey(keyed, keyInput);
      if (!open.current) return;
      setKeys((k) => ({ ...k, [keyed]: state }));
      setKeyInput("");
      app().toast("ok", "Đã lưu khoá vào kho khoá của hệ điều hành.");
    });
  const deleteKey = () =>
    runAsync(async () => {
      await ai.deleteKey(keyed);
      if (open.current) setKeys((k) => ({ ...k, [keyed]: { provider: keyed, present: false, masked: null } }));
    });
  const setStatistics = (on: boolean) =>
    runAsync(async () => whileOpen(setStats)(await services.telemetry.setEnabled(on)));
  const clearCrash = () =>
    runAsync(async () => {
      await services.telemetry.clearCrash();
      whileOpen(setStats)(await services.telemetry.status());
    });
  const backup = () =>
    runAsync(async () => {
      await services.lessons.flush();
      const summary = await services.account.exportBackup(backupFileName(Date.now()));
      if (!summary) return;
      const { kind, text } = backupToast(summary, true);
      app().toast(kind, text);
    });
  const restore = () =>
    runAsync(async () => {
      // The restore may replace the open notebook's files: what is pending lands first.
      await services.lessons.flushOrThrow();
      const summary = await services.account.restoreBackup();
      if (!summary) return;
      await refreshLibrary(services);
      app().toast("ok", restoreToast(summary));
    });

  const crash = stats?.lastCrash ?? null;
  const state = cliChosen ? cli?.find((s) => s.provider === provider) : undefined;

  return (
    <ModalFrame title={t("settings.title")} wide onClose={() => app().openModal(null)}>
      <div className="settings-screen">
        <section className="settings-section">
          <h3>{t("settings.sectionUi")}</h3>
          <label className="settings-row">
            <span>{t("settings.language")}</span>
            <select
              aria-label={t("settings.language")}
              value={settings.locale}
              onChange={(e) => settings.update({ locale: e.target.value as Locale })}
            >
              <option value="vi">Tiếng Việt</option>
              <option value="en">English</option>
            </select>
          </label>
          <label className="settings-row">
            <span>{t("settings.fontScale")}</span>
            <select value={settings.fontScale} onChange={(e) => settings.update({ fontScale: e.target.value as FontScale })}>
              {FONT_SCALES.map((f) => (
                <option key={f.value} value={f.value}>
                  {settings.locale === "en" ? f.en : f.vi}
                </option>
              ))}
            </select>
          </label>
          <label className="settings-row">
            <span>{t("settings.mode")}</span>
            <select value={settings.appMode} onChange={(e) => settings.update({ appMode: e.target.value as "note" | "teach" })}>
              <option value="note">{t("settings.modeNote")}</option>
              <option value="teach">{t("settings.modeTeach")}</option>
            </select>
          </label>
          <label className="settings-row">
            <span>{t("settings.inputMode")}</span>
            <select
              value={settings.inputMode}
              onChange={(e) => settings.update({ inputMode: e.target.value as typeof settings.inputMode })}
            >
              <option value="auto">{t("settings.inputAuto")}</option>
              <option value="pen">{t("settings.inputPen")}</option>
              <option value="both">{t("settings.inputBoth")}</option>
              <option value="touch">{t("settings.inputTouch")}</option>
            </select>
          </label>
          <label className="settings-row">
            <span>{t("settings.radial")}</span>
            <select
              value={settings.radialVariant}
              onChange={(e) => settings.update({ radialVariant: e.target.value as "A" | "B" | "C" })}
            >
              <option value="A">{t("settings.radialA")}</option>
              <option value="B">{t("settings.radialB")}</option>
              <option value="C">{t("settings.radialC")}</option>
            </select>
          </label>
          {settings.radialVariant === "C" && (
            <label className="settings-row">
              <span>{t("settings.edge")}</span>
              <select
                value={settings.radialEdge}
                onChange={(e) => settings.update({ radialEdge: e.target.value as "right" | "left" })}
              >
                <option value="right">{t("settings.edgeRight")}</option>
                <option value="left">{t("settings.edgeLeft")}</option>
              </select>
            </label>
          )}
          <label className="settings-row">
            <span>{t("settings.theme")}</span>
            <select value={settings.theme} onChange={(e) => settings.update({ theme: e.target.value as "light" | "dark" })}>
              <option value="light">{t("settings.themeLight")}</option>
              <option value="dark">{t("settings.themeDark")}</option>
            </select>
          </label>
          <p className="hint" data-testid="recognition-line">
            Nhận dạng chữ trên máy: {recognitionLine(caps)}
          </p>
        </section>

        <section className="settings-section">
          <h3>AI (khoá API của bạn — BYOK)</h3>
          <label className="settings-toggle">
            <input type="checkbox" checked={consent} onChange={(e) => setConsent(e.target.checked)} />
            <span>
              Tôi đồng ý gửi vùng nét đã khoanh và câu hỏi tới nhà cung cấp AI đã chọn. Khi tắt, app không gửi gì lên
              mạng.
            </span>
          </label>
          <label className="settings-row">
            <span>Nhà cung cấp</span>
            <select value={provider} onChange={(e) => chooseProvider(e.target.value as AiProvider)}>
              <optgroup label="Khoá API (Khuyến nghị)">
                <option value="gemini">Google Gemini (khoá API)</option>
                <option value="openai">OpenAI (khoá API)</option>
              </optgroup>
              {advanced && (
                <optgroup label="Nâng cao — Gói CLI trên máy">
                  <option value="claude_cli">Gói Claude (Claude Code)</option>
                  <option value="codex_cli">Gói ChatGPT (Codex)</option>
                  <option value="agy_cli">Gói Google (Antigravity)</option>
                </optgroup>
              )}
            </select>
          </label>
          {cliChosen ? (
            <>
              <p className="hint">
                App gọi lệnh CLI đã đăng nhập trên máy này ở chế độ chỉ trả lời bằng chữ (mọi công cụ đọc tệp và chạy lệnh
                đều bị khoá). Câu hỏi kèm ảnh vùng chọn vẫn cần khoá Gemini hoặc OpenAI.
              </p>
              <ul className="cli-status-list" aria-label="Trạng thái gói đăng ký">
                {cli === null ? (
                  <li>Đang kiểm tra…</li>
                ) : (
                  cli.map((s) => (
                    <li key={s.provider}>
                      {cliTone(s) === "ok" ? (
                        <span className="tone-ok">[OK]</span>
                      ) : (
                        <span className="tone-warn">[!]</span>
                      )}{" "}
                      {cliLine(s)}
                    </li>
                  ))
                )}
              </ul>
              {state && !state.installed && (
                <p className="hint">Cài lệnh rồi đăng nhập trong Terminal, sau đó mở lại Cài đặt.</p>
              )}
            </>
          ) : (
            <>
              <p className="hint" data-testid="ai-key-hint">
                {keyHint(keyState, services.isDesktop)}
              </p>
              <form
                className="settings-key-form"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (keySubmittable(keyInput)) saveKey();
                }}
              >
                <input
                  type="password"
                  className="text-input"
                  autoComplete="off"
                  placeholder="Dán khoá API"
                  aria-label="Khoá API"
                  value={keyInput}
                  onChange={(e) => setKeyInput(e.target.value)}
                />
                <button type="submit" className="btn btn-primary" disabled={!keySubmittable(keyInput)}>
                  Lưu khoá
                </button>
                {keyState?.present && (
                  <button type="button" className="btn btn-danger" onClick={deleteKey}>
                    Xoá khoá
                  </button>
                )}
              </form>
            </>
          )}
          {services.isDesktop && (
            <details className="settings-advanced" open={advanced}>
              <summary>Nâng cao (Người dùng kỹ thuật — dùng CLI AI đã đăng nhập)</summary>
              <label className="settings-toggle">
                <input type="checkbox" checked={advanced} onChange={(e) => toggleAdvanced(e.target.checked)} />
                <span>Hiện 3 lựa chọn gói CLI (Claude Code, Codex, Antigravity) trong danh sách Nhà cung cấp</span>
              </label>
              <p className="hint">
                Lưu ý điều khoản: chế độ CLI gọi trực tiếp công cụ dòng lệnh bạn tự cài trên máy (chỉ đọc chữ, khoá quyền
                đọc tệp và chạy lệnh). Người dùng tự chịu trách nhiệm tuân thủ điều khoản dịch vụ của Anthropic / OpenAI /
                Google. Cho lớp học và dùng ổn định lâu dài, khuyến nghị dùng Khoá API (BYOK) ở trên.
              </p>
            </details>
          )}
          <p className="hint" data-testid="ai-quota-summary">
            {quotaLine(quota)}
          </p>
        </section>

        <section className="settings-section">
          <h3>Quyền riêng tư & chẩn đoán lỗi</h3>
          <label className="settings-toggle">
            <input type="checkbox" checked={stats?.enabled ?? true} onChange={(e) => setStatistics(e.target.checked)} />
            <span>
              Ghi lại trên máy vài sự kiện sử dụng ẩn danh tối thiểu (cài đặt, xuất PDF) để cải thiện Vellora. Không bao
              giờ ghi tên sổ, nét viết, tên học sinh hay khoá API; bản ghi tự xoá sau 14 ngày.
            </span>
          </label>
          <p className="hint" data-testid="telemetry-summary">
            {telemetryLine(stats)}
          </p>
          {crash && (
            <div className="crash-notice" role="status">
              <p>
                Phát hiện sự cố gần nhất ({crash.source}): {crash.message}
              </p>
              <div className="settings-actions">
                <button
                  type="button"
                  className="btn btn-primary"
                  onClick={() =>
                    app().openFeedbackWithDraft({ category: "bug", rating: null, message: crashReportMessage(crash) })
                  }
                >
                  Gửi báo cáo sự cố
                </button>
                <button type="button" className="btn" onClick={clearCrash}>
                  Xoá dấu vết sự cố
                </button>
              </div>
            </div>
          )}
        </section>

        <section className="settings-section">
          <h3>Dữ liệu</h3>
          <div className="settings-actions">
            <button type="button" className="btn" onClick={backup}>
              Sao lưu (.vellorabackup)
            </button>
            <button type="button" className="btn" onClick={restore}>
              Khôi phục từ bản sao lưu
            </button>
            <button type="button" className="btn btn-danger" onClick={() => app().openModal("delete-data")}>
              Xoá dữ liệu…
            </button>
          </div>
        </section>
      </div>
    </ModalFrame>
  );
}
