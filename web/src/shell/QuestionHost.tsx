import { useEffect, useState, type FormEvent } from "react";
import { answer, noteTyped, useAskSlot } from "../stores/askSlot";
import { ModalFrame } from "../screens/ModalFrame";

export const TEXT_PROMPT_MAX = 120;

export function QuestionHost() {
  const request = useAskSlot((s) => s.request);
  const [text, setText] = useState("");

  useEffect(() => {
    if (request) setText(request.initial);
  }, [request]);

  if (!request) return null;
  const confirm = request.kind === "confirm";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    answer(request, confirm ? "ok" : text);
  };

  return (
    // Keyed by the request so a replacing question gets a fresh frame and focus.
    <ModalFrame key={String(requestKey(request))} title={confirm ? "Xác nhận" : request.title} onClose={() => answer(request, null)}
      inputOnItsWay={request.inputOnItsWay}
    >
      <form className="question-form" onSubmit={submit}>
        {confirm ? (
          <p>{request.title}</p>
        ) : (
          <input
            className="text-input"
            data-autofocus
            aria-label={request.title}
            maxLength={TEXT_PROMPT_MAX}
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              noteTyped(request, event.target.value);
            }}
          />
        )}
        <div className="question-actions">
          <button type="button" className="btn" onClick={() => answer(request, null)}>
            Huỷ
          </button>
          <button type="submit" className="btn btn-primary" data-autofocus={confirm ? true : undefined}>
            Đồng ý
          </button>
        </div>
      </form>
    </ModalFrame>
  );
}

const keys = new WeakMap<object, number>();
let nextKey = 0;
function requestKey(request: object): number {
  let key = keys.get(request);
  if (key === undefined) {
    key = ++nextKey;
    keys.set(request, key);
  }
  return key;
}
