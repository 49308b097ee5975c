import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { DoubleTapReport } from "../board/doubleTap";
import { useServices } from "../services/ServicesContext";
import { anyFrameOpen } from "../stores/modalStack";
import { useBoardStore } from "../stores/board";
import { useSettingsStore } from "../stores/settings";
import { createDispatcher, type Dispatch } from "./dispatcher";
import { installKeyMap } from "./keyHandler";
import { RadialRing, RingAnchor } from "./RadialRing";
import { journeyContext, ringReduce, selectJourney, type RingEvent, type RingState } from "./ring";

/** Double taps wider than this come from a palm or a flat finger, not a deliberate tap. */
const MAX_TAP_CONTACT = 40;

const dispatchers = new WeakMap<object, Dispatch>();

/** The command dispatcher of the services container; one per container. */
export function useDispatch(): Dispatch {
  const services = useServices();
  let dispatch = dispatchers.get(services);
  if (!dispatch) {
    dispatch = createDispatcher(services);
    dispatchers.set(services, dispatch);
  }
  return dispatch;
}

function useJourney() {
  const doc = useBoardStore((s) => s.doc);
  const selectionCount = useBoardStore((s) => s.ui?.selectionCount ?? 0);
  const tool = useBoardStore((s) => s.ui?.tool);
  const lastCommand = useBoardStore((s) => s.lastCommand);
  return useMemo(
    () => selectJourney(journeyContext(doc, { selectionCount, tool }, lastCommand)),
    [doc, selectionCount, tool, lastCommand],
  );
}

export interface CommandRing {
  onDoubleTap(report: DoubleTapReport): void;
  view: React.ReactNode;
}

/**
 * The command ring's state and the window-wide key map. The ring closes
 * whenever the board is hidden.
 */
export function useCommandRing(boardShown: boolean): CommandRing {
  const services = useServices();
  const dispatch = useDispatch();
  const variant = useSettingsStore((s) => s.radialVariant);
  const edge = useSettingsStore((s) => s.radialEdge);
  const [state, setState] = useState<RingState>({ kind: "closed" });
  const stateRef = useRef(state);
  stateRef.current = state;
  const journey = useJourney();
  const journeyRef = useRef(journey);
  journeyRef.current = journey;
  const shownRef = useRef(boardShown);
  shownRef.current = boardShown;

  const send = useCallback(
    (event: RingEvent) => {
      if (!shownRef.current && event.type !== "close") return;
      const result = ringReduce(stateRef.current, event);
      stateRef.current = result.state;
      setState(result.state);
      const command = result.command;
      if (command) queueMicrotask(() => dispatch(command));
    },
    [dispatch],
  );

  useEffect(() => {
    if (!boardShown) send({ type: "close" });
  }, [boardShown, send]);

  useEffect(
    () =>
      installKeyMap({
        engine: services.engine,
        dispatch,
        ringOpen: () => stateRef.current.kind !== "closed",
        sendRing: send,
        suggestions: () => journeyRef.current.step.ring3,
        windowCentre: () => {
          // The ring lives in the board area, which starts below the bars and right of the side columns.
          const area = document.querySelector(".board-area")?.getBoundingClientRect();
          return { x: window.innerWidth / 2 - (area?.left ?? 0), y: window.innerHeight / 2 - (area?.top ?? 0) };
        },
        modalOpen: anyFrameOpen,
      }),
    [services, dispatch, send],
  );

  const onDoubleTap = useCallback(
    (report: DoubleTapReport) => {
      if (variant === "B" && report.size <= MAX_TAP_CONTACT) send({ type: "open", x: report.x, y: report.y });
    },
    [variant, send],
  );

  const runSuggestion = useCallback(
    (command: string) => {
      send({ type: "close" });
      dispatch(command);
    },
    [send, dispatch],
  );

  const view = boardShown ? (
    <>
      <RingAnchor variant={variant} edge={edge} open={(x, y) => send({ type: "open", x, y })} />
      <RadialRing
        state={state}
        variant={variant}
        edge={edge}
        journey={journey.journey}
        step={journey.step}
        send={send}
        runSuggestion={runSuggestion}
      />
    </>
  ) : null;
  return { onDoubleTap, view };
}
