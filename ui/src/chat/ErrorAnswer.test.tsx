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

// The back end's errors as the chat commands produce them (the text, with the
// providers' own messages replayed from their recorded answers, and the code).
const CASES: [string, string, string, RegExp][] = [
  ['DeepSeek balance', 'provider_quota', 'API error 402 Payment Required — Insufficient Balance', /余额不足/],
  [
    'wrong key',
    'provider_auth',
    'API error 401 Unauthorized — Authentication Fails, Your api key: ****9c3a is invalid',
    /API Key 无效/,
  ],
  [
    'retired model',
    'provider_model_gone',
    'API error 400 Bad Request — The supported API model names are deepseek-v4-pro or deepseek-v4-flash, but you passed deepseek-chat',
    /模型已下线或名称不对/,
  ],
  [
    'rate limit',
    'provider_busy',
    'API error 429 Too Many Requests — Requests rate limit exceeded, please try again later.',
    /繁忙或请求太频繁/,
  ],
  [
    'content refused',
    'provider_refused_content',
    'API error 400 Bad Request — Input data may contain inappropriate content.',
    /安全审核/,
  ],
  [
    'context too long',
    'provider_too_long',
    'API error 400 Bad Request — length of prompt_tokens (68957) must be less than max_seq_len (65536).',
    /对话太长/,
  ],
  ['unreachable', 'provider_unreachable', 'Could not resolve host: api.deepseek.com', /连不上模型服务/],
  ['timeout', 'provider_timeout', 'Operation timed out after 300001 milliseconds with 0 bytes received', /超时/],
  [
    'not JSON',
    'provider_bad_answer',
    'error decoding response body: [json.exception.parse_error.101] parse error at line 1',
    /不是模型的回答/,
  ],
  ['anything else', 'internal', 'SSL_ERROR_SYSCALL in connection', /请求没有成功/],
  ['a kind this page does not know yet', 'provider_new_kind', 'API error 418', /请求没有成功/],
];

describe('error answers', () => {
  it.each(CASES)('turn %s into guidance by its kind, with the technical line under it', (_label, code, text, title) => {
    render(<ErrorAnswer text={text} code={code} />);
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByTestId('error-technical')).toHaveTextContent(text);
  });

  it.each([
    ['deepseek-v3', 'DeepSeek 充值页'],
    ['qwen3-max', '阿里云百炼控制台'],
    ['silicon-qwen3', '硅基流动控制台'],
  ])('links an empty balance on %s to its top-up page', (model, link) => {
    useAppStore.setState({ currentModel: model });
    render(<ErrorAnswer text="API error 402 Payment Required — Insufficient Balance" code="provider_quota" />);
    expect(screen.getByRole('link', { name: link })).toHaveAttribute('target', '_blank');
  });

  it('reads the kind, not the words', () => {
    render(<ErrorAnswer text="API error 400 Bad Request — Insufficient Balance" code="provider_busy" />);
    expect(screen.getByText(/繁忙或请求太频繁/)).toBeInTheDocument();
    expect(screen.queryByText(/余额不足/)).not.toBeInTheDocument();
  });

  it("links the top-up page of the service asked, and none of ours for an owner's own model", () => {
    const text = 'API error 402 Payment Required — Insufficient Balance';
    const { unmount } = render(<ErrorAnswer text={text} code="provider_quota" model="qwen3-max" />);
    expect(screen.getByRole('link', { name: '阿里云百炼控制台' })).toBeInTheDocument();
    unmount();
    render(<ErrorAnswer text={text} code="provider_quota" model="custom-8k2j" />);
    expect(screen.getByText(/余额不足/)).toBeInTheDocument();
    expect(screen.getByText(/这个模型服务商的控制台/)).toBeInTheDocument();
    expect(screen.queryByRole('link')).not.toBeInTheDocument();
  });

  it('shows our own Chinese messages as they are', () => {
    render(<ErrorAnswer text="回答被截断，模型还没写出回答就用完了长度上限。" code="provider_too_long" />);
    expect(screen.getByTestId('answer')).toHaveTextContent('⚠️ 回答被截断，模型还没写出回答就用完了长度上限。');
    expect(screen.queryByTestId('error-technical')).not.toBeInTheDocument();
  });

  it('opens Settings at the model that failed when the fix is there', async () => {
    useAppStore.setState({ currentModel: 'qwen3-max' });
    render(<ErrorAnswer text="API error 401 Unauthorized — Incorrect API key provided." code="provider_auth" />);
    await userEvent.setup().click(screen.getByRole('button', { name: '去设置' }));
    expect(useAppStore.getState()).toMatchObject({
      activeTab: 'settings',
      intent: { page: 'settings', tab: 'models', endpointId: 'dashscope' },
    });
  });

  it('offers the model list when the model asked for no longer exists', async () => {
    useAppStore.setState({ currentModel: 'deepseek-v3' });
    render(<ErrorAnswer text="API error 400 Bad Request — Model Not Exist" code="provider_model_gone" />);
    await userEvent.setup().click(screen.getByRole('button', { name: '去选择模型' }));
    expect(useAppStore.getState()).toMatchObject({
      activeTab: 'settings',
      intent: { page: 'settings', tab: 'models', endpointId: 'deepseek', pickModel: true },
    });
  });
});
