// Pictures pasted from the clipboard or dropped on the board go to the io
// service, which stores them and places them on the shown page. A drop from
// a file manager in the desktop window carries only the files' addresses
// (text/uri-list): the core read those files from the drag itself, and the
// page asks it for them rather than naming a path.
import type { Services } from "../services/types";
import { placing } from "../stores/placing";
import { runAsync } from "../stores/report";
import { displayMessage, toAppError } from "../errors/appError";
import { useAppStore } from "../stores/app";
import { MAX_PASTED_IMAGE_BYTES, notPicturesText, quotedNames } from "../services/io";
import { imagePixelSize, readPictureHead } from "../services/imageSize";
import { PLACEHOLDER_ID } from "../document/types";
import { useBoardStore } from "../stores/board";
import { applyImportResult } from "./imports";
import { isEditableTarget } from "./keymap";

export const MAX_DROPPED_PICTURES = 10;
export const DROP_OFFSET = 24;
const UNNAMED_PICTURE = "Ảnh dán";

function lessonOpen(): boolean {
  const id = useBoardStore.getState().doc?.id;
  return id !== undefined && id !== PLACEHOLDER_ID;
}

const isPicture = (f: File) => f.type.startsWith("image/");
// A picture larger than the page takes is refused by its size alone: its
// header is not read either, which for a photo whose size stands late would
// read the whole file into the page.
const tooLarge = (f: File) => f.size > MAX_PASTED_IMAGE_BYTES;
const URI_LIST = "text/uri-list";
const carriesFiles = (types: readonly string[]) => types.includes("Files") || types.includes(URI_LIST);

/** Centres for dropped pictures: the drop point, then each next one a little lower and to the right. */
export function dropCentres(count: number, at: { x: number; y: number }): { x: number; y: number }[] {
  return Array.from({ length: count }, (_, k) => ({
    x: at.x + DROP_OFFSET * k,
    y: at.y + DROP_OFFSET * k,
  }));
}

/** A picture of a drop, by name, and its way onto the page: true once placed. */
interface DroppedPicture {
  name: string;
  place: () => Promise<boolean>;
}

/**
 * The toast of a drop's files that were not placed: those that are no
 * readable picture named together, whichever check found it out (the
 * page's look at the file or the core's full reading), any other refusal
 * (one too large, say) with its own reason, and the pictures past the
 * number one drop places.
 */
export function notPlacedText(
  notPictures: readonly string[],
  others: readonly { name: string; reason: string }[],
  pastLimit: readonly string[] = [],
): string | null {
  const parts = [
    ...(notPictures.length > 0 ? [notPicturesText(notPictures)] : []),
    ...others.map(({ name, reason }) => `Tệp “${name}”: ${reason}`),
    ...(pastLimit.length > 0 ? [`Mỗi lần thả chỉ đặt ${MAX_DROPPED_PICTURES} ảnh đầu; chưa đặt ${quotedNames(pastLimit)}.`] : []),
  ];
  return parts.length > 0 ? parts.join(" ") : null;
}

/**
 * Places the first `MAX_DROPPED_PICTURES` pictures of one drop, each its own
 * import (one refused leaves the others), then names every file of the drop
 * that was not placed in one toast: `refused` (turned away before any
 * import), those the core refused, and those past the first.
 */
async function placeDrop(refused: readonly string[], pictures: readonly DroppedPicture[]): Promise<void> {
  const shown = pictures.slice(0, MAX_DROPPED_PICTURES);
  const outcomes = await Promise.allSettled(shown.map((picture) => placing(picture.place)));
  const notPictures = [...refused];
  const others: { name: string; reason: string }[] = [];
  outcomes.forEach((outcome, k) => {
    if (outcome.status === "fulfilled") return;
    const error = toAppError(outcome.reason);
    if (error.code === "E_INPUT") notPictures.push(shown[k].name);
    else others.push({ name: shown[k].name, reason: displayMessage(error) });
  });
  const text = notPlacedText(notPictures, others, pictures.slice(MAX_DROPPED_PICTURES).map((picture) => picture.name));
  if (text) useAppStore.getState().toast("error", text);
}

/** The pictures of a drop that named files by address, placed from `at` on. */
function insertDropped(services: Services, at: { x: number; y: number }): void {
  runAsync(() =>
    placing(async () => {
      const { files: picked, refusedNames } = await services.io.droppedPictures();
      const centres = dropCentres(picked.length, at);
      await placeDrop(
        refusedNames,
        centres.map((centre, k) => ({
          name: picked[k].name,
          place: () =>
            applyImportResult(services.engine, (lessonId) => services.io.importPickedImage(lessonId, picked[k], centre), { atPointer: true }),
        })),
      );
    }),
  );
}

