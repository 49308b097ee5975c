import { describe, expect, it } from "vitest";
import {
  escapeHtml,
  formulaSvg,
  formulaSvgContent,
  formulaSvgOf,
  katexHtml,
  latexFromPlain,
  latexToAscii,
  latexToPlain,
  looksLikeFormula,
  renderKatex,
  unicodeToLatex,
} from "./formula";

describe("looksLikeFormula", () => {
  it.each([
    ["Hello world", false],
    ["", false],
    ["   ", false],
    ["x^2", true],
    ["a _ {ij}", true],
    ["3/4", true],
    [" 12 / 7 ", true],
    ["3/4 cái bánh", false],
    ["y = 2x", true],
    ["∫ f", true],
    ["a ⇌ b", true],
    ["sin (x)", true],
    ["SQRT(2)", true],
    ["asin(x)", false],
    ["nước là H2O", true],
    ["H2Ox", false],
    ["Fe2O3", true],
    ["hôm nay trời đẹp", false],
    ["=" + "a".repeat(139), true],
    ["=" + "a".repeat(140), false],
  ])("%j → %s", (text, expected) => {
    expect(looksLikeFormula(text)).toBe(expected);
  });
});

describe("latexFromPlain", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["2H2 + O2 -> 2H2O", "2H2 + O2 \\rightarrow 2\\mathrm{H_{2}O}"],
    ["H2SO4", "\\mathrm{H_{2}SO_{4}}"],
    ["Fe2O3", "\\mathrm{Fe_{2}O_{3}}"],
    [
      "CuSO4 + 2NaOH -> Cu(OH)2 + Na2SO4",
      "\\mathrm{CuSO_{4}} + 2NaOH \\rightarrow \\mathrm{Cu(OH)_{2}} + \\mathrm{Na_{2}SO_{4}}",
    ],
    ["H20", "\\mathrm{H_{2}O}"],
    ["2H20", "2\\mathrm{H_{2}O}"],
    ["C02 + H2S04", "\\mathrm{CO_{2}} + \\mathrm{H_{2}SO_{4}}"],
    ["N2 + 3H2 <=> 2NH3", "N2 + 3H2 \\rightleftharpoons 2\\mathrm{NH_{3}}"],
    ["CaCO3 → CaO + CO2", "\\mathrm{CaCO_{3}} \\rightarrow CaO + \\mathrm{CO_{2}}"],
    ["x^2 + 1/2", "x^{2} + \\frac{1}{2}"],
    ["a*b", "a \\cdot b"],
    ["\\frac{1}{2}", "\\frac{1}{2}"],
    ["  \\sqrt{2} -> x  ", "\\sqrt{2} -> x"],
    ["(a+b)/(c-d)", "\\frac{a+b}{c-d}"],
    ["x / y", "\\frac{x}{y}"],
    ["sqrt(x^2+1)", "\\sqrt{x^{2}+1}"],
    ["√(x+1) + √2x", "\\sqrt{x+1} + \\sqrt{2x}"],
    ["x <= 3, y >= 2, z != 0", "x \\le 3, y \\ge 2, z \\ne 0"],
    ["a ≤ b ≥ c ≠ d ± e × f ÷ g", "a \\le b \\ge c \\ne d \\pm e \\times f \\div g"],
    ["x -> ∞", "x \\rightarrow \\infty"],
    ["Delta = b^2 - 4ac", "\\Delta = b^{2} - 4ac"],
    ["delta + ALPHA + Pi", "delta + \\alpha + \\pi"],
    ["Δ + π/2", "\\Delta + \\pi /2"],
    ["e^(i pi)", "e^{i \\pi }"],
    ["a_1 + a_(n+1)", "a_{1} + a_{n+1}"],
  ])("%j → %j", (plain, latex) => {
    expect(latexFromPlain(plain)).toBe(latex);
  });
});

