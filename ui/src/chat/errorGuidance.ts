// Provider failures in words an owner can act on. The technical text (the
// back end's error, with the provider's own message after " — ") is kept and
// shown small under the guidance.
import { AUTO_MODEL_ID, BUILTIN_MODELS } from '../utils/models';

export interface Guidance {
  title: string;
  advice: string;
  /** A page that helps (top-up, key console), when one does. */
  link?: { href: string; label: string };
  /** Whether the fix is in Settings → 模型. */
  settings?: boolean;
}

const has = (text: string, pattern: RegExp) => pattern.test(text);

const TOP_UP: Record<string, NonNullable<Guidance['link']>> = {
  deepseek: { href: 'https://platform.deepseek.com/top_up', label: 'DeepSeek 充值页' },
  dashscope: { href: 'https://bailian.console.aliyun.com/', label: '阿里云百炼控制台' },
  siliconflow: { href: 'https://cloud.siliconflow.cn/', label: '硅基流动控制台' },
};

/**
 * The top-up page of the service that answered: known from the model the
 * question went to, else from the provider's own words. An owner's own model
 * has none of ours: its provider is theirs.
 */
function balanceLink(text: string, model: string | null | undefined): Guidance['link'] {
  const builtin = BUILTIN_MODELS.find((entry) => entry.id === model);
  if (builtin) return TOP_UP[builtin.endpointId];
  if (model && model !== AUTO_MODEL_ID) return undefined;
  if (has(text, /Arrearage|good standing/)) return TOP_UP.dashscope;
  if (has(text, /30001|account balance is insufficient/)) return TOP_UP.siliconflow;
  if (has(text, /Insufficient Balance/)) return TOP_UP.deepseek;
  return undefined;
}

/**
 * Guidance for a failed question, or null when the text already says it (a
 * Chinese message of our own). `model` is the model id the question went to.
 */
export function guidanceFor(text: string, model?: string | null): Guidance | null {
  if (has(text, /\b402\b|Insufficient Balance|Arrearage|good standing|balance is insufficient|\b30001\b/i)) {
    const link = balanceLink(text, model);
    return {
      title: '账户余额不足，模型服务暂停了回答',
      advice: link ? '请到服务商控制台充值后重试。' : '请到这个模型服务商的控制台充值后重试。',
      ...(link ? { link } : {}),
    };
  }
  if (has(text, /data_inspection_failed|DataInspectionFailed|inappropriate content/i)) {
    return { title: '内容没有通过服务商的安全审核', advice: '请换一种说法、去掉可能被误判的词语后重试。' };
  }
  if (has(text, /\b20015\b|context length|maximum context|max_seq_len|prompt_tokens|too many tokens|too long/i)) {
    return { title: '对话太长，超出了模型能处理的长度', advice: '请点「清空对话」或开启新对话后再问。' };
  }
  if (has(text, /\b401\b|Invalid token|Incorrect API key|Authentication Fails|invalid_api_key|Unauthorized/i)) {
    return {
      title: 'API Key 无效，或不属于这个服务',
      advice: '请到设置 → 模型重新粘贴正确的密钥（阿里百炼国内站与国际站的密钥不能混用）。',
      settings: true,
    };
  }
  if (has(text, /\b(400|404)\b/) && has(text, /model/i)) {
    return {
      title: '这个模型已下线或名称不对',
      advice: '请到设置 → 模型 → 高级，检查模型名称后重试。',
      settings: true,
    };
  }
  if (has(text, /\b(429|503)\b|rate limit|Too Many Requests|overloaded|Service Unavailable/i)) {
    return { title: '服务繁忙或请求太频繁', advice: '请稍等一分钟再试，或在模型选择中换一个服务。' };
  }
  if (has(text, /timed out|timeout/i)) {
    return { title: '等待回答超时', advice: '网络较慢或服务繁忙，请稍后重试。' };
  }
  if (
    has(
      text,
      /resolve host|Could not connect|Couldn't connect|Failed to connect|Connection refused|Could not resolve|SSL|certificate/i,
    )
  ) {
    return {
      title: '连不上模型服务',
      advice: '请检查网络；如果用了代理或自定义地址，请到设置 → 模型 → 高级检查 API 地址。',
      settings: true,
    };
  }
  if (has(text, /error decoding response body|parse error|^parse:|not valid JSON|unexpected/i)) {
    return {
      title: '服务返回的不是模型的回答（可能是网页或代理登录页）',
      advice: '请检查 API 地址（通常以 /v1 结尾）和网络代理设置。',
      settings: true,
    };
  }
  // Our own Chinese texts already say what to do; anything else is technical.
  if (has(text, /[\u4e00-\u9fff]/)) return null;
  return {
    title: '请求没有成功',
    advice: '请稍后重试；如果反复出现，请到设置 → 模型点「测试连接」查看原因。',
    settings: true,
  };
}
