// Module hooks of the browser tests' processes (registered by testLimit.mjs):
// "node:test" resolves to limitedTest.mjs, for every importer but that one.
const limited = new URL("./limitedTest.mjs", import.meta.url).href;

export async function resolve(specifier, context, nextResolve) {
  if (specifier === "node:test" && context.parentURL !== limited) return { url: limited, shortCircuit: true };
  return nextResolve(specifier, context);
}