describe("renderKatex", () => {
  it("typesets valid LaTeX", () => {
    const r = renderKatex("x^{2} + \\frac{1}{2}");
    expect(r.ok).toBe(true);
    expect(r.html).toContain('class="katex"');
  });

  it.each([
    ["a missing superscript", "x^"],
    ["an unmatched \\left", "\\left( x"],
    ["an unclosed brace", "\\frac{1}{"],
  ])("shows %s in KaTeX's own error markup, not ok", (_label, latex) => {
    const r = renderKatex(latex);
    expect(r.ok).toBe(false);
    expect(r.html).toContain("katex-error");
  });

  it.each([
    ["\\href", "\\href{javascript:alert(1)}{x}"],
    ["\\href around a power", "\\href{https://vd.vn}{x^2}"],
    ["\\url", "\\url{https://example.org}"],
    ["\\htmlClass", "\\htmlClass{evil}{x}"],
    ["\\includegraphics", "\\includegraphics{https://example.org/a.png}"],
    ["\\htmlStyle", "x + \\htmlStyle{color:red}{y}"],
  ])("refuses %s, which would need trust, and every renderer gets its plain source", (_label, latex) => {
    // KaTeX would show the refused command as red text; no markup of it is handed out.
    expect(katexHtml(latex)).toBeNull();
    const r = renderKatex(latex);
    expect(r).toEqual({ html: escapeHtml(latex), ok: false });
    const picture = formulaSvg(latex, "#000", 26);
    expect(picture).toMatchObject({ svg: "", ok: false, fallbackText: latex });
  });

  it("keeps KaTeX's own error markup for a parse error, and its plain text for a canvas", () => {
    expect(katexHtml("\\frac{1}{")).toContain("katex-error");
    expect(formulaSvg("\\frac{1}{", "#000", 26)).toMatchObject({ ok: false, fallbackText: latexToPlain("\\frac{1}{") });
  });

  it("still typesets a formula that colours itself", () => {
    expect(renderKatex("\\textcolor{#cc0000}{x} + \\color{red} y").ok).toBe(true);
    expect(formulaSvg("\\textcolor{#cc0000}{x}", "#000", 26).ok).toBe(true);
  });

  it("hands back the source escaped when KaTeX throws", () => {
    const r = renderKatex(undefined as unknown as string);
    expect(r).toEqual({ html: "", ok: false });
  });
});

describe("latexToPlain", () => {
  it.each([
    ["\\frac{-b \\pm \\sqrt{\\Delta}}{2a}", "(-b ± √(Δ))/(2a)"],
    ["x^{2}+y_{1}", "x²+y₁"],
    ["x^{ab}", "x^ab"],
    ["a_{ij}", "a_ij"],
    ["x^n - 1", "xⁿ - 1"],
    ["x^{-1}", "x⁻¹"],
    ["\\sin x \\cdot \\cos x", "sin x · cos x"],
    ["a \\le b \\leq c \\to d", "a ≤ b ≤ c → d"],
    ["\\vec{AB}", "AB\u20D7"],
    ["\\mathrm{H_{2}SO_{4}}", "H₂SO₄"],
    ["\\frac{a_{1}}{b^{2}}", "(a₁)/(b²)"],
    ["2\\mathrm{Cu(OH)_{2}} \\rightleftharpoons x", "2Cu(OH)₂ ⇌ x"],
    ["\\frac{\\frac{\\frac{\\frac{1}{2}}{3}}{4}}{5}", "((((1)/(2))/(3))/(4))/(5)"],
    ["a\\,b\\;c\\!d\\:e\\ f", "a b c d e f"],
    ["\\text{ khi }  x=1", "khi x=1"],
  ])("%j → %j", (latex, plain) => {
    expect(latexToPlain(latex)).toBe(plain);
  });

  // An argument without braces is one token: a character (with its marks)
  // or a control sequence, for each argument the command takes.
  it.each([
    ["\\frac13", "\\frac{1}{3}", "(1)/(3)"],
    ["\\frac 1 3", "\\frac{1}{3}", "(1)/(3)"],
    ["\\frac{1}3", "\\frac{1}{3}", "(1)/(3)"],
    ["\\frac1{3}", "\\frac{1}{3}", "(1)/(3)"],
    ["\\frac123", "\\frac{1}{2}3", "(1)/(2)3"],
    ["\\frac\\pi2", "\\frac{\\pi}{2}", "(π)/(2)"],
    ["\\dfrac12", "\\dfrac{1}{2}", "(1)/(2)"],
    ["\\frac{x^2}3", "\\frac{x^{2}}{3}", "(x²)/(3)"],
    ["\\sqrt2", "\\sqrt{2}", "√(2)"],
    ["\\sqrt\\Delta", "\\sqrt{\\Delta}", "√(Δ)"],
    ["\\sqrt[3]8", "\\sqrt[3]{8}", "∛(8)"],
    ["x^23", "x^{2}3", "x²3"],
    ["x^ 2", "x^{2}", "x²"],
    ["x^+", "x^{+}", "x⁺"],
    ["x^\\pi", "x^{\\pi}", "x^π"],
    ["x_\\alpha", "x_{\\alpha}", "x_α"],
    ["x^e\u0301", "x^{e\u0301}", "x^e\u0301"],
    ["\\vec v", "\\vec{v}", "v\u20D7"],
    ["\\mathrm H_2O", "\\mathrm{H}_{2}O", "H₂O"],
  ])("%j reads as %j", (short, braced, plain) => {
    expect(latexToPlain(short)).toBe(latexToPlain(braced));
    expect(latexToPlain(braced)).toBe(plain);
  });
});

