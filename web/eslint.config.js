// Lint for the front end: ESLint's recommended rules and typescript-eslint's
// recommended rules over the TypeScript sources (types are checked by tsc).
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
  },
);
