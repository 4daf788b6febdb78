/**
 * Shown in a browser that has no valid access token: the page was opened
 * without the address printed at start (a bookmark, a new tab), or the app was
 * restarted and made a new token. Signing in could not work from here.
 */
export function ServeAddressPage() {
  return (
    <main className="serve-address" role="alert">
      <div className="serve-address__panel">
        <h1 className="serve-address__title">请使用启动时给出的地址打开膳策</h1>
        <p>此页面没有有效的访问令牌，无法连接膳策后端（直接输入地址、使用书签或应用重启后，旧地址都会失效）。</p>
        <p>
          请打开 Koripan 启动时在终端打印的地址（以“🌐”开头的那一行，形如
          <code>http://127.0.0.1:端口/?token=…</code>），或重新运行 <code>scripts/run</code>，使用它打开的地址。
        </p>
      </div>
    </main>
  );
}
