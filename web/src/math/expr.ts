// The small expression language of the mathematics widgets: real expressions
// in one variable x. Text is only ever read by this parser, never handed to the
// JavaScript engine, so a lesson file cannot smuggle code in through a formula.

export class ExprError extends Error {
  readonly pos: number;
  constructor(message: string, pos: number) {
    super(message);
    this.name = "ExprError";
    this.pos = pos;
  }
}

export type Token =
  | { t: "num"; v: number; pos: number }
  | { t: "id"; v: string; pos: number }
  | { t: "op"; v: string; pos: number }
  | { t: "end"; pos: number };

export type ExprNode =
  | { k: "num"; v: number }
  | { k: "var"; name: "x" }
  | { k: "const"; name: "pi" | "e" }
  | { k: "neg"; a: ExprNode }
  | { k: "fact"; a: ExprNode }
  | { k: "bin"; op: "+" | "-" | "*" | "/" | "^"; a: ExprNode; b: ExprNode }
  | { k: "call"; fn: string; args: ExprNode[] };

export interface EvalOptions {
  degrees?: boolean;
}

export const INVALID_EXPRESSION = "Biểu thức chưa hợp lệ";

type Unary = (v: number) => number;

/** Each function with the most arguments it takes; `log` alone reads a second one. */
const FUNCTIONS: Record<string, number> = {
  sin: 1, cos: 1, tan: 1, cot: 1, asin: 1, acos: 1, atan: 1, sinh: 1, cosh: 1, tanh: 1,
  sqrt: 1, cbrt: 1, abs: 1, ln: 1, log: 2, exp: 1, floor: 1, ceil: 1, round: 1,
};

const RESERVED = [...Object.keys(FUNCTIONS), "pi", "x", "e"].sort((a, b) => b.length - a.length);

const REPLACEMENTS: Record<string, string> = {
  "×": "*", "·": "*", "÷": "/", "−": "-", "²": "^2", "³": "^3", "π": "pi", "√": "sqrt",
};

/** The input with its typographic signs written the way the tokenizer reads them, one code point per entry. */
function normalise(text: string): string[] {
  const out: string[] = [];
  for (const ch of text) out.push(...(REPLACEMENTS[ch] ?? ch));
  return out;
}

const isDigit = (c: string | undefined) => c !== undefined && c >= "0" && c <= "9";
const isLetter = (c: string | undefined) => c !== undefined && ((c >= "a" && c <= "z") || (c >= "A" && c <= "Z"));
const OPERATORS = "+-*/^!()|;,";

export function tokenize(text: string): Token[] {
  const s = normalise(text);
  const tokens: Token[] = [];
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === " " || c === "\t") {
      i++;
    } else if (isDigit(c) || (c === "." && isDigit(s[i + 1]))) {
      const start = i;
      let text = "";
      let point = false;
      while (i < s.length) {
        if (isDigit(s[i])) text += s[i++];
        else if ((s[i] === "." || s[i] === ",") && !point && isDigit(s[i + 1])) {
          point = true;
          text += ".";
          i++;
        } else break;
      }
      if ((s[i] === "e" || s[i] === "E") && (isDigit(s[i + 1]) || ((s[i + 1] === "+" || s[i + 1] === "-") && isDigit(s[i + 2])))) {
        text += "e" + s[i + 1];
        i += 2;
        while (isDigit(s[i])) text += s[i++];
      }
      tokens.push({ t: "num", v: parseFloat(text), pos: start });
    } else if (isLetter(c)) {
      const start = i;
      let word = "";
      while (isLetter(s[i])) word += s[i++];
      tokens.push({ t: "id", v: word.toLowerCase(), pos: start });
    } else if (OPERATORS.includes(c)) {
      tokens.push({ t: "op", v: c === "," ? ";" : c, pos: i });
      i++;
    } else {
      throw new ExprError(`Ký tự không hợp lệ "${c}"`, i);
    }
  }
  tokens.push({ t: "end", pos: s.length });
  return tokens;
}

/** Cuts each identifier into reserved words, always the longest that fits: ‹xsinx› is x, sin, x. */
function splitIdentifiers(tokens: Token[]): Token[] {
  const out: Token[] = [];
  for (const tok of tokens) {
    if (tok.t !== "id") {
      out.push(tok);
      continue;
    }
    let rest = tok.v;
    while (rest.length > 0) {
      const word = RESERVED.find((w) => rest.startsWith(w));
      if (word === undefined) throw new ExprError(`Không hiểu "${tok.v}"`, tok.pos);
      out.push({ t: "id", v: word, pos: tok.pos });
      rest = rest.slice(word.length);
    }
  }
  return out;
}

