// Models offered by the chat bar's selector, and how each one's endpoint (its
// address, model and key state, owned by the back end) is named to the owner.
import type { Endpoint, KeySource } from '../lib/commands';

export interface BuiltinModel {
  /** The model id the chat sends. */
  id: string;
  /** The back end's endpoint that serves it. */
  endpointId: string;
  provider: string;
  /** The model the endpoint sends unless its settings say otherwise. */
  defaultModel: string;
  purpose: string;
  color: string;
}

export const BUILTIN_MODELS: BuiltinModel[] = [
  {
    id: 'silicon-qwen3',
    endpointId: 'siliconflow',
    provider: '硅基流动',
    defaultModel: 'Qwen/Qwen3-32B',
    purpose: '高性价比推理',
    color: '#6366F1',
  },
  {
    id: 'qwen3-max',
    endpointId: 'dashscope',
    provider: '阿里百炼',
    defaultModel: 'qwen-max',
    purpose: '旗舰级对话',
    color: '#FF6A00',
  },
  {
    id: 'deepseek-v3',
    endpointId: 'deepseek',
    provider: 'DeepSeek',
    defaultModel: 'deepseek-flash',
    purpose: '快速对话',
    color: '#2563EB',
  },
];

export const AUTO_MODEL_ID = 'auto';
export const CUSTOM_MODEL_COLOR = '#7c3aed';

const KEY_STATUS: Record<KeySource, string> = {
  env: '已配置（环境变量）',
  keyring: '已配置',
  memory: '仅本次运行有效',
  none: '未配置密钥',
};

/** What the owner is told about an endpoint's key; unknown until the list has loaded. */
export function keyStatus(endpoint: Endpoint | undefined): string {
  return endpoint ? KEY_STATUS[endpoint.keySource] : '正在读取配置…';
}

export const hasKey = (endpoint: Endpoint | undefined) => endpoint !== undefined && endpoint.keySource !== 'none';

/** "DeepSeek · deepseek-flash": the provider and the model actually sent. */
export function builtinLabel(model: BuiltinModel, endpoint: Endpoint | undefined): string {
  return `${model.provider} · ${endpoint?.model || model.defaultModel}`;
}

/** The endpoint that answers a model id of the chat (a built-in id or a custom endpoint's id). */
export function endpointForModel(modelId: string, endpoints: Endpoint[]): Endpoint | undefined {
  const builtin = BUILTIN_MODELS.find((model) => model.id === modelId);
  const endpointId = builtin ? builtin.endpointId : modelId;
  return endpoints.find((endpoint) => endpoint.id === endpointId);
}

/** The model id of an endpoint as the chat sends it. */
export function modelIdForEndpoint(endpoint: Endpoint): string {
  return BUILTIN_MODELS.find((model) => model.endpointId === endpoint.id)?.id ?? endpoint.id;
}

/** "Auto": the first endpoint with a key, in the picker's order (built-in first, then the owner's). */
export function autoEndpoint(endpoints: Endpoint[]): Endpoint | undefined {
  const ordered = [
    ...BUILTIN_MODELS.map((model) => endpoints.find((endpoint) => endpoint.id === model.endpointId)),
    ...endpoints.filter((endpoint) => !endpoint.builtin),
  ];
  return ordered.find((endpoint) => hasKey(endpoint));
}

/** The endpoint a question to `modelId` goes to, with "Auto" resolved. */
export function chosenEndpoint(modelId: string, endpoints: Endpoint[]): Endpoint | undefined {
  return modelId === AUTO_MODEL_ID ? autoEndpoint(endpoints) : endpointForModel(modelId, endpoints);
}

/** An endpoint's display name: the built-in label or the owner's own name. */
export function endpointLabel(endpoint: Endpoint): string {
  const builtin = BUILTIN_MODELS.find((model) => model.endpointId === endpoint.id);
  return builtin ? builtinLabel(builtin, endpoint) : endpoint.name;
}

/** An address as shown in lists: without its scheme. */
export const displayAddress = (apiBase: string) => apiBase.replace(/^https?:\/\//, '');

/** A skill id as shown on chips: without its level prefix. */
export const displaySkill = (skill: string) => skill.replace(/^L[0-3]-/, '');
