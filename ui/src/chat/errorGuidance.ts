// What an owner can do about a failed question, from the error text.
const RULES: { test: RegExp; advice: string }[] = [
  {
    test: /60 秒没有任何回应|timed out|Timeout/i,
    advice: '模型服务长时间没有回应，可能正忙。请稍后点“重试”，或换一个模型。',
  },
  {
    test: /\b401\b|Unauthorized|invalid.*key|Invalid token/i,
    advice: '模型密钥无效或已过期，请在“设置 → 模型”中检查密钥后重试。',
  },
  { test: /\b402\b|Insufficient Balance|Arrearage|balance/i, advice: '模型服务账户余额不足，请到服务商处充值后重试。' },
  { test: /\b429\b|Too Many Requests|rate limit/i, advice: '请求过于频繁或服务繁忙，请稍等片刻再点“重试”。' },
  { test: /\b50[0234]\b|Service Unavailable|Bad Gateway/i, advice: '模型服务暂时不可用，请稍后点“重试”。' },
  { test: /回答被截断/, advice: '回答超出了长度上限。请把问题问得更具体些后重试。' },
  { test: /断开|Connection|resolve|connect/i, advice: '连不上模型服务，请检查网络连接后点“重试”。' },
];

export function errorGuidance(error: string): string {
  for (const rule of RULES) if (rule.test.test(error)) return rule.advice;
  return '回答没有生成成功。请检查网络连接和模型设置，然后点“重试”。';
}
