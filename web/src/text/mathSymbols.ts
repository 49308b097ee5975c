// The notation of school mathematics that the plain text of a formula spells
// beyond the commands it turns back into LaTeX: the Greek alphabet, the
// relations of geometry, sets and logic, and the commands that only shape how
// a formula is set. Also how each symbol is written in ASCII, for the text of
// an exported PDF, whose font has nothing but ASCII.

const GREEK: readonly (readonly [string, string])[] = [
  ["alpha", "α"], ["beta", "β"], ["gamma", "γ"], ["delta", "δ"], ["epsilon", "ε"], ["varepsilon", "ε"],
  ["zeta", "ζ"], ["eta", "η"], ["theta", "θ"], ["vartheta", "ϑ"], ["iota", "ι"], ["kappa", "κ"],
  ["lambda", "λ"], ["mu", "μ"], ["nu", "ν"], ["xi", "ξ"], ["pi", "π"], ["varpi", "ϖ"], ["rho", "ρ"],
  ["varrho", "ϱ"], ["sigma", "σ"], ["varsigma", "ς"], ["tau", "τ"], ["upsilon", "υ"], ["phi", "φ"],
  ["varphi", "ϕ"], ["chi", "χ"], ["psi", "ψ"], ["omega", "ω"],
  ["Gamma", "Γ"], ["Delta", "Δ"], ["Theta", "Θ"], ["Lambda", "Λ"], ["Xi", "Ξ"], ["Pi", "Π"],
  ["Sigma", "Σ"], ["Upsilon", "Υ"], ["Phi", "Φ"], ["Psi", "Ψ"], ["Omega", "Ω"],
];

/** Symbols written before what they name, like a letter: "ΔABC", "∠ABC". */
const NAMING: readonly (readonly [string, string])[] = [
  ["angle", "∠"], ["triangle", "△"], ["forall", "∀"], ["exists", "∃"], ["neg", "¬"],
];

const RELATIONS: readonly (readonly [string, string])[] = [
  ["ne", "≠"], ["lt", "<"], ["gt", ">"], ["leqslant", "≤"], ["geqslant", "≥"], ["sim", "∼"],
  ["simeq", "≃"], ["cong", "≅"], ["equiv", "≡"], ["parallel", "∥"], ["perp", "⊥"], ["mid", "|"],
  ["in", "∈"], ["notin", "∉"], ["ni", "∋"], ["subset", "⊂"], ["subseteq", "⊆"], ["supset", "⊃"],
  ["supseteq", "⊇"], ["cup", "∪"], ["cap", "∩"], ["setminus", "∖"], ["emptyset", "∅"],
  ["varnothing", "∅"], ["Rightarrow", "⇒"], ["implies", "⇒"], ["Leftarrow", "⇐"],
  ["Leftrightarrow", "⇔"], ["iff", "⇔"], ["leftrightarrow", "↔"], ["mapsto", "↦"], ["mp", "∓"],
  ["ldots", "…"], ["cdots", "⋯"], ["dots", "…"], ["prime", "′"], ["nabla", "∇"], ["ast", "*"],
];

/** Commands that only space or size what follows: "\left(" is "(". */
const SHAPING = ["left", "right", "big", "Big", "bigg", "Bigg", "bigl", "bigr", "Bigl", "Bigr", "displaystyle", "textstyle", "limits", "nolimits"];

/** Command name → Unicode for the school notation beyond the formula symbol table; shaping commands give nothing. */
export const SCHOOL_SYMBOLS: ReadonlyMap<string, string> = new Map([
  ...GREEK,
  ...NAMING,
  ...RELATIONS,
  ["quad", " "],
  ["qquad", " "],
  ...SHAPING.map((name) => [name, ""] as const),
]);

/** Symbols that join the letters after them into one name, as the formula sets them ("\Delta ABC" is ΔABC). */
export const NAME_SYMBOLS: ReadonlySet<string> = new Set([...GREEK, ...NAMING].map(([, symbol]) => symbol));

/** The number sets written with a double-struck letter. */
export const DOUBLE_STRUCK: Readonly<Record<string, string>> = { N: "ℕ", Z: "ℤ", Q: "ℚ", R: "ℝ", C: "ℂ" };

/** Roots with a symbol of their own, by index. */
export const ROOT_SIGNS: Readonly<Record<string, string>> = { "2": "√", "3": "∛", "4": "∜" };

/** Unicode → ASCII words: a blank keeps them apart from the letters and digits around them. */
export const ASCII_WORDS: ReadonlyMap<string, string> = new Map([
  ...GREEK.map(([name, symbol]) => [symbol, name.replace(/^var/, "")] as const),
  ["∠", "angle"], ["△", "triangle"], ["∀", "for all"], ["∃", "exists"], ["¬", "not"],
  ["∈", "in"], ["∉", "not in"], ["∋", "contains"], ["⊂", "subset of"], ["⊆", "subset of"],
  ["⊃", "superset of"], ["⊇", "superset of"], ["∪", "union"], ["∩", "intersect"],
  ["∞", "infinity"], ["∫", "integral"], ["∑", "sum"], ["∏", "product"], ["∂", "d"], ["∇", "nabla"],
  ["°", "deg"], ["√", "sqrt"], ["∛", "cbrt"], ["∜", "root4"],
]);

/** Unicode → ASCII signs, written as they are. */
export const ASCII_SIGNS: ReadonlyMap<string, string> = new Map([
  ["·", "*"], ["×", "*"], ["÷", "/"], ["±", "+-"], ["∓", "-+"], ["−", "-"], ["≤", "<="], ["≥", ">="],
  ["≠", "!="], ["≈", "~~"], ["∼", "~"], ["≃", "~="], ["≅", "~="], ["≡", "=="], ["∥", "//"],
  ["⊥", "_|_"], ["∖", "\\"], ["∅", "{}"], ["→", "->"], ["←", "<-"], ["↔", "<->"], ["⇌", "<=>"],
  ["⇒", "=>"], ["⇐", "<=="], ["⇔", "<=>"], ["↦", "|->"], ["…", "..."], ["⋯", "..."], ["′", "'"],
  ["ℕ", "N"], ["ℤ", "Z"], ["ℚ", "Q"], ["ℝ", "R"], ["ℂ", "C"], ["‖", "||"],
]);
