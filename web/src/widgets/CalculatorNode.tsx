import { Calculator as CalculatorIcon, X } from "lucide-react";
import { useRef, useState } from "react";
import { CALC_ROWS_SHOWN } from "../document/calculatorSize";
import type { Calculator } from "../document/types";
import { answer_text, can_plot, evaluate_into_history, KEYPAD } from "../math/calculator";
import { new_graph_frame } from "../math/layout";
import { itemLayer } from "./itemLayer";
import { MathHead } from "./MathSvg";
import type { OverlayApi } from "./types";

function CalculatorNode({ item, api }: { item: Calculator; api: OverlayApi }) {
  const [input, setInput] = useState("");
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const last = item.history.at(-1);
  const answer = answer_text(item);
  const plottable = can_plot(input);

  const evaluate = () => {
    const outcome = evaluate_into_history(item, input);
    if (outcome === null) return;
    if ("error" in outcome) setError(outcome.error);
    else {
      setError(null);
      api.update("calculators", item.id, { history: outcome.history });
    }
  };
  // Keys, "Ans" and the history fill the input but leave an error shown: only
  // the teacher's own typing clears it.
  const put = (text: string) => {
    setInput(text);
    field.current?.focus();
  };
  const insertResult = () => {
    if (!last) return;
    const text = { id: api.newId("tx"), x: item.x + 290, y: item.y + 20, width: 320, text: `${last.expr} = ${last.result}`, color: "#0f172a", fontSize: 22 };
    api.append("texts", text);
  };

  return (
    <div className="board-widget math-widget calculator" style={{ left: item.x, top: item.y }} onPointerDown={(e) => e.stopPropagation()}>
      <MathHead kind="calculators" item={item} api={api}>
        <span className="math-title">
          <CalculatorIcon size={14} /> Máy tính
        </span>
        <button type="button" title="Đơn vị góc" aria-pressed={item.degrees} onClick={() => api.update("calculators", item.id, { degrees: !item.degrees })}>
          {item.degrees ? "Độ" : "Rad"}
        </button>
        <button type="button" aria-label="Xoá máy tính" onClick={() => api.remove("calculators", item.id)}>
          <X size={14} />
        </button>
      </MathHead>
      {/* The newest results, as many as the list has rows: the one just
          computed always shows, and the exports draw these very rows. */}
      <ol className="calc-history" aria-label="Lịch sử phép tính">
        {item.history.slice(-CALC_ROWS_SHOWN).map((h, i) => (
          <li key={i}>
            <button type="button" title="Dùng lại biểu thức" onClick={() => put(h.expr)}>
              {h.expr}
            </button>
            <span className="calc-result">= {h.result}</span>
          </li>
        ))}
      </ol>
      <input
        ref={field}
        className="expr-input calc-input"
        aria-label="Biểu thức cần tính"
        placeholder="Ví dụ: sqrt(2)*3 hoặc 1,5^2"
        spellCheck={false}
        value={input}
        onChange={(e) => {
          setInput(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") evaluate();
        }}
      />
      {error !== null && (
        <p className="fn-error" role="alert">
          {error}
        </p>
      )}
      <div className="calc-keys">
        {KEYPAD.map((k) => (
          <button type="button" className="calc-key" key={k.label} onClick={() => put(input + k.text)}>
            {k.label}
          </button>
        ))}
        <button type="button" className="calc-key" onClick={() => put("")}>
          C
        </button>
        <button type="button" className="calc-key" aria-label="Xoá ký tự cuối" onClick={() => put([...input].slice(0, -1).join(""))}>
          ⌫
        </button>
        <button type="button" className="calc-key" onClick={() => put(input + "x")}>
          x
        </button>
        <button type="button" className="calc-key" disabled={answer === null} onClick={() => answer !== null && put(answer)}>
          Ans
        </button>
        <button type="button" className="calc-key calc-eq" onClick={evaluate}>
          =
        </button>
      </div>
      <div className="calc-actions">
        <button type="button" disabled={!last} onClick={insertResult}>
          Chèn kết quả vào trang
        </button>
        <button
          type="button"
          disabled={!plottable}
          title={plottable ? "Đồ thị hàm lượng giác luôn dùng radian" : "Gõ biểu thức có biến x"}
          onClick={() => api.append("graphs", new_graph_frame({ x: item.x + 290, y: item.y }, api.newId, input))}
        >
          Vẽ đồ thị
        </button>
      </div>
    </div>
  );
}

export const CalculatorLayer = itemLayer((page) => page.calculators, CalculatorNode);
