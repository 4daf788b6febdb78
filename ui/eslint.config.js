// Lint rules of the page. The structural rules: a feature (a folder under
// src/ that is not shared) never imports another feature; shared folders never
// import features; only src/app puts features together; only src/lib reaches
// the transport (lib/ipc), everything else calls lib/commands. src/test holds
// what the tests of all features share.
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';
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
  {
    target: [
      './src/*.{ts,tsx}',
      ...folders.filter((name) => name !== 'lib' && name !== 'test').map((name) => `./src/${name}`),
    ],
    from: './src/lib/ipc.ts',
    message: 'Only src/lib talks to the transport: call the typed function of src/lib/commands.ts instead.',
  },
];

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { import: importPlugin, 'react-hooks': reactHooks },
    // Imports name no extension; without these the rules below would resolve nothing and check nothing.
    settings: { 'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } } },
    rules: {
      'import/no-restricted-paths': ['error', { zones }],
      // The two rules that find real faults in hooks; the compiler's style rules are not enabled.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-explicit-any': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