// School notation reads as what it names, in Unicode for a canvas and in the
// words and signs of ASCII for a PDF's text layer, never as command names.
describe("latexToPlain and latexToAscii of school notation", () => {
  it.each([
    ["\\widehat{ABC}", "∠ABC", "angle ABC"],
    ["\\widehat{ABC} = 60^\\circ", "∠ABC = 60°", "angle ABC = 60 deg"],
    ["\\hat{A} + \\hat B", "Â + B̂", "A + B"],
    ["\\overline{AB}", "A\u0305B\u0305", "AB"],
    ["\\overline{abc} = 100a + 10b + c", "a\u0305b\u0305c\u0305 = 100a + 10b + c", "abc = 100a + 10b + c"],
    ["\\bar x", "x̄", "x"],
    ["\\sqrt[3]{8}", "∛(8)", "cbrt(8)"],
    ["\\sqrt[4]{16}", "∜(16)", "root4(16)"],
    ["\\sqrt[n]{a}", "ⁿ√(a)", "rootn(a)"],
    ["x^2\\sqrt{3}", "x²√(3)", "x^2 sqrt(3)"],
    ["\\Delta ABC \\sim \\Delta A'B'C'", "ΔABC ∼ ΔA'B'C'", "Delta ABC ~ Delta A'B'C'"],
    ["C_n^k", "C_n^k", "C_n^k"],
    ["A_n^2 = \\frac{n!}{(n-2)!}", "A_n² = (n!)/((n-2)!)", "A_n^2 = (n!)/((n-2)!)"],
    ["a \\ne b", "a ≠ b", "a != b"],
    ["AB \\parallel CD, AB \\perp BC", "AB ∥ CD, AB ⊥ BC", "AB // CD, AB _|_ BC"],
    ["\\triangle ABC \\cong \\triangle DEF", "△ABC ≅ △DEF", "triangle ABC ~= triangle DEF"],
    ["x \\in \\mathbb{R} \\Rightarrow x^2 \\geq 0", "x ∈ ℝ ⇒ x² ≥ 0", "x in R => x^2 >= 0"],
    ["A \\cup B \\subset C", "A ∪ B ⊂ C", "A union B subset of C"],
    ["\\left( \\frac{1}{2} \\right)^{n}", "( (1)/(2) )ⁿ", "( (1)/(2) )^n"],
    ["S = \\{1; 2\\}", "S = {1; 2}", "S = {1; 2}"],
    ["\\alpha + \\beta = \\pi", "α + β = π", "alpha + beta = pi"],
    ["2\\pi r", "2πr", "2 pi r"],
    ["\\sin\\varphi", "sinϕ", "sin phi"],
    ["\\vec{AB}", "AB\u20D7", "AB"],
    ["\\mathrm{H_{2}SO_{4}}", "H₂SO₄", "H2SO4"],
    ["\\lim_{x \\to +\\infty} \\frac{1}{x} = 0", "lim_x → +∞ (1)/(x) = 0", "lim_x -> +infinity (1)/(x) = 0"],
    ["\\text{Đạo hàm } f'(x)", "Đạo hàm f'(x)", "Dao ham f'(x)"],
  ])("%j reads as %j and in ASCII as %j", (latex, plain, ascii) => {
    expect(latexToPlain(latex).normalize("NFC")).toBe(plain.normalize("NFC"));
    expect(latexToAscii(latex)).toBe(ascii);
  });
});

describe("unicodeToLatex", () => {
  it.each([
    ["x ≤ 3", "x \\le 3"],
    ["A → B", "A \\rightarrow B"],
    ["90°", "90\\degree"],
    ["a·b", "a\\cdotb"],
    ["α+β=π", "\\alpha+\\beta=\\pi"],
    ["không đổi", "không đổi"],
  ])("%j → %j", (text, latex) => {
    expect(unicodeToLatex(text)).toBe(latex);
  });
});

