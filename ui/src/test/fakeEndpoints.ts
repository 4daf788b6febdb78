// The back end's model endpoints for the page's tests: the built-in ones and
// the commands that list, save, delete and test them, answered through the fake
// ipc the way the back end answers (keys go in, only their last four
// characters come back).
import type { Endpoint, EndpointTest } from '../lib/commands';
import { invoke } from './fakeIpc';

type KeyState = Pick<Endpoint, 'keySource' | 'keyHint'>;
type BuiltinId = 'siliconflow' | 'dashscope' | 'deepseek';

/** The built-in endpoints, without a key unless `keys` gives one. */
export function builtinEndpoints(keys: Partial<Record<BuiltinId, KeyState>> = {}): Endpoint[] {
  const noKey: KeyState = { keySource: 'none', keyHint: null };
  return [
    {
      id: 'siliconflow',
      name: '硅基流动',
      baseUrl: 'https://api.siliconflow.cn/v1',
      model: 'Qwen/Qwen3-32B',
      builtin: true,
      supportsTools: true,
      vision: false,
      ...(keys.siliconflow ?? noKey),
    },
    {
      id: 'dashscope',
      name: '阿里百炼',
      baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
      model: 'qwen-max',
      builtin: true,
      supportsTools: true,
      vision: false,
      ...(keys.dashscope ?? noKey),
    },
    {
      id: 'deepseek',
      name: 'DeepSeek',
      baseUrl: 'https://api.deepseek.com',
      model: 'deepseek-flash',
      builtin: true,
      supportsTools: true,
      vision: true,
      ...(keys.deepseek ?? noKey),
    },
  ];
}

type Outcome = Omit<EndpointTest, 'url'>;

/**
 * Answers the endpoint commands from `endpoints` (changed in place); any other
 * command gets what `otherwise` returns. A connection test succeeds unless
 * `setTest` gives another outcome.
 */
export function fakeEndpointBackEnd(
  endpoints: Endpoint[],
  otherwise: (command: string, args: Record<string, any>) => unknown = () => null,
) {
  let outcome: Outcome | null = null;
  invoke.mockImplementation(async (command: string, args: Record<string, any>) => {
    if (command === 'list_endpoints') return endpoints.map((endpoint) => ({ ...endpoint }));
    if (command === 'save_endpoint') {
      const { apiKey, ...fields } = args.request;
      let endpoint = endpoints.find((e) => e.id === fields.id);
      if (!endpoint) {
        endpoint = {
          id: `custom-${endpoints.length}`,
          name: '',
          baseUrl: '',
          model: '',
          builtin: false,
          supportsTools: false,
          vision: false,
          keySource: 'none',
          keyHint: null,
        };
        endpoints.push(endpoint);
      }
      Object.assign(endpoint, fields);
      // No key leaves the stored one; an empty key removes it.
      if (apiKey !== undefined)
        Object.assign(
          endpoint,
          apiKey ? { keySource: 'keyring', keyHint: apiKey.slice(-4) } : { keySource: 'none', keyHint: null },
        );
      return { ...endpoint };
    }
    if (command === 'delete_endpoint') {
      endpoints.splice(
        endpoints.findIndex((e) => e.id === args.id),
        1,
      );
      return null;
    }
    if (command === 'test_endpoint') {
      const endpoint = endpoints.find((e) => e.id === args.id)!;
      return {
        ok: true,
        status: 200,
        latencyMs: 12,
        message: `连接成功：${endpoint.model} 已应答，用时 12 毫秒`,
        ...outcome,
        url: `${endpoint.baseUrl}/chat/completions`,
      } satisfies EndpointTest;
    }
    return otherwise(command, args);
  });
  return { endpoints, setTest: (next: Outcome) => (outcome = next) };
}
