// The calculator's rules apart from its view: evaluation into the history, the
// keypad, and when "Ans" and the plot bridge may be used.
import type { Calculator } from "../document/types";
import { contains_x, evaluate_constant, ExprError, format_number, INVALID_EXPRESSION, parse_expression } from "./expr";

export const HISTORY_LIMIT = 10;

export const KEYPAD: readonly { label: string; text: string }[] = [
  ["7", "7"], ["8", "8"], ["9", "9"], ["÷", "/"], ["sin", "sin("],
  ["4", "4"], ["5", "5"], ["6", "6"], ["×", "*"], ["cos", "cos("],
  ["1", "1"], ["2", "2"], ["3", "3"], ["−", "-"], ["tan", "tan("],
  ["0", "0"], [",", ","], ["π", "π"], ["+", "+"], ["√", "sqrt("],
  ["(", "("], [")", ")"], ["^", "^"], ["x²", "^2"], ["ln", "ln("],
].map(([label, text]) => ({ label, text }));

export function new_calculator(at: { x: number; y: number }, makeId: (prefix: string) => string): Calculator {
  return { id: makeId("mt"), x: at.x, y: at.y, degrees: false, history: [] };
}

/** The history after evaluating the input, or the message to show; a blank input changes nothing. */
export function evaluate_into_history(calc: Calculator, input: string): { history: Calculator["history"] } | { error: string } | null {
  if (input.trim() === "") return null;
  try {
    const result = format_number(evaluate_constant(input, { degrees: calc.degrees }));
    return { history: [...calc.history, { expr: input, result }].slice(-HISTORY_LIMIT) };
  } catch (e) {
    return { error: e instanceof ExprError ? e.message : INVALID_EXPRESSION };
  }
}

/** "Ans" only offers a number: not after "Không xác định" or "+∞". */
export function answer_text(calc: Calculator): string | null {
  const last = calc.history.at(-1);
  if (!last || !/^[−0-9]/.test(last.result)) return null;
  return last.result;
}

export function can_plot(input: string): boolean {
  try {
    return contains_x(parse_expression(input));
  } catch {
    return false;
  }
}
