import { useEffect, useRef, useState } from "react";
import { refreshLibrary } from "../library/refresh";
import type {
  AiCliStatus,
  AiKeyStatus,
  AiProvider,
  AiQuotaStatus,
  BackupExportProgress,
  HwCapabilities,
  TelemetryStatus,
} from "../ports/types";
import {
  BACKUP_JOB_LABEL,
  backupFileName,
  backupProgressText,
  backupToast,
  restoreResultToast,
  restoreToast,
  type AccountService,
} from "../services/account";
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
import { useJobStore } from "../stores/jobs";
import { runAsync } from "../stores/report";
import { useSettingsStore } from "../stores/settings";
import type { Locale, UiSettings } from "../base/uiSettings";
import { displayMessage, toAppError, type AppError } from "../errors/appError";
import type { Translate } from "../i18n";
import { ModalFrame } from "./ModalFrame";

/** How often the running backup is asked how far it has come. */
const BACKUP_POLL_MS = 400;

/**
 * The running backup's progress, asked again after each answer while `running`
 * holds and the screen is open; null before the first answer.
 */
function useBackupProgress(account: AccountService, running: boolean): BackupExportProgress | null {
  const [progress, setProgress] = useState<BackupExportProgress | null>(null);
  useEffect(() => {
    setProgress(null);
    if (!running) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      // A missed answer only leaves the last figures up; the next one is asked all the same.
      void account
        .exportProgress()
        .then((p) => live && setProgress(p.running ? p : null), () => undefined)
        .finally(() => {
          if (live) timer = setTimeout(ask, BACKUP_POLL_MS);
        });
    };
    ask();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [account, running]);
  return progress;
}

type SelectKey = "locale" | "fontScale" | "appMode" | "inputMode" | "radialVariant" | "radialEdge" | "theme";

/** The interface settings, each a select of (value, text) pairs in the current language. */
function uiRows(t: Translate, locale: Locale): { key: SelectKey; label: string; options: [string, string][] }[] {
  const en = locale === "en";
  return [
    { key: "locale", label: t("settings.language"), options: [["vi", "Tiếng Việt"], ["en", "English"]] },
    {
      key: "fontScale",
      label: t("settings.fontScale"),
      options: [
        ["normal", en ? "Default (100%)" : "Mặc định (100%)"],
        ["large", en ? "Large (112%)" : "Lớn (112%)"],
        ["xlarge", en ? "Extra Large (125%)" : "Rất lớn (125%)"],
      ],
    },
    { key: "appMode", label: t("settings.mode"), options: [["note", t("settings.modeNote")], ["teach", t("settings.modeTeach")]] },
    {
      key: "inputMode",
      label: t("settings.inputMode"),
      options: [
        ["auto", t("settings.inputAuto")],
        ["pen", t("settings.inputPen")],
        ["both", t("settings.inputBoth")],
        ["touch", t("settings.inputTouch")],
      ],
    },
    {
      key: "radialVariant",
      label: t("settings.radial"),
      options: [["A", t("settings.radialA")], ["B", t("settings.radialB")], ["C", t("settings.radialC")]],
    },
    { key: "radialEdge", label: t("settings.edge"), options: [["right", t("settings.edgeRight")], ["left", t("settings.edgeLeft")]] },
    { key: "theme", label: t("settings.theme"), options: [["light", t("settings.themeLight")], ["dark", t("settings.themeDark")]] },
  ];
}

export function telemetryLine(status: TelemetryStatus | null): string {
  if (!status) return "Đang kiểm tra trạng thái đo lường…";
  return `Đo lường cục bộ: ${status.enabled ? "Đang bật" : "Đã tắt"} · Hàng đợi: ${status.queuedCount} sự kiện · Không gắn SDK theo dõi bên thứ 3.`;
}

/** What the opening reads; each section fills in or fails on its own. */
export type SettingsSection = "consent" | "keys" | "recognition" | "quota" | "statistics" | "cli";

