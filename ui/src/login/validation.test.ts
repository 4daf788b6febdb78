import { describe, expect, it } from 'vitest';
import { isEmailAddress, loginFormError } from './validation';

describe('e-mail rule', () => {
  it.each([
    ['owner@restaurant.com', true],
    ['a@b.c', true],
    ['老板@餐厅.中国', true],
    ['first.last@mail.shop.cn', true],
    ['owner@restaurant', false],
    ['@restaurant.com', false],
    ['owner@.com', false],
    ['owner@restaurant.', false],
    ['own er@restaurant.com', false],
    ['a@b@c.com', false],
  ])('%s → %s', (email, expected) => {
    expect(isEmailAddress(email)).toBe(expected);
  });
});

describe('login form checks', () => {
  it('reports the first problem in the fixed order', () => {
    // Everything wrong at once: the empty field comes first.
    expect(loginFormError({ email: '', password: '', agreed: false })).toBe('请输入邮箱和密码');
    expect(loginFormError({ email: 'not-an-address', password: '', agreed: false })).toBe('请输入邮箱和密码');
    // Then the agreement, even with a malformed address.
    expect(loginFormError({ email: 'not-an-address', password: 'x', agreed: false })).toBe('请先阅读并同意用户协议');
    // Then the address form.
    expect(loginFormError({ email: 'owner@restaurant', password: 'x', agreed: true })).toBe('请输入有效的邮箱地址');
    expect(loginFormError({ email: 'owner@restaurant.com', password: 'x', agreed: true })).toBeNull();
  });
});