// Only the picture's header is read in the page, for its look at the file:
// the file itself is handed on, which the served core is sent straight from
// the file (reading a photo of megabytes into the page cost tens of
// milliseconds before its upload began). Without a header given, the import
// reads it once the file's size has passed.
function placeFile(services: Services, file: File, head: Uint8Array | undefined, centre: { x: number; y: number }, atPointer: boolean) {
  return applyImportResult(
    services.engine,
    (lessonId) => services.io.importImageBytes(lessonId, file, file.type, file.name || UNNAMED_PICTURE, centre, head),
    { atPointer },
  );
}

function insertPicture(services: Services, file: File, centre: { x: number; y: number }): void {
  runAsync(() => placing(async () => placeFile(services, file, undefined, centre, false)));
}

/**
 * The browser's own files of a drop: each is looked at first, so that one
 * that is no picture by its type or by its header never reaches the core,
 * and the pictures are placed from `at` on.
 */
function insertCarried(services: Services, carried: readonly File[], at: { x: number; y: number }): void {
  runAsync(() =>
    placing(async () => {
      const looked = (file: File) => isPicture(file) && !tooLarge(file);
      const read = await Promise.all(carried.map(async (file) => ({ file, head: looked(file) ? await readPictureHead(file) : null })));
      const pictures: { file: File; head?: Uint8Array }[] = [];
      const refused: string[] = [];
      for (const { file, head } of read) {
        // One too large goes on unread, to be refused with its own reason.
        if (isPicture(file) && tooLarge(file)) pictures.push({ file });
        else if (head && imagePixelSize(head)) pictures.push({ file, head });
        else refused.push(file.name);
      }
      const centres = dropCentres(pictures.length, at);
      await placeDrop(
        refused,
        centres.map((centre, k) => ({
          name: pictures[k].file.name || UNNAMED_PICTURE,
          place: () => placeFile(services, pictures[k].file, pictures[k].head, centre, true),
        })),
      );
    }),
  );
}

/**
 * The picture of a paste whose event carries none. Some web views (WebKitGTK)
 * hand a non-editable target an empty clipboard, yet the paste the user asked
 * for grants the clipboard's own reading for that gesture. An event that
 * carries anything at all (text, say) is left to the page as it came.
 */
async function clipboardPicture(e: ClipboardEvent): Promise<File | null> {
  if ((e.clipboardData?.types.length ?? 0) > 0 || !navigator.clipboard?.read) return null;
  try {
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => t.startsWith("image/"));
      if (type) return new File([await item.getType(type)], "", { type });
    }
  } catch {
    // Reading refused or nothing there: the paste was not a picture.
  }
  return null;
}

/** Installs paste (window-wide) and drop (on the board viewport); returns the function that removes them. */
export function installImagePasteDrop(viewport: HTMLElement, services: Services): () => void {
  const { engine } = services;
  const onPaste = (e: ClipboardEvent) => {
    if (!lessonOpen() || isEditableTarget(e.target as Element | null)) return;
    const place = (file: File) => {
      const r = viewport.getBoundingClientRect();
      insertPicture(services, file, engine.camera.toPage(r.width / 2, r.height / 2));
    };
    const file = [...(e.clipboardData?.files ?? [])].find(isPicture);
    if (file) {
      e.preventDefault();
      place(file);
      return;
    }
    // Counted from here: the close waits for the clipboard's reading too.
    void placing(async () => {
      const picture = await clipboardPicture(e);
      if (picture && lessonOpen()) place(picture);
    });
  };
  const onDragOver = (e: DragEvent) => {
    if (!lessonOpen() || !e.dataTransfer || !carriesFiles(e.dataTransfer.types)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onDrop = (e: DragEvent) => {
    if (!lessonOpen()) return;
    const carried = [...(e.dataTransfer?.files ?? [])];
    const addresses = carried.length === 0 && (e.dataTransfer?.types.includes(URI_LIST) ?? false);
    if (carried.length === 0 && !addresses) return;
    e.preventDefault();
    const r = viewport.getBoundingClientRect();
    const at = engine.camera.toPage(e.clientX - r.left, e.clientY - r.top);
    // Dropped pictures stay where the pointer let them go, one a little below the other.
    if (addresses) insertDropped(services, at);
    else insertCarried(services, carried, at);
  };
  window.addEventListener("paste", onPaste);
  viewport.addEventListener("dragover", onDragOver);
  viewport.addEventListener("drop", onDrop);
  return () => {
    window.removeEventListener("paste", onPaste);
    viewport.removeEventListener("dragover", onDragOver);
    viewport.removeEventListener("drop", onDrop);
  };
}
