// Formula text: between what handwriting recognition reads (plain text such as
// "2H2 + O2 -> 2H2O" or "x^2 + 1/2") and what the board typesets with KaTeX.
// Every function here is pure and never throws; KaTeX is asked only through
// renderToString, with trust off, so no \href, \url or raw HTML gets through.
import katex from "katex";
import { foldAscii } from "./fold";
import { ASCII_SIGNS, ASCII_WORDS, DOUBLE_STRUCK, NAME_SYMBOLS, ROOT_SIGNS, SCHOOL_SYMBOLS } from "./mathSymbols";

/** LaTeX command → Unicode, in the order that decides which command a symbol turns back into. */
export const LATEX_SYMBOLS: ReadonlyMap<string, string> = new Map([
  ["alpha", "α"], ["beta", "β"], ["gamma", "γ"], ["delta", "δ"], ["epsilon", "ε"],
  ["theta", "θ"], ["lambda", "λ"], ["mu", "μ"], ["pi", "π"], ["rho", "ρ"],
  ["sigma", "σ"], ["tau", "τ"], ["phi", "φ"], ["omega", "ω"], ["Delta", "Δ"],
  ["Omega", "Ω"], ["Sigma", "Σ"], ["Pi", "Π"], ["infty", "∞"], ["cdot", "·"],
  ["times", "×"], ["div", "÷"], ["pm", "±"], ["le", "≤"], ["leq", "≤"],
  ["ge", "≥"], ["geq", "≥"], ["neq", "≠"], ["rightarrow", "→"], ["to", "→"],
  ["leftarrow", "←"], ["rightleftharpoons", "⇌"], ["approx", "≈"], ["degree", "°"], ["circ", "°"],
  ["int", "∫"], ["sum", "∑"], ["prod", "∏"], ["partial", "∂"],
]);

const SUPERSCRIPTS: Record<string, string> = {
  "0": "⁰", "1": "¹", "2": "²", "3": "³", "4": "⁴", "5": "⁵", "6": "⁶", "7": "⁷", "8": "⁸", "9": "⁹",
  "+": "⁺", "-": "⁻", n: "ⁿ",
};
const SUBSCRIPTS: Record<string, string> = {
  "0": "₀", "1": "₁", "2": "₂", "3": "₃", "4": "₄", "5": "₅", "6": "₆", "7": "₇", "8": "₈", "9": "₉",
  "+": "₊", "-": "₋",
};

export interface KatexRendering {
  html: string;
  ok: boolean;
}

export interface FormulaPicture {
  svg: string;
  width: number;
  height: number;
  ok: boolean;
  /** What a canvas writes where the picture is not drawn: the source of a refused formula, else its plain text. */
  fallbackText: string;
}

export const FORMULA_MAX_CHARS = 140;
export const DEFAULT_FORMULA_COLOR = "#0f172a";
export const FORMULA_SVG_MAX_WIDTH = 960;
const FORMULA_MIN_SIZE = 12;
const FORMULA_MAX_SIZE = 96;

