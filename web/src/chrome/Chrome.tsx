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
}

/** Under the top bar: the command search, and the ribbon while a notebook is shown. */
export function ChromeTop({ boardShown, presenting }: ChromeProps) {
  if (presenting) return null;
  return (
    <div className="chrome-top">
      <div className="chrome-search-row">
        <CommandSearch lessonShown={boardShown} />
      </div>
      {boardShown && <Ribbon />}
    </div>
  );
}

/** Left of the board: the page column and the detached draw dock. */
export function ChromeSide({ boardShown, presenting }: ChromeProps) {
  const outlineOpen = useAppStore((s) => s.outlineOpen);
  const detached = useAppStore((s) => s.drawDetached);
  if (!boardShown || presenting) return null;
  return (
    <>
      {detached && <DrawDock />}
      {outlineOpen && <PageColumn />}
    </>
  );
}

/** Over the board: the selection bar; rulers and the construction toolbar unless presenting, the presentation toolbar while presenting. */
export function ChromeOverlay({ boardShown, presenting }: ChromeProps) {
  const showRuler = useAppStore((s) => s.showRuler);
  if (!boardShown) return null;
  return (
    <>
      {showRuler && !presenting && <Rulers />}
      <SelectionBar />
      {!presenting && <GeometryBar />}
      {presenting && <PresentationToolbar />}
    </>
  );
}

export function ChromeBottom({ boardShown, presenting }: ChromeProps) {
  if (!boardShown || presenting) return null;
  return <StatusBar />;
}
