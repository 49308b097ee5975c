import type { ComponentType } from "react";
import { AiDialog } from "../screens/AiDialog";
import { DeleteDataDialog } from "../screens/DeleteDataDialog";
import { FeedbackDialog } from "../screens/FeedbackDialog";
import { FormulaDialog } from "../screens/FormulaDialog";
import { NewLessonDialog } from "../screens/NewLessonDialog";
import { NvidiaDialog } from "../screens/NvidiaDialog";
import { ReviewDialog } from "../screens/ReviewDialog";
import { SettingsDialog } from "../screens/SettingsDialog";
import { WebPageDialog } from "../screens/WebPageDialog";
import { useAppStore, type ModalName } from "../stores/app";

/**
 * Dialogs by modal name. Each screen registers here when it is built; a name
 * without a dialog yet shows nothing.
 */
export const MODALS: Partial<Record<ModalName, ComponentType>> = {
  ai: AiDialog,
  "new-lesson": NewLessonDialog,
  web: WebPageDialog,
  review: ReviewDialog,
  formula: FormulaDialog,
  nvidia: NvidiaDialog,
  settings: SettingsDialog,
  "delete-data": DeleteDataDialog,
  feedback: FeedbackDialog,
};

export function ModalRouter() {
  const modal = useAppStore((s) => s.modal);
  const Dialog = modal ? MODALS[modal] : undefined;
  return Dialog ? <Dialog /> : null;
}