function tokenText(tok: Token): string {
  if (tok.t === "end") return "";
  return String(tok.v);
}

class Parser {
  private i = 0;
  private openBars = 0;
  constructor(private readonly tokens: Token[]) {}

  private get peek(): Token {
    return this.tokens[this.i];
  }

  private isOp(v: string): boolean {
    const tok = this.peek;
    return tok.t === "op" && tok.v === v;
  }

  expression(): ExprNode {
    if (this.peek.t === "end") throw new ExprError("Biểu thức trống", 0);
    const node = this.additive();
    const tok = this.tokens[this.i];
    if (tok.t !== "end") {
      throw new ExprError(tok.t === "op" && tok.v === ")" ? 'Thừa dấu ")"' : INVALID_EXPRESSION, tok.pos);
    }
    return node;
  }

  private additive(): ExprNode {
    let node = this.multiplicative();
    while (this.isOp("+") || this.isOp("-")) {
      const op = (this.tokens[this.i++] as { v: string }).v as "+" | "-";
      node = { k: "bin", op, a: node, b: this.multiplicative() };
    }
    return node;
  }

  private startsFactor(): boolean {
    const tok = this.peek;
    if (tok.t === "num" || tok.t === "id") return true;
    return tok.t === "op" && (tok.v === "(" || (tok.v === "|" && this.openBars === 0));
  }

  private multiplicative(): ExprNode {
    let node = this.unary();
    for (;;) {
      if (this.isOp("*") || this.isOp("/")) {
        const op = (this.tokens[this.i++] as { v: string }).v as "*" | "/";
        node = { k: "bin", op, a: node, b: this.unary() };
      } else if (this.startsFactor()) {
        // An implicit product binds a power, so ‹2x-1› never reads the minus as a sign.
        node = { k: "bin", op: "*", a: node, b: this.power() };
      } else {
        return node;
      }
    }
  }

  private unary(): ExprNode {
    if (this.isOp("-")) {
      this.i++;
      return { k: "neg", a: this.unary() };
    }
    if (this.isOp("+")) {
      this.i++;
      return this.unary();
    }
    return this.power();
  }

  private power(): ExprNode {
    const base = this.postfix();
    if (this.isOp("^")) {
      this.i++;
      return { k: "bin", op: "^", a: base, b: this.unary() };
    }
    return base;
  }

  private postfix(): ExprNode {
    let node = this.primary();
    while (this.isOp("!")) {
      this.i++;
      node = { k: "fact", a: node };
    }
    return node;
  }

  private expectClose(v: ")" | "|"): void {
    if (!this.isOp(v)) throw new ExprError(`Thiếu "${v}"`, this.peek.pos);
    this.i++;
  }

  private primary(): ExprNode {
    const tok = this.peek;
    if (tok.t === "num") {
      this.i++;
      return { k: "num", v: tok.v };
    }
    if (tok.t === "end") throw new ExprError("Biểu thức bị cụt", tok.pos);
    if (tok.t === "op" && tok.v === "(") {
      this.i++;
      const inner = this.additive();
      this.expectClose(")");
      return inner;
    }
    if (tok.t === "op" && tok.v === "|") {
      this.i++;
      this.openBars++;
      const inner = this.additive();
      this.openBars--;
      this.expectClose("|");
      return { k: "call", fn: "abs", args: [inner] };
    }
    if (tok.t === "id") {
      this.i++;
      if (tok.v === "x") return { k: "var", name: "x" };
      if (tok.v === "pi" || tok.v === "e") return { k: "const", name: tok.v };
      if (!this.isOp("(")) return { k: "call", fn: tok.v, args: [this.power()] };
      this.i++;
      const args = [this.additive()];
      while (this.isOp(";")) {
        this.i++;
        args.push(this.additive());
      }
      this.expectClose(")");
      const most = FUNCTIONS[tok.v];
      if (args.length > most) throw new ExprError(`Hàm ${tok.v} nhận tối đa ${most} tham số`, tok.pos);
      return { k: "call", fn: tok.v, args };
    }
    throw new ExprError(`Không mong đợi "${tokenText(tok)}"`, tok.pos);
  }
}

export function parse_expression(text: string): ExprNode {
  return new Parser(splitIdentifiers(tokenize(text))).expression();
}

export function contains_x(node: ExprNode): boolean {
  switch (node.k) {
    case "var":
      return true;
    case "num":
    case "const":
      return false;
    case "neg":
    case "fact":
      return contains_x(node.a);
    case "bin":
      return contains_x(node.a) || contains_x(node.b);
    case "call":
      return node.args.some(contains_x);
  }
}

