import { describe, expect, it } from "vitest";
import { compile_expression, contains_x, evaluate_constant, ExprError, format_number, format_rounded, parse_expression } from "./expr";

const value = (text: string, degrees = false, x = 0) => compile_expression(parse_expression(text), { degrees })(x);

describe("expression values", () => {
  it.each([
    ["1,5^2", 0, 2.25],
    ["1.2.3", 0, 0.36],
    ["log(2;8)", 0, 3],
    ["log(2, 8)", 0, 3],
    ["log(2,8)", 0, Math.log10(2.8)],
    ["log(100)", 0, 2],
    ["log x", 1000, 3],
    ["(-8)^(1/3)", 0, -2],
    ["5!", 0, 120],
    ["171!", 0, Infinity],
    ["170!", 0, 7.257415615307994e306],
    ["0!", 0, 1],
    // Past 170! a double holds only infinity; the value comes at once, not after a billion products.
    ["1e9!", 0, Infinity],
    ["1e300!", 0, Infinity],
    ["2e3", 0, 2000],
    ["2ex", 2, 4 * Math.E],
    ["2e-x", 1, 2 * Math.E - 1],
    [".5", 0, 0.5],
    ["2^3^2", 0, 512],
    ["2^-1", 0, 0.5],
    ["-x^2", 3, -9],
    ["2x^2", 3, 18],
    ["2(3)", 0, 6],
    ["x(x+1)", 2, 6],
    ["|x||x|", -3, 9],
    ["sin x^2", 2, Math.sin(4)],
    ["sin 2x", 3, Math.sin(2) * 3],
    ["sin x cos x", 1, Math.sin(1) * Math.cos(1)],
    ["xsinx", 2, 2 * Math.sin(2)],
    ["pix", 2, 2 * Math.PI],
    ["exp(1)", 0, Math.E],
    ["SIN(0)", 0, 0],
    ["round(-2.5)", 0, -2],
    ["3 × 4 ÷ 2 − 1", 0, 5],
    ["x² + x³", 2, 12],
    ["√4 + π", 0, 2 + Math.PI],
    ["1/0", 0, Infinity],
    ["cot(1)", 0, 1 / Math.tan(1)],
  ])("%s at x=%d", (text, x, expected) => {
    expect(value(text, false, x)).toBeCloseTo(expected, 12);
  });

  it.each(["(-8)^(1/2)", "(-8)^0.5", "2.5!", "(-1)!", "0/0"])("%s is not a number", (text) => {
    expect(value(text)).toBeNaN();
  });

  it("applies the angle unit to trigonometry only", () => {
    expect(value("sin(90)", true)).toBeCloseTo(1, 12);
    expect(value("asin(1)", true)).toBeCloseTo(90, 10);
    expect(value("sinh(1)", true)).toBe(value("sinh(1)", false));
  });

  it("reads implicit products as the written ones", () => {
    expect(parse_expression("2x")).toEqual(parse_expression("2*x"));
    expect(parse_expression("x^2 - 2x - 3")).toEqual(parse_expression("((x^2) - (2*x)) - 3"));
  });

  it("knows where x occurs", () => {
    expect(contains_x(parse_expression("sin(pi) + e"))).toBe(false);
    expect(contains_x(parse_expression("log(2; x!)"))).toBe(true);
  });
});

describe("expression errors", () => {
  it.each([
    ["1,2,3", "Biểu thức chưa hợp lệ", 3],
    ["xy", 'Không hiểu "xy"', 0],
    ["y = x", 'Ký tự không hợp lệ "="', 2],
    ["t + 1", 'Không hiểu "t"', 0],
    ["(", "Biểu thức bị cụt", 1],
    [")", 'Không mong đợi ")"', 0],
    ["2)", 'Thừa dấu ")"', 1],
    ["2+", "Biểu thức bị cụt", 2],
    ["sin", "Biểu thức bị cụt", 3],
    ["2*)", 'Không mong đợi ")"', 2],
    ["sin()", 'Không mong đợi ")"', 4],
    ["   ", "Biểu thức trống", 0],
    ["(2", 'Thiếu ")"', 2],
    ["|x", 'Thiếu "|"', 2],
    ["sin(1;2)", "Hàm sin nhận tối đa 1 tham số", 0],
    ["log(1;2;3)", "Hàm log nhận tối đa 2 tham số", 0],
    ["1\n2", 'Ký tự không hợp lệ "\n"', 1],
    ["−∞", 'Ký tự không hợp lệ "∞"', 1],
  ])("%j fails with %s at %d", (text, message, pos) => {
    let caught: unknown;
    try {
      parse_expression(text);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(ExprError);
    expect(caught).toMatchObject({ name: "ExprError", message, pos });
  });

  it("leaves expressions with x to the graphs", () => {
    expect(() => evaluate_constant("x+1")).toThrow("Biểu thức có biến x, hãy dùng Vẽ đồ thị");
  });
});

describe("number formatting", () => {
  it.each([
    [0.1 + 0.2, "0,3"],
    [1e12, "1e+12"],
    [-0, "0"],
    [1 / 3, "0,3333333333"],
    [1.5e-7, "1,5e−7"],
    [-1.5e-7, "−1,5e-7"],
    [-2.5e13, "−2,5e+13"],
    [1e15, "1e+15"],
    [NaN, "Không xác định"],
    [Infinity, "+∞"],
    [-Infinity, "−∞"],
    [5e-13, "0"],
    [-4, "−4"],
    [Math.sin(-30) , "0,9880316241"],
  ])("%d shows as %s", (v, text) => {
    expect(format_number(v)).toBe(text);
  });

  it("rounds to three decimals for graphs and tables", () => {
    expect(format_rounded(-0.15384615)).toBe("−0,154");
    expect(format_rounded(3e-5)).toBe("0");
    expect(format_rounded(2.2360679)).toBe("2,236");
  });

  it.each([1 / 3, -2.5e13, 1.5e-7, -1.5e-7, -123.456])("reads its own output %d back", (v) => {
    const shown = format_number(v);
    expect(format_number(evaluate_constant(shown))).toBe(shown);
  });
});
