// Lint for the front end: ESLint's recommended rules and typescript-eslint's
// recommended rules over the TypeScript sources (types are checked by tsc).
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    rules: {
      // The engine hands its tools getters over its own fields; `engine`
      // names that one alias.
      "@typescript-eslint/no-this-alias": ["error", { allowedNames: ["engine"] }],
      // A leading underscore marks a parameter a callback's shape requires.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
);
