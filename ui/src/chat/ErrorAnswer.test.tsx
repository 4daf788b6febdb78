import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { ErrorAnswer } from './ErrorAnswer';

beforeEach(() => {
  resetAppStore();
  resetFakeIpc();
  invoke.mockResolvedValue(null);
});

// The back end's error texts as the chat commands produce them, with the
// providers' own messages replayed from their recorded answers.
const CASES: [string, string, RegExp, string?][] = [
  ['DeepSeek balance', 'API error 402 Payment Required — Insufficient Balance', /余额不足/, 'DeepSeek 充值页'],
  [
    'DashScope arrears',
    'API error 400 Bad Request — Access denied, please make sure your account is in good standing.',
    /余额不足/,
    '阿里云百炼控制台',
  ],
  [
    'SiliconFlow balance',
    'API error 403 Forbidden — Sorry, your account balance is insufficient',
    /余额不足/,
    '硅基流动控制台',
  ],
  ['wrong key', 'API error 401 Unauthorized — Authentication Fails, Your api key: ****9c3a is invalid', /API Key 无效/],
  ['SiliconFlow wrong key', 'err(401 Unauthorized) — Invalid token', /API Key 无效/],
  [
    'retired model',
    'API error 400 Bad Request — The supported API model names are deepseek-v4-pro or deepseek-v4-flash, but you passed deepseek-chat',
    /模型已下线或名称不对/,
  ],
  [
    'model missing',
    'API error 404 Not Found — The model `qwen-maxx` does not exist or you do not have access to it.',
    /模型已下线/,
  ],
  [
    'rate limit',
    'API error 429 Too Many Requests — Requests rate limit exceeded, please try again later.',
    /繁忙或请求太频繁/,
  ],
  ['overloaded', 'API error 503 Service Unavailable', /繁忙或请求太频繁/],
  ['content refused', 'API error 400 Bad Request — Input data may contain inappropriate content.', /安全审核/],
  [
    'context too long',
    'API error 400 Bad Request — length of prompt_tokens (68957) must be less than max_seq_len (65536).',
    /对话太长/,
  ],
  ['unreachable', 'Could not resolve host: api.deepseek.com', /连不上模型服务/],
  ['refused', 'Failed to connect to 127.0.0.1 port 9: Connection refused', /连不上模型服务/],
  ['timeout', 'Operation timed out after 300001 milliseconds with 0 bytes received', /超时/],
  [
    'not JSON',
    'error decoding response body: [json.exception.parse_error.101] parse error at line 1',
    /不是模型的回答/,
  ],
  ['anything else technical', 'SSL_ERROR_SYSCALL in connection', /连不上模型服务|请求没有成功/],
];

describe('error answers', () => {
  it.each(CASES)('turn %s into guidance with the technical line under it', (_label, text, title, link) => {
    render(<ErrorAnswer text={text} />);
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByTestId('error-technical')).toHaveTextContent(text);
    if (link) expect(screen.getByRole('link', { name: link })).toHaveAttribute('target', '_blank');
  });

  it("links the top-up page of the service asked, and none of ours for an owner's own model", () => {
    const text = 'API error 402 Payment Required — Insufficient Balance';
    const { unmount } = render(<ErrorAnswer text={text} model="qwen3-max" />);
    expect(screen.getByRole('link', { name: '阿里云百炼控制台' })).toBeInTheDocument();
    unmount();
    render(<ErrorAnswer text={text} model="custom-8k2j" />);
    expect(screen.getByText(/余额不足/)).toBeInTheDocument();
    expect(screen.getByText(/这个模型服务商的控制台/)).toBeInTheDocument();
    expect(screen.queryByRole('link')).not.toBeInTheDocument();
  });

  it('shows our own Chinese messages as they are', () => {
    render(<ErrorAnswer text="回答被截断，模型还没写出回答就用完了长度上限。" />);
    expect(screen.getByTestId('answer')).toHaveTextContent('⚠️ 回答被截断，模型还没写出回答就用完了长度上限。');
    expect(screen.queryByTestId('error-technical')).not.toBeInTheDocument();
  });

  it('opens Settings at the model that failed when the fix is there', async () => {
    useAppStore.setState({ currentModel: 'qwen3-max' });
    render(<ErrorAnswer text="API error 401 Unauthorized — Incorrect API key provided." />);
    await userEvent.setup().click(screen.getByRole('button', { name: '去设置' }));
    expect(useAppStore.getState()).toMatchObject({ activeTab: 'settings', settingsFocus: 'dashscope' });
  });
});
