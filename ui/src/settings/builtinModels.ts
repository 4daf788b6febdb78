// The built-in models as the settings screen lists them: the chat bar's three
// models with a coloured dot and the service each is reached through.
import { BUILTIN_MODELS, type BuiltinModel } from '../utils/models';

export interface SettingsModelEntry extends BuiltinModel {
  dot: string;
  note: string;
  /** Where the owner gets a key. */
  keyPage: string;
}

const EXTRAS: Record<string, { dot: string; note: string; keyPage: string }> = {
  'silicon-qwen3': { dot: '🟣', note: '经硅基流动 API 接入', keyPage: 'https://cloud.siliconflow.cn/account/ak' },
  'qwen3-max': { dot: '🟠', note: '经阿里云百炼兼容模式接入', keyPage: 'https://bailian.console.aliyun.com/' },
  'deepseek-v3': { dot: '🔵', note: '经 DeepSeek 开放平台接入', keyPage: 'https://platform.deepseek.com/api_keys' },
};

export const SETTINGS_MODELS: SettingsModelEntry[] = BUILTIN_MODELS.map((model) => ({ ...model, ...EXTRAS[model.id] }));
