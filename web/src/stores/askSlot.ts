import { create } from "zustand";

export interface AskRequest {
  kind: "text" | "confirm";
  title: string;
  initial: string;
  resolve: (answer: string | null) => void;
  /**
   * Input the teacher made before the question showed is still on its way
   * to the page: the question takes no focus and lets presses outside its
   * box through, so that each key and stroke lands where it was aimed.
   */
  inputOnItsWay?: boolean;
}

interface AskSlot {
  request: AskRequest | null;
  /** What the teacher has typed into the shown prompt so far. */
  typed: string;
}

export const useAskSlot = create<AskSlot>()(() => ({ request: null, typed: "" }));

/**
 * Puts a question in the slot. A question it replaces is answered "no" (null)
 * so that its caller, for instance a pending window close, never waits forever.
 */
export function ask(
  kind: AskRequest["kind"],
  title: string,
  initial = "",
  options: Pick<AskRequest, "inputOnItsWay"> = {},
): Promise<string | null> {
  return new Promise((resolve) => {
    const previous = useAskSlot.getState().request;
    useAskSlot.setState({ request: { kind, title, initial, resolve, ...options }, typed: initial });
    previous?.resolve(null);
  });
}

/** Empties the slot first, then resolves the request. */
export function answer(request: AskRequest, value: string | null): void {
  if (useAskSlot.getState().request === request) useAskSlot.setState({ request: null });
  request.resolve(value);
}

/** Notes what the teacher has typed into `request`'s prompt. */
export function noteTyped(request: AskRequest, typed: string): void {
  if (useAskSlot.getState().request === request) useAskSlot.setState({ typed });
}

/** Whether the shown prompt holds text the teacher typed, which a question put in its place would lose. */
export function promptBeingTyped(): boolean {
  const { request, typed } = useAskSlot.getState();
  return request?.kind === "text" && typed.trim() !== "" && typed !== request.initial;
}

/** Resolves once no prompt holds typed text (it was answered, or emptied). */
export function whenPromptLeft(): Promise<void> {
  if (!promptBeingTyped()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useAskSlot.subscribe(() => {
      if (promptBeingTyped()) return;
      stop();
      resolve();
    });
  });
}

export function askText(title: string, initial = ""): Promise<string | null> {
  return ask("text", title, initial);
}

export async function askConfirm(title: string): Promise<boolean> {
  return (await ask("confirm", title)) !== null;
}