/**
 * The short line a section shows when its read failed. The key store's
 * failure says what to do about it: without a desktop keyring no key can be
 * read or kept.
 */
export function sectionFailureLine(section: SettingsSection, error: AppError): string {
  if (section === "keys" && error.code === "E_SECRET_STORE") {
    return "Kho khoá của máy tính chưa sẵn sàng nên chưa đọc hay lưu được khoá API. Hãy cài và mở khoá GNOME Keyring (hoặc KWallet), rồi mở lại Cài đặt.";
  }
  const what: Record<SettingsSection, string> = {
    consent: "Không đọc được lựa chọn đồng ý gửi AI",
    keys: "Không đọc được khoá API đã lưu",
    recognition: "không kiểm tra được",
    quota: "Không đọc được hạn mức AI",
    statistics: "Không đọc được trạng thái đo lường",
    cli: "Không kiểm tra được các gói CLI",
  };
  return `${what[section]}: ${displayMessage(error)}`;
}

export function crashReportMessage(crash: { source: string; appVersion: string; message: string }): string {
  return `Báo sự cố tự động (${crash.source}, v${crash.appVersion}): ${crash.message}`;
}

// The AI and handwriting services gain their other operations elsewhere;
// the screen uses only these.
const aiOf = (services: Services): AiSettingsOps => services.ai;
const handwritingOf = (services: Services): HandwritingSettingsOps => services.handwriting;

