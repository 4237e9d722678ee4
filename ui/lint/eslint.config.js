// The page's linter: TypeScript and React hooks rules, no import cycle (type
// imports included), and the page's layers as restricted paths. Run from this
// folder with `npm run lint`; it must pass with no warning.
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'eslint/config';
import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import { importX, createNodeResolver } from 'eslint-plugin-import-x';

const ui = fileURLToPath(new URL('..', import.meta.url));
const src = `${ui}src`;

// The page's layers, lowest first (the same table as src/layers.test.ts): a
// module imports its own folder or a folder of a lower rank.
const rank = {
  assets: 0,
  foundations: 0,
  components: 1,
  hooks: 1,
  styles: 1,
  cleanup: 2,
  selection: 3,
  screens: 4,
  shell: 5,
  'main.tsx': 6,
};

const folders = Object.keys(rank);
const layerZones = folders.map((folder) => ({
  target: `./src/${folder}`,
  from: folders.filter((other) => other !== folder && rank[other] >= rank[folder]).map((other) => `./src/${other}`),
  message: 'a module imports only its own folder and lower layers (ui/src/layers.test.ts)',
})).filter((zone) => zone.from.length > 0);

// A screen reaches another screen only through what the screens share at the
// root of screens/.
const screens = readdirSync(`${src}/screens`, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const screenZones = screens.map((screen) => ({
  target: `./src/screens/${screen}`,
  from: screens.filter((other) => other !== screen).map((other) => `./src/screens/${other}`),
  message: 'a screen never imports another screen’s folder',
}));

export default defineConfig(
  {
    basePath: ui,
    files: ['src/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    languageOptions: {
      parser: tseslint.parser,
      ecmaVersion: 2022,
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    settings: {
      'import-x/extensions': ['.ts', '.tsx'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js'] })],
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-cycle': ['error', { includeTypes: true, ignoreExternal: true }],
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    // A table of cases mixes the hooks it drives.
    files: ['src/**/*.test.{ts,tsx}'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
  {
    // Tests and their support are free of the layers.
    basePath: ui,
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/testing/**'],
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: ui, zones: [...layerZones, ...screenZones] }],
    },
  },
  {
    // An event is named through `events` of foundations/events.ts, never by
    // its text.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/testing/**', 'src/foundations/events.ts'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: 'CallExpression[callee.name=/^(useEvent|listen)$/] > Literal:first-child',
          message: 'name the event through `events` (foundations/events.ts)',
        },
        {
          selector: 'CallExpression[callee.name=/^use[A-Z]/] Property[key.name="event"] > Literal',
          message: 'name the event through `events` (foundations/events.ts)',
        },
      ],
    },
  },
);
