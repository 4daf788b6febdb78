import { useEffect, useState } from 'react';
import { LoaderCircle, Plus, Send, Trash2 } from 'lucide-react';
import * as commands from '../lib/commands';
import type { Group, GroupPlatform, GroupTestReply } from '../lib/commands';
import { useAppStore } from '../store';
import { CardHeader } from './CardHeader';
import { TextField } from './TextField';

interface PlatformTexts {
  label: string;
  placeholder: string;
  help: string;
  /** The robot may sign its messages with a secret. */
  signs: boolean;
}

const PLATFORMS: Record<GroupPlatform, PlatformTexts> = {
  wecom: {
    label: '企业微信',
    placeholder: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
    help: '在企业微信群 → 群机器人 → 添加 → 复制Webhook地址',
    signs: false,
  },
  feishu: {
    label: '飞书',
    placeholder: 'https://open.feishu.cn/open-apis/bot/v2/hook/xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx',
    help: '在飞书群 → 设置 → 群机器人 → 添加机器人 → 自定义机器人 → 复制Webhook地址；设了“签名校验”就把密钥一起填上',
    signs: true,
  },
  dingtalk: {
    label: '钉钉',
    placeholder: 'https://oapi.dingtalk.com/robot/send?access_token=xxxxxxxxxxxxxxxx',
    help: '在钉钉群 → 群设置 → 机器人 → 添加机器人 → 自定义 → 复制Webhook地址；选了“加签”就把 SEC 开头的密钥一起填上',
    signs: true,
  },
};

const errorText = (error: unknown) => (typeof error === 'string' ? error : String(error));

/** One group: its robot, the connection test and deletion. */
function GroupRow({ group }: { group: Group }) {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<GroupTestReply | null>(null);

  const runTest = async () => {
    setTesting(true);
    setResult(null);
    try {
      setResult(await commands.testGroup(group.id));
    } catch (error) {
      setResult({ ok: false, message: errorText(error) });
    }
    setTesting(false);
  };

  const remove = async () => {
    if (!window.confirm(`删除群「${group.name}」？`)) return;
    try {
      await commands.deleteGroup(group.id);
    } catch (error) {
      setResult({ ok: false, message: errorText(error) });
    }
    await useAppStore.getState().refreshGroups();
  };

  return (
    <li className="group-row" data-testid="group-row">
      <div className="group-row__main">
        <span className="st-badge st-badge--grey">{PLATFORMS[group.platform].label}</span>
        <span className="group-row__name">{group.name}</span>
        <span className="group-row__address">{group.address || '地址未保存，请删除后重新添加'}</span>
        {group.hasSecret && <span className="st-badge st-badge--green">已设签名</span>}
        {group.storage === 'memory' && <span className="st-badge st-badge--amber">仅本次运行</span>}
      </div>
      <div className="webhook__test">
        <button
          type="button"
          className="st-button st-button--small"
          disabled={testing || group.storage === 'missing'}
          onClick={runTest}
        >
          {testing ? (
            <LoaderCircle size={14} className="st-spin" aria-hidden="true" />
          ) : (
            <Send size={14} aria-hidden="true" />
          )}
          {testing ? '测试中...' : '发送测试消息'}
        </button>
        <button type="button" className="st-button st-button--small st-button--danger" onClick={remove}>
          <Trash2 size={14} aria-hidden="true" />
          删除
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
      {result?.message && (
        <p className={`webhook__detail${result.ok ? '' : ' webhook__detail--fail'}`} data-testid="webhook-detail">
          {result.message}
        </p>
      )}
    </li>
  );
}

/** The form that adds a group. */
function AddGroupForm() {
  const [platform, setPlatform] = useState<GroupPlatform>('wecom');
  const [name, setName] = useState('');
  const [webhookUrl, setWebhookUrl] = useState('');
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const texts = PLATFORMS[platform];

  const add = async () => {
    setSaving(true);
    setError(null);
    try {
      await commands.saveGroup({ platform, name, webhookUrl, ...(texts.signs && secret ? { secret } : {}) });
      setName('');
      setWebhookUrl('');
      setSecret('');
      await useAppStore.getState().refreshGroups();
    } catch (failure) {
      setError(errorText(failure));
    }
    setSaving(false);
  };

  return (
    <div className="webhook" data-testid="add-group">
      <label className="st-field">
        <span className="st-field__label">平台</span>
        <select
          className="text-box"
          value={platform}
          onChange={(event) => setPlatform(event.target.value as GroupPlatform)}
        >
          {(Object.keys(PLATFORMS) as GroupPlatform[]).map((id) => (
            <option key={id} value={id}>
              {PLATFORMS[id].label}
            </option>
          ))}
        </select>
      </label>
      <TextField label="群名称" placeholder="例如：后厨群" value={name} onChange={setName} />
      <TextField
        label="Webhook 地址"
        type="url"
        spellCheck={false}
        autoComplete="off"
        placeholder={texts.placeholder}
        value={webhookUrl}
        onChange={setWebhookUrl}
      />
      {texts.signs && (
        <TextField label="签名密钥（可选）" type="password" autoComplete="off" value={secret} onChange={setSecret} />
      )}
      <p className="st-field__help">{texts.help}</p>
      <div className="webhook__test">
        <button
          type="button"
          className="st-button st-button--primary"
          disabled={saving || name.trim() === '' || webhookUrl.trim() === ''}
          onClick={add}
        >
          {saving ? (
            <LoaderCircle size={15} className="st-spin" aria-hidden="true" />
          ) : (
            <Plus size={15} aria-hidden="true" />
          )}
          添加群
        </button>
        {error && (
          <span className="webhook__result webhook__result--fail" role="alert">
            {error}
          </span>
        )}
      </div>
    </div>
  );
}

/** 设置 → 群通知: the work groups answers can be sent to. */
export function GroupsTab() {
  const groups = useAppStore((state) => state.groups);
  const groupsError = useAppStore((state) => state.groupsError);
  const inMemory = groups?.some((group) => group.storage === 'memory') ?? false;

  useEffect(() => {
    void useAppStore.getState().refreshGroups();
  }, []);

  return (
    <section className="st-card">
      <CardHeader emoji="👥" title="群通知" subtitle="把回答发送到企业微信、飞书或钉钉的工作群" />
      {groupsError && <p className="st-card__warning">{groupsError}</p>}
      {inMemory && (
        <p className="st-card__warning">
          系统钥匙串不可用：Webhook 地址和密钥只保存到关闭应用为止，重启后需要重新填写。
        </p>
      )}
      {groups !== null && groups.length === 0 && (
        <p className="st-card__note">还没有群。添加一个群机器人，就能把回答发到群里。</p>
      )}
      {groups !== null && groups.length > 0 && (
        <ul className="group-list">
          {groups.map((group) => (
            <GroupRow key={group.id} group={group} />
          ))}
        </ul>
      )}
      <AddGroupForm />
    </section>
  );
}
