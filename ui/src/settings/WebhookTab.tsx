import { useState } from 'react';
import { LoaderCircle, Send } from 'lucide-react';
import { useAppStore } from '../store';
import type { WebhookTestResult } from '../store/types';
import { CardHeader } from './CardHeader';
import { Switch } from './Switch';
import { TextField } from './TextField';

export type WebhookPlatform = 'wechat' | 'feishu';

interface PlatformTexts {
  emoji: string;
  title: string;
  subtitle: string;
  field: string;
  placeholder: string;
  help: string;
}

const TEXTS: Record<WebhookPlatform, PlatformTexts> = {
  wechat: {
    emoji: '💬',
    title: '微信 / 企业微信集成',
    subtitle: '接收Koripan 膳策通知到微信群或企业微信',
    field: '企业微信 Webhook 地址',
    placeholder: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
    help: '在企业微信群 → 群机器人 → 添加 → 复制Webhook地址',
  },
  feishu: {
    emoji: '🚀',
    title: '飞书集成',
    subtitle: '通过飞书机器人推送Koripan 膳策通知',
    field: '飞书 Webhook 地址',
    placeholder: 'https://open.feishu.cn/open-apis/bot/v2/hook/xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
    help: '在飞书群 → 设置 → 群机器人 → 添加机器人 → 自定义机器人 → 复制Webhook地址',
  },
};

function formatTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString('zh-CN', { hour12: false });
}

/** One integration: switch, webhook address and the connection test. */
export function WebhookTab({ platform }: { platform: WebhookPlatform }) {
  const config = useAppStore((state) => (platform === 'wechat' ? state.wechatConfig : state.feishuConfig));
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<WebhookTestResult | null>(null);
  const texts = TEXTS[platform];

  const update = (changes: { enabled?: boolean; webhookUrl?: string }) => {
    const store = useAppStore.getState();
    if (platform === 'wechat') store.updateWechatConfig(changes);
    else store.updateFeishuConfig(changes);
  };

  const runTest = async () => {
    const store = useAppStore.getState();
    setTesting(true);
    setResult(null);
    let outcome: WebhookTestResult = { ok: false, message: '' };
    try {
      outcome = platform === 'wechat' ? await store.testWechatConnection() : await store.testFeishuConnection();
    } catch {
      // A failed call reads as a failed test.
    }
    setTesting(false);
    setResult(outcome);
  };

  return (
    <section className="st-card">
      <CardHeader emoji={texts.emoji} title={texts.title} subtitle={texts.subtitle}>
        <Switch label={texts.title} checked={config.enabled} onChange={(enabled) => update({ enabled })} />
      </CardHeader>

      <div className="webhook">
        <TextField
          label={texts.field}
          type="url"
          spellCheck={false}
          autoComplete="off"
          placeholder={texts.placeholder}
          value={config.webhookUrl}
          onChange={(webhookUrl) => update({ webhookUrl })}
        />
        <p className="st-field__help">{texts.help}</p>

        {config.enabled && (
          <div className="webhook__test">
            <button
              type="button"
              className="st-button st-button--primary"
              disabled={testing || config.webhookUrl === ''}
              onClick={runTest}
            >
              {testing ? (
                <LoaderCircle size={15} className="st-spin" aria-hidden="true" />
              ) : (
                <Send size={15} aria-hidden="true" />
              )}
              {testing ? '测试中...' : '发送测试消息'}
            </button>
            {result?.ok === true && (
              <span className="webhook__result webhook__result--ok" role="status">
                ✓ 连接成功
              </span>
            )}
            {result?.ok === false && (
              <span className="webhook__result webhook__result--fail" role="status">
                ✕ 连接失败
              </span>
            )}
          </div>
        )}
        {config.enabled && result?.message && (
          <p className={`webhook__detail${result.ok ? '' : ' webhook__detail--fail'}`} data-testid="webhook-detail">
            {result.message}
          </p>
        )}
        {config.lastConnected && (
          <p className="webhook__last" data-testid="last-connected">
            上次连接成功：{formatTime(config.lastConnected)}
          </p>
        )}
      </div>
    </section>
  );
}
