// Lint rules of the page. The one structural rule: a feature (a folder under
// src/ that is not shared) never imports another feature; shared folders never
// import features; only src/app puts features together. src/test holds what
// the tests of all features share.
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import tseslint from 'typescript-eslint';

const SHARED = ['app', 'components', 'utils', 'lib', 'store', 'data', 'test'];
const folders = readdirSync(new URL('./src', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const features = folders.filter((name) => !SHARED.includes(name));

const zones = [
  ...features.map((feature) => ({
    target: `./src/${feature}`,
    from: features.filter((other) => other !== feature).map((other) => `./src/${other}`),
    message: 'Features do not import each other: move the shared piece to src/components or src/utils.',
  })),
  {
    target: SHARED.filter((name) => name !== 'app').map((name) => `./src/${name}`),
    from: features.map((feature) => `./src/${feature}`),
    message: 'Shared code does not import features.',
  },
];

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { import: importPlugin },
    rules: {
      'import/no-restricted-paths': ['error', { zones }],
      '@typescript-eslint/no-explicit-any': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
