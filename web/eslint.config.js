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
  {
    // Views and commands reach the services by their declared types, so a
    // renamed operation fails the type check instead of failing in a teacher's
    // hands.
    files: ["src/{commands,widgets,chrome,screens,toasts,shell}/**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: "TSAsExpression[expression.type='TSAsExpression'][expression.typeAnnotation.type='TSUnknownKeyword']",
          message: "Casting through unknown hides the real type; use the declared one.",
        },
        {
          selector: "TSAsExpression[expression.type='MemberExpression'][expression.property.name='io']",
          message: "The io service is typed; call its operations by name.",
        },
      ],
    },
  },
);
