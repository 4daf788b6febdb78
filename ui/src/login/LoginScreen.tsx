import { useId, useState, type FormEvent } from 'react';
import { CircleAlert, Eye, EyeOff, LoaderCircle, Lock, Mail, MessageCircle, Send, UserRound } from 'lucide-react';
import { Logo } from '../components/Logo';
import { useAppStore } from '../store';
import { LOCAL_ACCOUNT_EMAIL, loginFormError } from './validation';
import './LoginScreen.css';
import { errorText } from '../lib/errors';

/** Shown while nobody is signed in: e-mail and password, or the machine's own local account. */
export function LoginScreen() {
  const login = useAppStore((state) => state.login);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const emailId = useId();
  const passwordId = useId();

  const signIn = async (address: string, secret: string) => {
    setError('');
    setBusy(true);
    try {
      // On success the store flips to signed in and the start gate shows the frame.
      await login(address, secret);
    } catch (failure) {
      setBusy(false);
      setError(errorText(failure));
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const problem = loginFormError({ email, password, agreed });
    if (problem) {
      setError(problem);
      return;
    }
    void signIn(email, password);
  };

  // The account created on first start has an empty password, which the form
  // above refuses; this keeps a signed-out owner from being locked out.
  const useLocalAccount = () => {
    if (busy) return;
    if (!agreed) {
      setError('请先阅读并同意用户协议');
      return;
    }
    void signIn(LOCAL_ACCOUNT_EMAIL, '');
  };

  return (
    <div className="login">
      <div className="login__card">
        <section className="login__brand">
          <Logo size={56} />
          <h1 className="login__product">Koripan 膳策</h1>
          <p className="login__tagline">餐饮AI专家系统 · 内测版</p>
          <p className="login__status">
            <span className="online-dot" aria-hidden="true" />
            v4.0 · 261个专业Skill就绪
          </p>
        </section>

        <form className="login__form" onSubmit={submit} noValidate>
          <h2 className="login__heading">欢迎回来</h2>
          <p className="login__subheading">登录以解锁261个餐饮专业Skill</p>

          <div className="login__field">
            <label className="login__label" htmlFor={emailId}>
              邮箱地址
            </label>
            <span className="login__control">
              <Mail size={17} className="login__control-icon" aria-hidden="true" />
              <input
                className="text-box"
                id={emailId}
                type="email"
                name="email"
                autoComplete="username"
                placeholder="owner@restaurant.com"
                value={email}
                onChange={(event) => setEmail(event.target.value)}
              />
            </span>
          </div>

          <div className="login__field">
            <label className="login__label" htmlFor={passwordId}>
              密码
            </label>
            <span className="login__control">
              <Lock size={17} className="login__control-icon" aria-hidden="true" />
              <input
                className="text-box"
                id={passwordId}
                type={showPassword ? 'text' : 'password'}
                name="password"
                autoComplete="current-password"
                placeholder="••••••••"
                value={password}
                onChange={(event) => setPassword(event.target.value)}
              />
              <button
                type="button"
                className="icon-button login__eye"
                onClick={() => setShowPassword((shown) => !shown)}
                aria-label={showPassword ? '隐藏密码' : '显示密码'}
                title={showPassword ? '隐藏密码' : '显示密码'}
              >
                {showPassword ? <EyeOff size={17} /> : <Eye size={17} />}
              </button>
            </span>
          </div>

          <div className="login__row">
            <label className="login__agreement">
              <input type="checkbox" checked={agreed} onChange={(event) => setAgreed(event.target.checked)} />
              <span>
                我已阅读并同意
                <button type="button" className="login__link">
                  用户协议
                </button>
              </span>
            </label>
            <button type="button" className="login__link login__link--muted">
              忘记密码？
            </button>
          </div>

          {error && (
            <p className="login__error" role="alert">
              <CircleAlert size={16} aria-hidden="true" />
              <span>{error}</span>
            </p>
          )}

          <button type="submit" className="login__submit" disabled={busy || !agreed} aria-busy={busy}>
            {busy ? (
              <>
                <LoaderCircle size={18} className="login__spinner" aria-hidden="true" />
                验证中...
              </>
            ) : (
              '登 录'
            )}
          </button>

          <div className="login__divider">
            <span>或</span>
          </div>

          <div className="login__alternatives">
            <button type="button" className="login__alternative">
              <MessageCircle size={17} aria-hidden="true" />
              微信扫码
            </button>
            <button type="button" className="login__alternative">
              <Send size={17} aria-hidden="true" />
              飞书账号
            </button>
          </div>

          <button type="button" className="login__local" onClick={useLocalAccount} disabled={busy}>
            <UserRound size={16} aria-hidden="true" />
            使用本机账户登录
            <span className="login__local-hint">无需密码</span>
          </button>
        </form>
      </div>
    </div>
  );
}
