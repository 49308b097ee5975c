// Where the chrome sits around the board. The shell places these four parts;
// each decides for itself whether it shows.
import "./chrome.css";
import { CommandSearch } from "../commands/CommandSearch";
import { useAppStore } from "../stores/app";
import { DrawDock } from "./DrawDock";
import { GeometryBar } from "./GeometryBar";
import { PageColumn } from "./PageColumn";
import { PresentationToolbar } from "./PresentationToolbar";
import { Ribbon } from "./Ribbon";
import { Rulers } from "./Rulers";
import { SelectionBar, StatusBar } from "./StatusBar";

export interface ChromeProps {
  boardShown: boolean;
  presenting: boolean;
  /** How many parts, in CHROME_PART order, stay mounted while the board is away (hidden by the shell's styles). */
  mounted: number;
}

/** The parts kept mounted off the board, in the order they are mounted ahead. */
export const CHROME_PART = { ribbon: 1, pageColumn: 2, statusBar: 3, rulers: 4 } as const;
export const CHROME_PARTS = 4;

/** Under the top bar: the command search, and the ribbon while a notebook is shown. */
export function ChromeTop({ boardShown, presenting, mounted }: ChromeProps) {
  if (presenting) return null;
  return (
    <div className="chrome-top">
      <div className="chrome-search-row">
        <CommandSearch lessonShown={boardShown} />
      </div>
      {mounted >= CHROME_PART.ribbon && <Ribbon />}
    </div>
  );
}

/** Left of the board: the page column and the detached draw dock. */
export function ChromeSide({ boardShown, presenting, mounted }: ChromeProps) {
  const outlineOpen = useAppStore((s) => s.outlineOpen);
  const detached = useAppStore((s) => s.drawDetached);
  if (presenting) return null;
  return (
    <>
      {detached && boardShown && <DrawDock />}
      {outlineOpen && mounted >= CHROME_PART.pageColumn && <PageColumn />}
    </>
  );
}

/** Over the board: the selection bar; rulers and the construction toolbar unless presenting, the presentation toolbar while presenting. */
export function ChromeOverlay({ boardShown, presenting, mounted }: ChromeProps) {
  const showRuler = useAppStore((s) => s.showRuler);
  return (
    <>
      {showRuler && !presenting && mounted >= CHROME_PART.rulers && <Rulers />}
      {boardShown && <SelectionBar />}
      {boardShown && !presenting && <GeometryBar />}
      {boardShown && presenting && <PresentationToolbar />}
    </>
  );
}

export function ChromeBottom({ boardShown, presenting, mounted }: ChromeProps) {
  if (presenting || mounted < CHROME_PART.statusBar) return null;
  return <StatusBar shown={boardShown} />;
}