const FORMULA_CHARS = /[=<>±×÷√∫∑∏αβγδεθλμπσωΔΩ≤≥≠→⇌]/u;
const POWER_OR_INDEX = /[\p{L}\p{N}]\s*[\^_]\s*[\p{L}\p{N}({]/u;
const FUNCTION_CALL = /\b(?:sqrt|sin|cos|tan|log|ln|lim|frac)\s*\(/i;
const KNOWN_COMPOUNDS = /\b(?:H2O|H2SO4|HCl|NaOH|NaCl|CO2|O2|H2|Fe2O3|CaCO3|NH3|CH4|HNO3)\b/;
const WHOLE_NUMBER_FRACTION = /^\s*\d+\s*\/\s*\d+\s*$/;

/** Whether recognised text reads as mathematics or chemistry rather than prose. */
export function looksLikeFormula(text: string): boolean {
  const t = text.trim();
  if (t === "" || [...t].length > FORMULA_MAX_CHARS) return false;
  return (
    FORMULA_CHARS.test(t) ||
    POWER_OR_INDEX.test(t) ||
    FUNCTION_CALL.test(t) ||
    KNOWN_COMPOUNDS.test(t) ||
    WHOLE_NUMBER_FRACTION.test(t)
  );
}

const HAS_COMMAND = /\\[A-Za-z]/;

const OPERATORS: readonly (readonly [string, string])[] = [
  ["<->", " \\rightleftharpoons "],
  ["<=>", " \\rightleftharpoons "],
  ["⇌", " \\rightleftharpoons "],
  ["->", " \\rightarrow "],
  ["→", " \\rightarrow "],
  ["<=", " \\le "],
  [">=", " \\ge "],
  ["!=", " \\ne "],
  ["≤", " \\le "],
  ["≥", " \\ge "],
  ["≠", " \\ne "],
  ["±", " \\pm "],
  ["×", " \\times "],
  ["÷", " \\div "],
  ["*", " \\cdot "],
  ["∞", "\\infty "],
];

const CHEMISTRY_WORDS =
  /\b\d*(?:H2O|H2SO4|HCl|NaOH|NaCl|CO2|O2|H2|N2|Cl2|Fe2O3|CaCO3|NH3|CH4|HNO3|CuSO4|Na2SO4|AgNO3|BaSO4)\b/;
const CHEMICAL_FORMULA = /\b(\d*)((?:[A-Z][a-z]?\d*|\([A-Za-z0-9]+\)\d*){2,})\b/g;
// A run that starts inside a command name ("\pi") is not an operand.
const RUN = "(?<![\\\\A-Za-z0-9])([A-Za-z0-9]+)";

/** A typed or recognised expression as LaTeX; text that already holds a command is kept as it is. */
export function latexFromPlain(text: string): string {
  let s = text.trim();
  if (s === "" || HAS_COMMAND.test(s)) return s;

  for (const [from, to] of OPERATORS) s = s.split(from).join(to);

  s = s
    .replace(/\bDelta\b/g, "\\Delta ")
    .replace(/\b(alpha|beta|gamma|theta|pi)\b/gi, (word: string) => `\\${word.toLowerCase()} `)
    .replace(/Δ/g, "\\Delta ")
    .replace(/π/g, "\\pi ");

  s = s
    .replace(/√\(([^)]*)\)/g, "\\sqrt{$1}")
    .replace(/√([A-Za-z0-9]+)/g, "\\sqrt{$1}")
    .replace(/\bsqrt\(([^)]*)\)/gi, "\\sqrt{$1}");

  // Recognition reads the letter O of a formula as a zero.
  s = s
    .replace(/\b(\d*)H20\b/g, "$1H2O")
    .replace(/\b(\d*)C02\b/g, "$1CO2")
    .replace(/S04\b/g, "SO4")
    .replace(/N03\b/g, "NO3")
    .replace(/Na0H\b/g, "NaOH")
    .replace(/Ca\(0H\)2\b/g, "Ca(OH)2");

  if (CHEMISTRY_WORDS.test(s) || s.includes("\\rightarrow") || s.includes("\\rightleftharpoons")) {
    s = s.replace(CHEMICAL_FORMULA, (whole: string, coefficient: string, body: string) =>
      /\d/.test(body) ? `${coefficient}\\mathrm{${body.replace(/([A-Za-z)])(\d+)/g, "$1_{$2}")}}` : whole,
    );
  }

  s = s
    .replace(/\(([^(){}]*)\)\/\(([^(){}]*)\)/g, "\\frac{$1}{$2}")
    .replace(new RegExp(`${RUN}\\s*\\/\\s*([A-Za-z0-9]+)`, "g"), "\\frac{$1}{$2}");

  s = s
    .replace(/\^\(([^)]*)\)/g, "^{$1}")
    .replace(/\^([A-Za-z0-9]+)/g, "^{$1}")
    .replace(/_\(([^)]*)\)/g, "_{$1}")
    .replace(/_([A-Za-z0-9]+)/g, "_{$1}");

  return s.replace(/[ \t]{2,}/g, " ").trim();
}