/** The modal "settings": every change takes effect at once. */
export function SettingsDialog() {
  const services = useServices();
  const ai = aiOf(services);
  const settings = useSettingsStore();
  const backingUp = useJobStore((s) => s.jobs.some((j) => j.label === BACKUP_JOB_LABEL));
  const backupProgress = useBackupProgress(services.account, backingUp);
  const t = settings.t;
  const app = useAppStore.getState;
  const [consent, setConsentShown] = useState(false);
  const [keys, setKeys] = useState<Record<string, AiKeyStatus>>({});
  const [keyInput, setKeyInput] = useState("");
  const [caps, setCaps] = useState<HwCapabilities | null>(null);
  const [cli, setCli] = useState<AiCliStatus[] | null>(null);
  const [quota, setQuota] = useState<AiQuotaStatus | null>(null);
  const [stats, setStats] = useState<TelemetryStatus | null>(null);
  const [failures, setFailures] = useState<Partial<Record<SettingsSection, AppError>>>({});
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

  // A section whose read fails shows its own line; the others still fill in,
  // and nothing is toasted, since the screen already says what went wrong.
  const read = <T,>(section: SettingsSection, load: () => Promise<T>, set: (value: T) => void) => {
    const settled = (failure: AppError | null) =>
      whileOpen(setFailures)((f) => ({ ...f, [section]: failure ?? undefined }));
    void load().then(
      (value) => {
        settled(null);
        whileOpen(set)(value);
      },
      (error) => settled(toAppError(error)),
    );
  };
  const failure = (section: SettingsSection) => {
    const error = failures[section];
    return error ? sectionFailureLine(section, error) : null;
  };

  useEffect(() => {
    read("consent", () => ai.consent(), setConsentShown);
    read(
      "keys",
      async () => {
        const states = await Promise.all(KEY_PROVIDERS.map((p) => ai.keyStatus(p)));
        return Object.fromEntries(KEY_PROVIDERS.map((p, i) => [p, states[i]]));
      },
      setKeys,
    );
    read("recognition", () => handwritingOf(services).capabilities(), setCaps);
    read("quota", () => ai.quotaStatus(), setQuota);
    read("statistics", () => services.telemetry.status(), setStats);
    // One read per opening.
  }, [services]);

  const provider = settings.aiProvider;
  const cliChosen = isCliProvider(provider);
  const advanced = advancedShown(services.isDesktop, settings.showAdvancedAiCli, provider);
  const keyed = keyedProvider(provider);
  const keyState = keys[keyed];

  useEffect(() => {
    if (!advanced) return;
    read("cli", () => ai.cliStatus(), setCli);
  }, [advanced]);

  // The toggle moves at once; what the core answers then stands, and a
  // failure puts back what was shown before.
  const setConsent = (granted: boolean) => {
    const before = consent;
    setConsentShown(granted);
    runAsync(async () => {
      try {
        whileOpen(setConsentShown)(await ai.setConsent(granted));
      } catch (error) {
        whileOpen(setConsentShown)(before);
        throw error;
      }
    });
  };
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
      const { lessons, trash } = app();
      const { kind, text } = backupToast(summary, [...lessons, ...trash], true);
      app().toast(kind, text);
    });
  const restore = () =>
    runAsync(async () => {
      // The restore may replace the open notebook's files: what is pending lands first.
      await services.lessons.flushOrThrow();
      const summary = await services.account.restoreBackup();
      if (!summary) return;
      await refreshLibrary(services);
      const { kind, text } = restoreResultToast(restoreToast(summary), summary);
      app().toast(kind, text);
    });

  const crash = stats?.lastCrash ?? null;
  const state = cliChosen ? cli?.find((s) => s.provider === provider) : undefined;

  return (
    <ModalFrame title={t("settings.title")} wide onClose={() => app().openModal(null)}>
      <div className="settings-screen">
        <section className="settings-section">
          <h3>{t("settings.sectionUi")}</h3>
          {uiRows(t, settings.locale)
            .filter((row) => row.key !== "radialEdge" || settings.radialVariant === "C")
            .map((row) => (
              <label key={row.key} className="settings-row">
                <span>{row.label}</span>
                <select
                  aria-label={row.label}
                  value={settings[row.key]}
                  onChange={(e) => settings.update({ [row.key]: e.target.value } as Partial<UiSettings>)}
                >
                  {row.options.map(([value, text]) => (
                    <option key={value} value={value}>
                      {text}
                    </option>
                  ))}
                </select>
              </label>
            ))}
          <p className={failures.recognition ? "settings-failure" : "hint"} data-testid="recognition-line">
            Nhận dạng chữ trên máy: {failure("recognition") ?? recognitionLine(caps)}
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
          {failure("consent") && <p className="settings-failure">{failure("consent")}</p>}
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
                  <li>{failure("cli") ?? "Đang kiểm tra…"}</li>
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
              {failure("keys") ? (
                <p className="settings-failure" data-testid="ai-key-hint">
                  {failure("keys")}
                </p>
              ) : (
                <p className="hint" data-testid="ai-key-hint">
                  {keyHint(keyState, services.isDesktop)}
                </p>
              )}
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
          <p className={failures.quota ? "settings-failure" : "hint"} data-testid="ai-quota-summary">
            {failure("quota") ?? quotaLine(quota)}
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
          <p className={failures.statistics ? "settings-failure" : "hint"} data-testid="telemetry-summary">
            {failure("statistics") ?? telemetryLine(stats)}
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
            <button type="button" className="btn" onClick={backup} disabled={backingUp}>
              Sao lưu (.vellorabackup)
            </button>
            <button type="button" className="btn" onClick={restore}>
              Khôi phục từ bản sao lưu
            </button>
            <button type="button" className="btn btn-danger" onClick={() => app().openModal("delete-data")}>
              Xoá dữ liệu…
            </button>
          </div>
          {backingUp && (
            <div className="backup-progress" role="status">
              <p className="hint">
                {BACKUP_JOB_LABEL}…{backupProgress ? ` ${backupProgressText(backupProgress)}` : ""}
              </p>
              <progress
                className="job-bar"
                max={Math.max(1, backupProgress?.lessonsTotal ?? 0)}
                value={backupProgress?.lessonsDone ?? 0}
                aria-label={BACKUP_JOB_LABEL}
              />
            </div>
          )}
        </section>
      </div>
    </ModalFrame>
  );
}
