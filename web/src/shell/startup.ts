import { displayMessage, toAppError } from "../errors/appError";
import { runAsync } from "../stores/report";
import { refreshLibrary } from "../library/refresh";
import type { Services } from "../services/types";
import { useAppStore } from "../stores/app";
import { askConfirm, whenPromptLeft } from "../stores/askSlot";
import { runningWrites, useJobStore } from "../stores/jobs";
import { CLOSE_WAITS, confirmCloseWhile, confirmCloseWhilePlacing, confirmCloseWhileTakingInput, type CloseWaits } from "./closeWaits";
import type { HandedInput } from "./windowClose";
import { sendFirstRequests, type FirstAnswers } from "./firstRequests";

export function osMajor(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac")) return "macOS";
  if (ua.includes("win")) return "Windows";
  if (ua.includes("ipad") || ua.includes("iphone")) return "iPadOS";
  return "other";
}

export function deviceClass(innerWidth: number): "desktop" | "tablet" {
  return innerWidth >= 1024 ? "desktop" : "tablet";
}

/**
 * The once-per-page start-up work of the shell. The home screen's questions
 * may already be on their way (`first`, sent by the entry script); otherwise
 * they are asked here.
 */
export function runStartup(
  services: Services,
  env: { userAgent: string; innerWidth: number },
  first: FirstAnswers = sendFirstRequests(services.lessons),
): void {
  runAsync(() => refreshLibrary(services, first.library));
  // Only a folder that refuses writes changes the page; a failed question
  // leaves it as a writable one would be.
  void first.dataFolder.then(
    (folder) => useAppStore.getState().setDataFolder(folder),
    () => undefined,
  );
  void services.telemetry.track("app_install", {
    os_major: osMajor(env.userAgent),
    device_class: deviceClass(env.innerWidth),
  });
  // Silent: a failure shows no toast, only the popover's own account of it.
  void services.updater.checkSilently().then((info) => {
    if (info) useAppStore.getState().setUpdateInfo(info);
    else useAppStore.getState().setUpdateCheckFailed();
  });
}

/** A message set inside a longer text, ended as a sentence. */
function asSentence(message: string): string {
  const text = message.trim();
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}

export function closeQuestion(message: string): string {
  return `Chưa lưu được sổ: ${asSentence(message)} Đóng app và bỏ các thay đổi chưa lưu?`;
}

/** Asked when a file is still being written as the window closes. */
export function writingCloseQuestion(writes: string[]): string {
  return `${writes.map(asSentence).join(" ")} Đóng app sẽ dừng việc ghi và xoá tệp chưa xong. Vẫn đóng?`;
}

/**
 * Asks whether to close while files are still being written; the question
 * follows the writes as they end, and goes once none is left.
 */
export function confirmCloseWhileWriting(): Promise<boolean> {
  return confirmCloseWhile({
    now: runningWrites,
    subscribe: (listener) => useJobStore.subscribe(listener),
    question: writingCloseQuestion,
  });
}

/**
 * Saves before the window closes, once the input the window had handed the
 * page and the pictures on their way have reached the page; a failed save
 * closes only when the teacher agrees.
 */
export async function flushBeforeClose(
  services: Pick<Services, "lessons">,
  handed: HandedInput = {},
  waits: CloseWaits = CLOSE_WAITS,
  page?: Parameters<typeof confirmCloseWhileTakingInput>[2],
): Promise<boolean> {
  if (!(await confirmCloseWhileTakingInput(handed.inputEvents, waits.inputMs, page))) return false;
  // A name typed into a prompt is lost when the window goes: the close waits until the teacher answers it.
  await whenPromptLeft();
  if (!(await confirmCloseWhilePlacing(waits.placingMs))) return false;
  try {
    await services.lessons.flushOrThrow();
  } catch (error) {
    return askConfirm(closeQuestion(displayMessage(toAppError(error))));
  }
  return confirmCloseWhileWriting();
}

export function rejectionDetail(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return "Promise rejected";
  return String(reason);
}

/** Records uncaught script errors through the telemetry service. */
export function captureScriptErrors(services: Pick<Services, "telemetry">, target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    void services.telemetry.recordError(event.filename || "window", "UNCAUGHT_ERROR", event.message || "Unhandled error");
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    void services.telemetry.recordError("promise", "UNHANDLED_REJECTION", rejectionDetail(event.reason));
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