/** The LaTeX a formula block shows: its own, else what its text reads as. */
export const shownLatex = (block: { latex: string | null; text: string }): string => block.latex ?? latexFromPlain(block.text);

const KATEX_OPTIONS = { throwOnError: false, displayMode: false, strict: false, trust: false } as const;

interface Typeset {
  /** KaTeX's markup, or null when the formula is drawn as its own source instead. */
  markup: string | null;
  /** The LaTeX asked for a command KaTeX runs only when trusted (\href, \url, \includegraphics, \html…). */
  refused: boolean;
}

// Without trust KaTeX shows such a command as red text and no error markup,
// so the refusal is noted as KaTeX asks whether to trust it. A refused formula
// keeps no markup at all: every renderer draws its source as plain text, as
// it does when KaTeX gives up by throwing.
function typeset(latex: string, output?: "mathml"): Typeset {
  let refused = false;
  const trust = () => {
    refused = true;
    return false;
  };
  try {
    const markup = katex.renderToString(latex, { ...KATEX_OPTIONS, trust, ...(output ? { output } : {}) });
    return { markup: refused ? null : markup, refused };
  } catch {
    return { markup: null, refused };
  }
}

const typesetOk = (t: Typeset): boolean => t.markup !== null && !t.markup.includes("katex-error");

/** KaTeX's inline HTML for the LaTeX, or null when the source is to be shown as plain text instead. */
export function katexHtml(latex: string): string | null {
  return typeset(latex).markup;
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

/**
 * Typesets inline; a formula KaTeX cannot read comes back in its error markup,
 * never as an exception, and one it refuses or gives up on as its escaped source.
 */
export function renderKatex(latex: string): KatexRendering {
  const result = typeset(latex);
  if (result.markup === null) return { html: typeof latex === "string" ? escapeHtml(latex) : "", ok: false };
  return { html: result.markup, ok: typesetOk(result) };
}

/** An accent over each letter of its argument, as a combining mark after it. */
const accent = (mark: string) => (body: string) => body.replace(/\S/gu, (c) => c + mark);

/** A root: its own sign for square, cube and fourth roots, else the index raised before "√". */
function rootOf(index: string, body: string): string {
  const n = index.trim();
  const sign = ROOT_SIGNS[n] ?? `${scripted(SUPERSCRIPTS, n) ?? n}√`;
  return `${sign}(${body})`;
}

// The commands the plain text spells out, with how many arguments each takes.
// In school geometry a wide hat names an angle: "\widehat{ABC}" is ∠ABC.
const SPELLED_OUT: readonly (readonly [readonly string[], number, string | ((...args: string[]) => string)])[] = [
  [["frac", "dfrac", "tfrac"], 2, "($1)/($2)"],
  [["sqrt"], 1, "√($1)"],
  [["vec", "overrightarrow"], 1, "$1\u20D7"],
  [["widehat"], 1, "∠$1"],
  [["hat"], 1, accent("\u0302")],
  [["tilde", "widetilde"], 1, accent("\u0303")],
  [["bar"], 1, accent("\u0304")],
  [["overline"], 1, accent("\u0305")],
  [["mathbb"], 1, (body) => body.replace(/[A-Z]/g, (c) => DOUBLE_STRUCK[c] ?? c)],
  [["mathrm", "text", "mathbf", "mathit", "textbf", "operatorname"], 1, "$1"],
];
const ARGUMENT_COUNTS: ReadonlyMap<string, number> = new Map(
  SPELLED_OUT.flatMap(([names, count]) => names.map((name) => [name, count] as const)),
);
const INNERMOST = "\\{([^{}]*)\\}";
type Unwrap = readonly [RegExp, (match: string, ...groups: string[]) => string];
const UNWRAP: readonly Unwrap[] = [
  // A root's index is read before the square root without one would take its body.
  [/\\sqrt\[([^\]{}]*)\]\{([^{}]*)\}/g, (_m, index: string, body: string) => rootOf(index, body)],
  ...SPELLED_OUT.map(([names, count, to]): Unwrap => [
    new RegExp(`\\\\(?:${names.join("|")})${INNERMOST.repeat(count)}`, "g"),
    typeof to === "string" ? (_m, ...groups) => to.replace(/\$(\d)/g, (_d, k: string) => groups[Number(k) - 1]) : (_m, ...groups) => to(...groups),
  ]),
];
// What KaTeX takes as an argument written without braces: one control
// sequence, or one character with the combining marks that follow it.
const SINGLE_TOKEN = /\\(?:[A-Za-z]+|[^])?|[^][\u0300-\u036f]*/uy;
const BLANKS = /\s*/y;

