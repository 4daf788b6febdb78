// The built-in models as the settings screen lists them: the chat bar's three
// models with a coloured dot and the service each is reached through.
import { BUILTIN_MODELS } from '../utils/models';

export interface SettingsModelEntry {
  id: string;
  name: string;
  dot: string;
  description: string;
  note: string;
}

const EXTRAS: Record<string, Omit<SettingsModelEntry, 'id' | 'name'>> = {
  'silicon-qwen3': {
    dot: '🟣',
    description: '高性价比推理 · 可直接使用 ✅',
    note: '经硅基流动 API 接入 · api.siliconflow.cn',
  },
  'qwen3-max': {
    dot: '🟠',
    description: '旗舰级对话 · 可直接使用 ✅',
    note: '经阿里云百炼兼容模式接入 · dashscope.aliyuncs.com',
  },
  'deepseek-v3': {
    dot: '🔵',
    description: '深度推理 · 可直接使用 ✅',
    note: '经 DeepSeek 开放平台接入 · api.deepseek.com',
  },
};

export const SETTINGS_MODELS: SettingsModelEntry[] = BUILTIN_MODELS.map((model) => ({
  id: model.id,
  name: model.name,
  ...EXTRAS[model.id],
}));