/** 170! is the largest that a double holds; every one up to it, worked out once. */
const FACTORIALS: number[] = [1];
for (let n = 1; n <= 170; n++) FACTORIALS.push(FACTORIALS[n - 1] * n);

// A table rather than a loop: "1e9!" must cost no more than "5!".
function factorial(v: number): number {
  if (!Number.isInteger(v) || v < 0) return NaN;
  if (v > 170) return Infinity;
  return FACTORIALS[v];
}

/** A power that also takes odd roots of negative numbers: ‹(-8)^(1/3)› is -2. */
export function real_power(b: number, p: number): number {
  if (b < 0 && !Number.isInteger(p)) {
    const q = 1 / p;
    const whole = Math.round(q);
    if (Math.abs(q - whole) <= 1e-9 && Math.abs(whole % 2) === 1) return -Math.pow(-b, p);
  }
  return Math.pow(b, p);
}

function unaryFunction(fn: string, angle: number, inverse: number): Unary | undefined {
  switch (fn) {
    case "sin": return (v) => Math.sin(v * angle);
    case "cos": return (v) => Math.cos(v * angle);
    case "tan": return (v) => Math.tan(v * angle);
    case "cot": return (v) => 1 / Math.tan(v * angle);
    case "asin": return (v) => Math.asin(v) * inverse;
    case "acos": return (v) => Math.acos(v) * inverse;
    case "atan": return (v) => Math.atan(v) * inverse;
    case "sinh": return Math.sinh;
    case "cosh": return Math.cosh;
    case "tanh": return Math.tanh;
    case "sqrt": return Math.sqrt;
    case "cbrt": return Math.cbrt;
    case "abs": return Math.abs;
    case "ln": return Math.log;
    case "log": return Math.log10;
    case "exp": return Math.exp;
    case "floor": return Math.floor;
    case "ceil": return Math.ceil;
    // Math.round already sends halves towards +∞.
    case "round": return Math.round;
    default: return undefined;
  }
}

export function compile_expression(node: ExprNode, options: EvalOptions = {}): (x: number) => number {
  const angle = options.degrees ? Math.PI / 180 : 1;
  const inverse = options.degrees ? 180 / Math.PI : 1;
  const build = (n: ExprNode): ((x: number) => number) => {
    switch (n.k) {
      case "num": {
        const v = n.v;
        return () => v;
      }
      case "var":
        return (x) => x;
      case "const": {
        const v = n.name === "pi" ? Math.PI : Math.E;
        return () => v;
      }
      case "neg": {
        const a = build(n.a);
        return (x) => -a(x);
      }
      case "fact": {
        const a = build(n.a);
        return (x) => factorial(a(x));
      }
      case "bin": {
        const a = build(n.a);
        const b = build(n.b);
        switch (n.op) {
          case "+": return (x) => a(x) + b(x);
          case "-": return (x) => a(x) - b(x);
          case "*": return (x) => a(x) * b(x);
          case "/": return (x) => a(x) / b(x);
          case "^": return (x) => real_power(a(x), b(x));
        }
        break;
      }
      case "call": {
        if (n.fn === "log" && n.args.length === 2) {
          const base = build(n.args[0]);
          const value = build(n.args[1]);
          return (x) => Math.log(value(x)) / Math.log(base(x));
        }
        const fn = unaryFunction(n.fn, angle, inverse);
        if (fn === undefined) break;
        const a = build(n.args[0]);
        return (x) => fn(a(x));
      }
    }
    throw new ExprError(INVALID_EXPRESSION, 0);
  };
  return build(node);
}

export function evaluate_constant(text: string, options: EvalOptions = {}): number {
  const tree = parse_expression(text);
  if (contains_x(tree)) throw new ExprError("Biểu thức có biến x, hãy dùng Vẽ đồ thị", 0);
  return compile_expression(tree, options)(0);
}

/** A value as the widgets show it: decimal comma, a real minus sign, and input this parser reads back. */
export function format_number(v: number, digits = 10): string {
  if (Number.isNaN(v)) return "Không xác định";
  if (v === Infinity) return "+∞";
  if (v === -Infinity) return "−∞";
  if (Math.abs(v) < 1e-12) return "0";
  let text: string;
  if (Math.abs(v) >= 1e12 || Math.abs(v) < 1e-6) {
    text = v.toExponential(digits - 1).replace(/\.?0+(?=e)/, "");
  } else {
    text = String(Number(v.toPrecision(digits)));
  }
  return text.replace(".", ",").replace("-", "−");
}

export function format_rounded(v: number): string {
  return format_number(Number(v.toFixed(3)));
}