/**
 * The LaTeX with every argument of a script or a spelled-out command written
 * without braces ("\frac13", "\sqrt\pi", "x^23", which is x^{2}3) put in
 * braces, so that the plain text reads it as KaTeX does.
 */
function braceShortArguments(latex: string): string {
  let i = 0;
  const match = (pattern: RegExp): string => {
    pattern.lastIndex = i;
    const found = pattern.exec(latex)?.[0] ?? "";
    i += found.length;
    return found;
  };
  // The text up to the "}" that closes the group being read, or to the end.
  const group = (): string => {
    let out = "";
    while (i < latex.length && latex[i] !== "}") {
      const c = latex[i];
      if (c === "{") {
        out += braced();
      } else if (c === "^" || c === "_") {
        i += 1;
        out += c + argument();
      } else if (c === "\\") {
        const command = match(SINGLE_TOKEN);
        out += command;
        if (command === "\\sqrt" && latex[i] === "[") {
          // Its index, as written.
          const close = latex.indexOf("]", i);
          const end = close < 0 ? latex.length : close + 1;
          out += latex.slice(i, end);
          i = end;
        }
        for (let n = ARGUMENT_COUNTS.get(command.slice(1)) ?? 0; n > 0; n--) out += argument();
      } else {
        out += c;
        i += 1;
      }
    }
    return out;
  };
  const braced = (): string => {
    i += 1;
    const inside = group();
    if (i >= latex.length) return `{${inside}`;
    i += 1;
    return `{${inside}}`;
  };
  // One argument in braces; nothing where none follows, as in "x^" or "{x^}".
  const argument = (): string => {
    const start = i;
    match(BLANKS);
    if (i >= latex.length || latex[i] === "}") {
      i = start;
      return "";
    }
    return latex[i] === "{" ? braced() : `{${match(SINGLE_TOKEN)}}`;
  };
  let out = group();
  // A "}" that closes nothing is kept, and the text after it is read on.
  while (i < latex.length) {
    i += 1;
    out += `}${group()}`;
  }
  return out;
}

const NESTING_ROUNDS = 4;

const scripted = (table: Record<string, string>, body: string): string | null =>
  [...body].every((c) => c in table) ? [...body].map((c) => table[c]).join("") : null;

/** Signs that are raised already: 60^\circ is 60°. */
const RAISED_SIGNS: Readonly<Record<string, string>> = { "\\circ": "°", "\\prime": "′" };

// Braces written as text ("\{1; 2\}") stand aside while the groups are undone.
const OPEN_BRACE = "\uE000";
const CLOSE_BRACE = "\uE001";

