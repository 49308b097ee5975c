// Open modal frames, innermost last. Only the topmost one answers Escape, so
// a confirmation over a dialog closes alone.
const stack: symbol[] = [];

export function pushFrame(): symbol {
  const token = Symbol("modal");
  stack.push(token);
  return token;
}

export function removeFrame(token: symbol): void {
  const at = stack.indexOf(token);
  if (at >= 0) stack.splice(at, 1);
}

export function isTopFrame(token: symbol): boolean {
  return stack[stack.length - 1] === token;
}

/** True while any dialog or question is open; single-key shortcuts stay quiet then. */
export function anyFrameOpen(): boolean {
  return stack.length > 0;
}
