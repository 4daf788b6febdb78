import { describe, expect, it } from 'vitest';
import { avatarLetter } from './avatarLetter';

describe('avatar letter', () => {
  it.each([
    ['user', 'U'],
    ['', 'U'],
    ['  ', 'U'],
    ['老王', '老'],
    ['éric', 'É'],
  ])('%j → %s', (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });
});
