// An animation that never ends must leave painting to the compositor
// (opacity and transform), or an idle window repaints every frame.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const sourceDir = join(process.cwd(), 'src');
const sheets: Record<string, string> = Object.fromEntries(
  readdirSync(sourceDir, { recursive: true, encoding: 'utf8' })
    .filter((file) => file.endsWith('.css'))
    .map((file) => [file, readFileSync(join(sourceDir, file), 'utf8')]),
);

/** Properties animated by each @keyframes block, by name, over every style sheet. */
function keyframeProperties(): Map<string, Set<string>> {
  const byName = new Map<string, Set<string>>();
  for (const css of Object.values(sheets)) {
    for (const match of css.matchAll(/@keyframes\s+([\w-]+)\s*\{((?:[^{}]*\{[^{}]*\})*)\s*\}/g)) {
      const properties = byName.get(match[1]) ?? new Set<string>();
      for (const declaration of match[2].matchAll(/([\w-]+)\s*:/g)) properties.add(declaration[1]);
      byName.set(match[1], properties);
    }
  }
  return byName;
}

/** Names of the keyframes run by an `animation` declaration with `infinite`. */
function endlessAnimations(): string[] {
  const names: string[] = [];
  for (const css of Object.values(sheets)) {
    for (const match of css.matchAll(/animation\s*:([^;}]*)/g)) {
      if (!/\binfinite\b/.test(match[1])) continue;
      const name = match[1]
        .trim()
        .split(/\s+/)
        .find(
          (word) =>
            /^[a-z][\w-]*$/i.test(word) &&
            !/^(infinite|linear|ease|ease-in|ease-out|ease-in-out|both|forwards|backwards|alternate|none)$/.test(word),
        );
      if (name) names.push(name);
    }
  }
  return names;
}

describe('endless animations', () => {
  it('animate only opacity and transform', () => {
    const keyframes = keyframeProperties();
    const endless = endlessAnimations();
    expect(endless.length).toBeGreaterThan(0);
    for (const name of endless) {
      expect(keyframes.has(name), `@keyframes ${name}`).toBe(true);
      expect(
        [...keyframes.get(name)!].filter((p) => p !== 'opacity' && p !== 'transform'),
        name,
      ).toEqual([]);
    }
  });
});
