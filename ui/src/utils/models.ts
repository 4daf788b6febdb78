// Models offered by the chat bar's selector.

export interface BuiltinModel {
  id: string;
  name: string;
  description: string;
  color: string;
}

export const BUILTIN_MODELS: BuiltinModel[] = [
  { id: 'silicon-qwen3', name: '硅基流动 · Qwen3-32B', description: '高性价比推理 · 已配置', color: '#6366F1' },
  { id: 'qwen3-max', name: '阿里百炼 · Qwen-Max', description: '旗舰级对话 · 已配置', color: '#FF6A00' },
  { id: 'deepseek-v3', name: 'DeepSeek V3', description: '深度推理 · 已配置', color: '#2563EB' },
];

export const AUTO_MODEL_ID = 'auto';
export const CUSTOM_MODEL_COLOR = '#7c3aed';

/** An address as shown in lists: without its scheme. */
export const displayAddress = (apiBase: string) => apiBase.replace(/^https?:\/\//, '');

/** A skill id as shown on chips: without its level prefix. */
export const displaySkill = (skill: string) => skill.replace(/^L[0-3]-/, '');
