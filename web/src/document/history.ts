// The undo history keeps whole documents: edits never modify a document in
// place, so an old entry costs only the objects that changed after it.
import type { LessonDocument } from "./types";

export const UNDO_LIMIT = 50;

export type TransactionLabel = "erase" | "move" | "widget";

export class UndoHistory {
  current: LessonDocument;
  readonly limit = UNDO_LIMIT;
  undoStack: LessonDocument[] = [];
  redoStack: LessonDocument[] = [];
  /** Beside each step of the stacks: the field it was typed into, or null for any other change. */
  private undoFields: (string | null)[] = [];
  private redoFields: (string | null)[] = [];
  txBase: LessonDocument | null = null;
  txLabel: TransactionLabel | null = null;
  /**
   * The field whose typing the newest undo step holds while the teacher is
   * still typing there: further keys in it join that step.
   */
  typingIn: string | null = null;

  constructor(doc: LessonDocument) {
    this.current = doc;
  }

  get value(): LessonDocument {
    return this.current;
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0 && this.txBase === null;
  }

  get canRedo(): boolean {
    return this.redoStack.length > 0 && this.txBase === null;
  }

  reset(doc: LessonDocument): void {
    this.current = doc;
    this.undoStack = [];
    this.redoStack = [];
    this.undoFields = [];
    this.redoFields = [];
    this.txBase = null;
    this.txLabel = null;
    this.typingIn = null;
  }

  commit(doc: LessonDocument): boolean {
    if (doc === this.current) return false;
    if (this.txBase === null) this.push(this.current);
    this.current = doc;
    return true;
  }

  /**
   * A commit of typing into one field: the first key records a step like
   * `commit`, and the keys after it in the same field join that step until
   * `endTyping` or any other recorded change.
   */
  commitTyping(doc: LessonDocument, field: string): boolean {
    if (doc === this.current) return false;
    if (this.txBase !== null || this.typingIn === field) {
      this.current = doc;
      return true;
    }
    this.push(this.current, field);
    this.current = doc;
    this.typingIn = field;
    return true;
  }

  /** The teacher left the field or paused: the next key starts a step of its own. */
  endTyping(field?: string): void {
    if (field === undefined || this.typingIn === field) this.typingIn = null;
  }

  replace(doc: LessonDocument): void {
    this.current = doc;
    this.typingIn = null;
  }

  /**
   * Every document it holds, the current one and each step's, as `fn` gives
   * it back, the steps kept as they are: for a change that is not the
   * teacher's (a lesson's pages arriving after it was shown). True when the
   * current document changed.
   */
  mapAll(fn: (doc: LessonDocument) => LessonDocument): boolean {
    const before = this.current;
    this.current = fn(this.current);
    this.undoStack = this.undoStack.map(fn);
    this.redoStack = this.redoStack.map(fn);
    if (this.txBase !== null) this.txBase = fn(this.txBase);
    return this.current !== before;
  }

  beginTransaction(label: TransactionLabel): void {
    if (this.txBase !== null) return;
    this.txBase = this.current;
    this.txLabel = label;
  }

  commitTransaction(): TransactionLabel | null {
    const base = this.txBase;
    const label = this.txLabel;
    if (base === null) return null;
    if (this.current !== base) this.push(base);
    this.txBase = null;
    this.txLabel = null;
    return label;
  }

  abortTransaction(): void {
    if (this.txBase === null) return;
    this.current = this.txBase;
    this.txBase = null;
    this.txLabel = null;
  }

  /** The field the newest undo step was typed into; null when that step is any other change or there is none. */
  get undoTypedIn(): string | null {
    return this.canUndo ? (this.undoFields.at(-1) ?? null) : null;
  }

  /** The field the next redo step was typed into; null when that step is any other change or there is none. */
  get redoTypedIn(): string | null {
    return this.canRedo ? (this.redoFields.at(-1) ?? null) : null;
  }

  undo(): LessonDocument | null {
    if (!this.canUndo) return null;
    this.typingIn = null;
    this.redoStack.push(this.current);
    this.redoFields.push(this.undoFields.pop() ?? null);
    this.current = this.undoStack.pop() as LessonDocument;
    return this.current;
  }

  redo(): LessonDocument | null {
    if (!this.canRedo) return null;
    this.typingIn = null;
    this.undoStack.push(this.current);
    this.undoFields.push(this.redoFields.pop() ?? null);
    this.current = this.redoStack.pop() as LessonDocument;
    return this.current;
  }

  private push(doc: LessonDocument, typedIn: string | null = null): void {
    this.typingIn = null;
    this.undoStack.push(doc);
    this.undoFields.push(typedIn);
    if (this.undoStack.length > this.limit) {
      this.undoStack.shift();
      this.undoFields.shift();
    }
    this.redoStack = [];
    this.redoFields = [];
  }
}
