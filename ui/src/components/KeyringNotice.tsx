import { useAppStore } from '../store';

/**
 * Where keys are entered: says that without a system keyring a key lives only
 * until the program closes, and how to keep it. Shown once the back end has
 * said so (at start, or when a key went to memory).
 */
export function KeyringNotice({ className }: { className: string }) {
  const inMemoryOnly = useAppStore((s) => s.secretsInMemoryOnly);
  if (!inMemoryOnly) return null;
  return (
    <p className={className} role="note" data-testid="keyring-notice">
      ⚠️ 未检测到系统密钥环，API Key 仅在本次运行中保留，重启后需重新填写。
      要长期保存：在桌面会话中启动膳策并解锁“登录”密钥环（Debian：sudo apt install gnome-keyring），
      或在启动前设置环境变量 DEEPSEEK_API_KEY、DASHSCOPE_API_KEY 或 SILICONFLOW_API_KEY。
    </p>
  );
}