/** Readable Unicode text for a formula, where the picture cannot be drawn or a summary needs words. */
export function latexToPlain(latex: string): string {
  let s = braceShortArguments(latex).replace(/\\\{/g, OPEN_BRACE).replace(/\\\}/g, CLOSE_BRACE);
  // Scripts are undone in every round too: "\mathrm{H_{2}O}" only becomes an
  // innermost group once its index has gone. An index without its own
  // characters keeps its "_", as a power keeps its "^": C_n^k stays C_n^k.
  // A round that changes nothing leaves nothing for the next ones.
  for (let round = 0, before = ""; round < NESTING_ROUNDS && s !== before; round++) {
    before = s;
    if (s.includes("\\")) for (const [pattern, to] of UNWRAP) s = s.replace(pattern, to);
    s = s.replace(/\^\{([^{}]*)\}/g, (_m, body: string) => RAISED_SIGNS[body.trim()] ?? scripted(SUPERSCRIPTS, body) ?? `^${body}`);
    s = s.replace(/_\{([^{}]*)\}/g, (_m, body: string) => scripted(SUBSCRIPTS, body) ?? `_${body}`);
  }
  // A letter-like symbol takes the letters after it into its name, as the formula sets them.
  s = s.replace(/\\([A-Za-z]+)( *)(?=([^]?))/gu, (_m, name: string, blanks: string, next: string) => {
    const symbol = LATEX_SYMBOLS.get(name) ?? SCHOOL_SYMBOLS.get(name);
    if (symbol === undefined) return name + blanks;
    return NAME_SYMBOLS.has(symbol) && /[\p{L}\p{N}]/u.test(next) ? symbol : symbol + blanks;
  });
  return s
    .replace(/\\[,;!: ]/g, " ")
    .replace(/\\\|/g, "‖")
    .replace(/\\([%$&#_])/g, "$1")
    .replace(/[{}]/g, "")
    .replace(new RegExp(OPEN_BRACE, "g"), "{")
    .replace(new RegExp(CLOSE_BRACE, "g"), "}")
    .replace(/\s+/g, " ")
    .trim();
}

const FROM_SUPERSCRIPT: ReadonlyMap<string, string> = new Map(Object.entries(SUPERSCRIPTS).map(([c, up]) => [up, c]));
const FROM_SUBSCRIPT: ReadonlyMap<string, string> = new Map(Object.entries(SUBSCRIPTS).map(([c, down]) => [down, c]));
const ENDS_IN_TERM = /[\p{L}\p{N})\]]\p{M}*$/u;
const ENDS_IN_WORD = /[\p{L}\p{N}]\p{M}*$/u;
const WORD_CHAR = /^[\p{L}\p{N}]/u;

/**
 * A formula's plain text in ASCII, for a PDF text layer whose font writes
 * nothing else: symbols as the words or signs a reader types for them
 * ("ΔABC ∼ ΔA'B'C'" is "Delta ABC ~ Delta A'B'C'"), raised characters after
 * "^", lowered ones as they are (H2SO4), then folded like any other text
 * (accents dropped, anything left over as "?").
 */
export function latexToAscii(latex: string): string {
  const chars = [...latexToPlain(latex)];
  let out = "";
  for (let i = 0; i < chars.length; ) {
    const c = chars[i];
    if (FROM_SUPERSCRIPT.has(c)) {
      let run = "";
      while (i < chars.length && FROM_SUPERSCRIPT.has(chars[i])) run += FROM_SUPERSCRIPT.get(chars[i++]);
      // Raised before "√" with nothing before it to raise, it is a root's index.
      if (chars[i] === "√" && !ENDS_IN_TERM.test(out)) {
        out += `root${run}`;
        i += 1;
      } else out += `^${run}`;
      continue;
    }
    i += 1;
    const word = ASCII_WORDS.get(c);
    if (word === undefined) {
      out += FROM_SUBSCRIPT.get(c) ?? ASCII_SIGNS.get(c) ?? c;
      continue;
    }
    out += `${ENDS_IN_WORD.test(out) ? " " : ""}${word}${WORD_CHAR.test(chars[i] ?? "") ? " " : ""}`;
  }
  return foldAscii(out);
}

const SYMBOL_COMMANDS: ReadonlyMap<string, string> = (() => {
  const firstNames = new Map<string, string>();
  for (const [name, symbol] of LATEX_SYMBOLS) if (!firstNames.has(symbol)) firstNames.set(symbol, name);
  return firstNames;
})();

/** Unicode symbols as LaTeX commands, for text that is read back as LaTeX. */
export function unicodeToLatex(text: string): string {
  return [...text].map((c) => (SYMBOL_COMMANDS.has(c) ? `\\${SYMBOL_COMMANDS.get(c)}` : c)).join("");
}

const SVG_COLOR = /^(?:#[0-9a-fA-F]{3,8}|rgb\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*\))$/;
const TALL_PARTS = ["\\frac", "\\dfrac", "\\tfrac", "\\int", "\\sum", "\\prod", "\\lim", "\\begin{"];

/** The colour a formula picture uses: the given one when it is a plain hex or rgb() colour. */
export function formulaSvgColor(color: string): string {
  const c = typeof color === "string" ? color.trim() : "";
  return SVG_COLOR.test(c) ? c : DEFAULT_FORMULA_COLOR;
}

/** The font size a formula picture uses, whole pixels within the readable range. */
export function formulaSvgSize(size: number): number {
  return Math.min(FORMULA_MAX_SIZE, Math.max(FORMULA_MIN_SIZE, Math.round(size)));
}

/** The div that holds a formula picture's MathML, in the XHTML namespace. */
function formulaDiv(mathml: string, color: string, size: number): string {
  const style =
    `margin:0;padding:4px 2px;color:${color};font-size:${size}px;line-height:1.35;` +
    "font-family:'STIX Two Math','Cambria Math','Times New Roman',serif;display:inline-block;";
  return `<div xmlns="http://www.w3.org/1999/xhtml" style="${style}">${mathml}</div>`;
}

/** A formula's MathML as the picture holds it, or null where it gives no picture. */
function pictureMathml(latex: string): { mathml: string | null; ok: boolean; fallbackText: string } {
  const result = typeset(latex, "mathml");
  if (result.markup === null) return { mathml: null, ok: false, fallbackText: result.refused ? latex : latexToPlain(latex) };
  return { mathml: result.markup.replace(/&nbsp;/g, "&#160;"), ok: typesetOk(result), fallbackText: latexToPlain(latex) };
}

/** What a formula picture holds: its div with the MathML (null where it has none), and what `formulaSvg` tells of it. */
export interface FormulaContent {
  div: string | null;
  ok: boolean;
  fallbackText: string;
}

/** The content of a formula's picture, for a caller that lays it out before asking for the picture at its size. */
export function formulaSvgContent(latex: string, color: string, size: number): FormulaContent {
  const r = latex.trim();
  if (r === "") return { div: null, ok: false, fallbackText: "" };
  const { mathml, ok, fallbackText } = pictureMathml(r);
  return { div: mathml === null ? null : formulaDiv(mathml, formulaSvgColor(color), formulaSvgSize(size)), ok, fallbackText };
}

/**
 * `content` as a self-contained SVG picture (the MathML inside a
 * foreignObject) of `width` by `height`, whole pixels, for drawing onto a
 * canvas. Load it as a data: URL: Chromium taints a canvas that draws such a
 * picture from a blob: URL, and a tainted canvas cannot be read back into
 * PNG bytes.
 */
export function formulaSvgOf(content: FormulaContent, width: number, height: number): FormulaPicture {
  const [w, h] = [Math.ceil(width), Math.ceil(height)];
  const { div, ok, fallbackText } = content;
  if (div === null) return { svg: "", width: w, height: h, ok: false, fallbackText };
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<foreignObject x="0" y="0" width="${w}" height="${h}">${div}</foreignObject></svg>`;
  return { svg, width: w, height: h, ok, fallbackText };
}

/**
 * A formula as a picture (`formulaSvgOf`) sized from its plain-text length,
 * where its content cannot be laid out: the lower rows of a matrix or a
 * system may fall outside it.
 */
export function formulaSvg(latex: string, color: string, size: number, maxWidth = FORMULA_SVG_MAX_WIDTH): FormulaPicture {
  const r = latex.trim();
  const s = formulaSvgSize(size);
  const tall = TALL_PARTS.some((part) => r.includes(part));
  const n = Math.max(6, latexToPlain(r).length);
  const width = Math.max(160, Math.min(Math.max(200, Math.round(maxWidth)), Math.ceil(n * s * 0.78 + 48)));
  return formulaSvgOf(formulaSvgContent(latex, color, size), width, Math.ceil(s * (tall ? 3.2 : 2.1)));
}