/** An ampersand that does not start one of XML's five entities or a numeric one. */
const NON_XML_ENTITY = /&(?!(?:amp|lt|gt|quot|apos|#\d+|#x[0-9a-fA-F]+);)/;

describe("formulaSvg", () => {
  const styleOf = (svg: string) => /style="([^"]*)"/.exec(svg)?.[1] ?? "";

  it.each([
    ["red", "#0f172a"],
    ["#dc2626", "#dc2626"],
    [" #abc ", "#abc"],
    ["#12345678", "#12345678"],
    ["#123456789", "#0f172a"],
    ["rgb( 1, 22 ,255 )", "rgb( 1, 22 ,255 )"],
    ["rgba(1,2,3,0.5)", "#0f172a"],
    ['#fff;" onload="x', "#0f172a"],
  ])("colour %j draws in %j", (color, used) => {
    expect(styleOf(formulaSvg("x", color, 26).svg)).toContain(`color:${used};`);
  });

  it.each([
    [200, 96],
    [4, 12],
    [26.4, 26],
    [26.5, 27],
  ])("font size %d draws at %d px", (size, used) => {
    expect(styleOf(formulaSvg("x", "#000", size).svg)).toContain(`font-size:${used}px;`);
  });

  it.each([
    // n = max(6, plain length); width = max(160, min(max(200, M), ceil(n·s·0.78 + 48)))
    ["x", 26, 960, 170, 55],
    ["\\frac{1}{2}", 26, 960, 190, 84],
    ["\\int_0^1 x", 20, 960, 160, 64],
    ["a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p+q+r+s+t+u+v+w+x+y+z", 40, 960, 960, 84],
    ["a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p+q+r+s+t+u+v+w+x+y+z", 40, 100, 200, 84],
  ])("%j at %d px within %d is %d × %d", (latex, size, max, width, height) => {
    const picture = formulaSvg(latex, "#000", size, max);
    expect([picture.width, picture.height]).toEqual([width, height]);
    expect(picture.svg).toContain(`width="${width}" height="${height}" viewBox="0 0 ${width} ${height}"`);
  });

  it("is as large as its content lays out, however long its text, and holds that very content", () => {
    const matrix = "\\begin{pmatrix} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\\\ 7 & 8 & 9 \\\\ 10 & 11 & 12 \\end{pmatrix}";
    const content = formulaSvgContent(matrix, "#1d4ed8", 26);
    const picture = formulaSvgOf(content, 120.2, 170.5);
    expect([picture.width, picture.height, picture.ok]).toEqual([121, 171, true]);
    expect(picture.svg).toContain(`width="121" height="171" viewBox="0 0 121 171"`);
    expect(picture.svg).toContain(`<foreignObject x="0" y="0" width="121" height="171">${content.div}</foreignObject>`);
    expect(content.div).toContain("<math");
    expect([formulaSvgContent("   ", "#000", 26).div, formulaSvgContent("\\href{https://vd.vn}{x}", "#000", 26).div]).toEqual([null, null]);
  });

  it("packs MathML as well-formed XML in an XHTML div of a foreignObject", () => {
    const picture = formulaSvg("a\\ b \\quad \\frac{1}{2} < 3 \\& 4", "#1d4ed8", 32);
    expect(picture.ok).toBe(true);
    expect(picture.svg).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
    expect(picture.svg).toContain('<foreignObject x="0" y="0"');
    expect(picture.svg).toContain('<div xmlns="http://www.w3.org/1999/xhtml"');
    expect(picture.svg).toContain("<math");
    expect(picture.svg).not.toContain("&nbsp;");
    expect(picture.svg).not.toMatch(NON_XML_ENTITY);
  });

  it("gives no picture for an empty formula and a flagged one for a broken formula", () => {
    expect(formulaSvg("   ", "#000", 26)).toEqual({ svg: "", width: 170, height: 55, ok: false, fallbackText: "" });
    const broken = formulaSvg("\\frac{1}{", "#000", 26);
    expect(broken.ok).toBe(false);
    expect(broken.svg).toContain("katex-error");
  });
});

describe("formula text of any shape", () => {
  // A fixed seed: the same strings every run, built from the characters the
  // rules above react to.
  const ALPHABET = ["\\", "{", "}", "^", "_", "(", ")", "/", "√", "->", "<=>", "H", "O", "0", "2", "a", " ", "frac", "sqrt", "mathrm", "&", "<", "'", "é", "\n", "Δ", "_{", "^{"];
  const random = (seed: number) => () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const next = random(29);
  const texts = Array.from({ length: 400 }, () =>
    Array.from({ length: Math.floor(next() * 40) }, () => ALPHABET[Math.floor(next() * ALPHABET.length)]).join(""),
  );

  it("never throws, and pictures use only the entities XML knows", () => {
    for (const text of texts) {
      expect(typeof looksLikeFormula(text)).toBe("boolean");
      const latex = latexFromPlain(text);
      expect(typeof renderKatex(latex).ok).toBe("boolean");
      expect(typeof latexToPlain(text)).toBe("string");
      expect(typeof unicodeToLatex(text)).toBe("string");
      const picture = formulaSvg(text, "#000", 26);
      expect(Number.isInteger(picture.width) && Number.isInteger(picture.height)).toBe(true);
      expect(picture.svg).not.toMatch(NON_XML_ENTITY);
    }
  });
});
