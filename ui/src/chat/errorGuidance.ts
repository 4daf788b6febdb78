// Provider failures in words an owner can act on, chosen by the kind of
// failure the back end names. The technical text (the back end's error, with
// the provider's own message after " — ") is kept and shown small under the
// guidance.
import type { ErrorCode } from '../lib/errors';

export interface Guidance {
  title: string;
  advice: string;
  /** A page that helps (top-up, key console), when one does. */
  link?: { href: string; label: string };
  /** Whether the fix is in Settings → 模型. */
  settings?: boolean;
  /** The settings button's words when they are not "去设置". */
  settingsLabel?: string;
  /** Whether the settings open on the provider's model list. */
  pickModel?: boolean;
}

const BY_CODE: Partial<Record<ErrorCode, Guidance>> = {
  provider_quota: { title: '账户余额不足，模型服务暂停了回答', advice: '请到服务商控制台充值后重试。' },
  provider_refused_content: {
    title: '内容没有通过服务商的安全审核',
    advice: '请换一种说法、去掉可能被误判的词语后重试。',
  },
  provider_too_long: { title: '对话太长，超出了模型能处理的长度', advice: '请点「清空对话」或开启新对话后再问。' },
  provider_auth: {
    title: 'API Key 无效，或不属于这个服务',
    advice: '请到设置 → 模型重新粘贴正确的密钥（阿里百炼国内站与国际站的密钥不能混用）。',
    settings: true,
  },
  provider_model_gone: {
    title: '这个模型已下线或名称不对',
    advice: '请到设置 → 模型 → 高级，从服务商的模型列表中选一个，或检查模型名称后重试。',
    settings: true,
    settingsLabel: '去选择模型',
    pickModel: true,
  },
  provider_busy: { title: '服务繁忙或请求太频繁', advice: '请稍等一分钟再试，或在模型选择中换一个服务。' },
  provider_timeout: { title: '等待回答超时', advice: '网络较慢或服务繁忙，请稍后重试。' },
  provider_unreachable: {
    title: '连不上模型服务',
    advice: '请检查网络；如果用了代理或自定义地址，请到设置 → 模型 → 高级检查 API 地址。',
    settings: true,
  },
  provider_bad_answer: {
    title: '服务返回的不是模型的回答（可能是网页或代理登录页）',
    advice: '请检查 API 地址（通常以 /v1 结尾）和网络代理设置。',
    settings: true,
  },
};

const ANYTHING_ELSE: Guidance = {
  title: '请求没有成功',
  advice: '请稍后重试；如果反复出现，请到设置 → 模型点「测试连接」查看原因。',
  settings: true,
};

/** Where each built-in service's balance is topped up. */
const TOP_UP: Record<string, Guidance['link']> = {
  deepseek: { href: 'https://platform.deepseek.com/top_up', label: 'DeepSeek 充值页' },
  dashscope: { href: 'https://bailian.console.aliyun.com/', label: '阿里云百炼控制台' },
  siliconflow: { href: 'https://cloud.siliconflow.cn/', label: '硅基流动控制台' },
};

// The program's own messages are Chinese from their first word and already say what to do.
const OWN_WORDS = /^[\u4e00-\u9fff]/;

/**
 * Guidance for a failed question of kind `code`, asked of the endpoint
 * `endpointId`; null when the text is one of the program's own messages.
 */
export function guidanceFor(code: ErrorCode | undefined, text: string, endpointId?: string): Guidance | null {
  if (OWN_WORDS.test(text)) return null;
  const known = code === undefined ? undefined : BY_CODE[code];
  if (!known) return ANYTHING_ELSE;
  if (code !== 'provider_quota') return known;
  // An owner's own model has none of our top-up pages: its provider is theirs.
  const link = endpointId ? TOP_UP[endpointId] : undefined;
  return link ? { ...known, link } : { ...known, advice: '请到这个模型服务商的控制台充值后重试。' };
}
