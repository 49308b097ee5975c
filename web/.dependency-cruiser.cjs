// The front end's layers, lowest first. A folder may import its own files and
// the folders of the layers below it, never a folder of its own layer or one
// above. src/README.md draws the picture.
const fs = require("node:fs");
const path = require("node:path");

const LAYERS = [
  ["base", "text", "update", "theme", "config.ts"],
  ["errors", "i18n"],
  ["document", "pdf"],
  ["ink", "math"],
  ["paper"],
  ["render"],
  ["ports"],
  ["preview"],
  ["board"],
  ["stores"],
  ["services"],
  ["library"],
  ["commands", "widgets"],
  ["chrome", "screens", "toasts"],
  ["shell"],
  ["main.tsx", "contract"],
];

// Logic that must run in plain tests stays free of React; the hooks that bind
// it to views live apart.
const REACT_FREE = ["base", "text", "update", "pdf", "errors", "i18n", "document", "ink", "math", "paper", "render", "ports", "preview", "board", "services", "library"];
const REACT_BINDINGS = ["src/services/ServicesContext.tsx", "src/library/hooks.ts"];

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const pathOf = (entry) => (/\.tsx?$/.test(entry) ? `^src/${escape(entry)}$` : `^src/${escape(entry)}/`);
const anyOf = (entries) => entries.map(pathOf).join("|");

// A new folder has to be given a layer before anything in it is checked.
const placed = new Set(LAYERS.flat());
const unplaced = fs
  .readdirSync(path.join(__dirname, "src"))
  .filter((name) => name !== "README.md" && !placed.has(name));
if (unplaced.length > 0) {
  throw new Error(`src/${unplaced.join(", src/")} has no layer in .dependency-cruiser.cjs`);
}

// Each folder's README.md says in one line what it may import; it must say
// what this table says.
const stale = LAYERS.flatMap((layer, rank) =>
  layer
    .filter((entry) => !/\.tsx?$/.test(entry))
    .filter((entry) => {
      const below = LAYERS.slice(0, rank).flat();
      const rule = `May import: ${below.length > 0 ? below.join(", ") : "no other folder"}.`;
      const readme = path.join(__dirname, "src", entry, "README.md");
      return !fs.existsSync(readme) || !fs.readFileSync(readme, "utf8").split("\n")[0].endsWith(rule);
    }),
);
if (stale.length > 0) {
  throw new Error(`src/${stale.join("/README.md, src/")}/README.md does not end its first line with the folder's "May import: …" rule`);
}

// Tests of any layer may drive the board through its harness, check drawing
// through the recording context and fill a page with seeded strokes.
const TEST_FILE = "\\.test\\.tsx?$";
const TEST_HELPERS = ["^src/board/harness\\.ts$", "^src/render/recording\\.ts$", "^src/ink/seededStrokes\\.ts$"];

const upward = LAYERS.flatMap((layer, rank) =>
  layer.map((entry) => {
    const higher = LAYERS.slice(rank).flat().filter((other) => other !== entry);
    return {
      name: `layer:${entry}`,
      comment: `src/${entry} may import only the layers below it: ${LAYERS.slice(0, rank).flat().join(", ") || "nothing"}`,
      severity: "error",
      from: { path: pathOf(entry) },
      to: { path: anyOf(higher), pathNot: TEST_HELPERS },
    };
  }),
);

// The exemption covers test files only; shipped code does not import the helpers.
const helpersOnlyInTests = {
  name: "test-helpers-only-in-tests",
  comment: "the harness, the recording context and the seeded strokes serve tests, not the shipped code",
  severity: "error",
  from: { pathNot: [TEST_FILE, ...TEST_HELPERS] },
  to: { path: TEST_HELPERS },
};

module.exports = {
  forbidden: [
    ...upward,
    helpersOnlyInTests,
    {
      name: "no-circular",
      comment: "modules that import each other cannot be layered",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "react-free-logic",
      comment: "logic folders stay free of React; hooks live in the few binding files",
      severity: "error",
      from: { path: anyOf(REACT_FREE), pathNot: REACT_BINDINGS.map((p) => `^${escape(p)}$`) },
      to: { path: "node_modules/(react|react-dom|zustand|lucide-react)/" },
    },
    {
      name: "no-unresolvable",
      comment: "an import that does not resolve hides a dependency from these rules",
      severity: "error",
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    exclude: { path: "\\.css$" },
  },
};
