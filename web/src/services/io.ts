// Pictures brought into a lesson: chosen in the open dialog and copied by the
// core, or pasted and dropped as bytes that the page stores itself. Each
// import answers with a change that the caller applies to the lesson that
// asked for it (or nothing when the teacher cancelled the dialog).
import type { AssetRef, ImageItem, ImportPatch } from "../document/types";
import { addElement } from "../document/edit";
import { makeAppError, toAppError } from "../errors/appError";
import type { AssetsPort, DroppedFiles, FilesPort, PickedFile } from "../ports/types";
import { fitImage, imagePixelSize, readPictureHead } from "./imageSize";

export const MAX_PASTED_IMAGE_BYTES = 26_214_400; // 25 MiB

const PASTE_EXTENSIONS: Readonly<Record<string, string>> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
};

/** A refusal that names the files that are not pictures (at most three by name). */
export function notPicturesText(names: readonly string[]): string {
  return `Tệp ${quotedNames(names)} không phải ảnh PNG, JPEG, GIF hoặc WebP đọc được.`;
}

/** Pictures of a presentation or a backup that the core left out, told to the teacher. */
export function droppedPicturesText(count: number): string {
  return `${count} ảnh hỏng không đọc được nên đã bỏ qua.`;
}

/** Files named in a toast: the first three by name, the rest counted. */
export function quotedNames(names: readonly string[]): string {
  const SHOWN = 3;
  const quoted = names.slice(0, SHOWN).map((name) => `“${name}”`).join(", ");
  return names.length > SHOWN ? `${quoted} và ${names.length - SHOWN} tệp khác` : quoted;
}

type Point = { x: number; y: number };
type IdFn = (prefix: string) => string;

export interface PictureImport {
  importImage(lessonId: string, at: Point): Promise<ImportPatch | null>;
  /**
   * A pasted or dropped picture, centred on `centre`: its bytes, or the file
   * itself with its first bytes (`head`, readPictureHead), which the served
   * page hands the core without reading it whole.
   */
  importImageBytes(lessonId: string, picture: Uint8Array | Blob, mime: string, label: string, centre: Point, head?: Uint8Array): Promise<ImportPatch>;
  /** The pictures of the last drag from a file manager, as the core read them, and the names of the files it refused. */
  droppedPictures(): Promise<DroppedFiles>;
  /** A picture the core holds a reading token for, centred on `centre`. */
  importPickedImage(lessonId: string, picked: PickedFile, centre: Point): Promise<ImportPatch>;
  putAsset(lessonId: string, bytes: Uint8Array, ext: string): Promise<AssetRef>;
}

function imagePatch(makeId: IdFn, asset: AssetRef, bytes: Uint8Array, label: string, place: (w: number, h: number) => Point): ImportPatch {
  const { width, height } = fitImage(imagePixelSize(bytes));
  const { x, y } = place(width, height);
  const image: ImageItem = { id: makeId("im"), x, y, width, height, asset, label };
  return { apply: (doc) => addElement(doc, "images", image) };
}

export function createPictureImport(files: FilesPort, assets: AssetsPort, makeId: IdFn): PictureImport {
  const importPicked = async (lessonId: string, picked: PickedFile, place: (w: number, h: number) => Point) => {
    const asset = await files.importPickedAsset(lessonId, picked.token);
    // Only the size is wanted here, and it stands in the picture's header:
    // the picture itself is read once, by the board that shows it. A header
    // that ends past the first part (a photo behind a long metadata block)
    // is read whole.
    const head = await assets.readHead(lessonId, asset);
    const bytes = imagePixelSize(head) || head.length >= asset.bytes ? head : await assets.read(lessonId, asset);
    return imagePatch(makeId, asset, bytes, picked.name, place);
  };
  return {
    importImage: async (lessonId, at) => {
      const picked = await files.pickOpen("image");
      if (!picked) return null;
      return importPicked(lessonId, picked, () => at);
    },
    droppedPictures: () => files.takeDropped("image"),
    importPickedImage: (lessonId, picked, centre) =>
      importPicked(lessonId, picked, (w, h) => ({ x: centre.x - w / 2, y: centre.y - h / 2 })),
    importImageBytes: async (lessonId, picture, mime, label, centre, given) => {
      const ext = PASTE_EXTENSIONS[mime.toLowerCase()];
      if (!ext) throw makeAppError("E_INPUT", "Chỉ dán được ảnh PNG, JPEG, GIF hoặc WebP.");
      const size = picture instanceof Uint8Array ? picture.length : picture.size;
      if (size > MAX_PASTED_IMAGE_BYTES) throw makeAppError("E_TOO_LARGE", "Ảnh lớn hơn 25 MB, hãy giảm kích thước trước khi chèn.");
      const head = given ?? (picture instanceof Uint8Array ? picture : await readPictureHead(picture));
      // Named like a picture is not enough: its bytes must open like one.
      if (!imagePixelSize(head)) throw makeAppError("E_INPUT", notPicturesText([label]));
      // The core reads the whole picture, not only its header, and refuses
      // what the board could not draw; the bytes came without a file name
      // there, so the name is given here.
      const asset = await assets.put(lessonId, picture, ext).catch((e: unknown) => {
        const error = toAppError(e);
        throw error.code === "E_INPUT" ? makeAppError("E_INPUT", notPicturesText([label])) : error;
      });
      return imagePatch(makeId, asset, head, label, (w, h) => ({ x: centre.x - w / 2, y: centre.y - h / 2 }));
    },
    putAsset: (lessonId, bytes, ext) => assets.put(lessonId, bytes, ext),
  };
}
