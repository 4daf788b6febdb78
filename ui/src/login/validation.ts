// Checks of the login form, in the order the owner sees them.

/** The account the back end creates on first start; its password is empty. */
export const LOCAL_ACCOUNT_EMAIL = 'user@koripan.local';

// Something without blanks or "@", an "@", then a domain with at least one dot.
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isEmailAddress(text: string): boolean {
  return EMAIL_FORM.test(text);
}

export interface LoginInput {
  email: string;
  password: string;
  agreed: boolean;
}

/** The first problem with the form, or null when it may be sent. */
export function loginFormError({ email, password, agreed }: LoginInput): string | null {
  if (email === '' || password === '') return '请输入邮箱和密码';
  if (!agreed) return '请先阅读并同意用户协议';
  if (!isEmailAddress(email)) return '请输入有效的邮箱地址';
  return null;
}
