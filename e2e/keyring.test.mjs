// Keys in a real Secret Service: scripts/test runs this file inside its own
// D-Bus session with gnome-keyring-daemon (scripts/keyring-session), where a
// key saved in the app must survive a restart and reach the provider.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, startMockProvider } from './harness.mjs';

const inKeyringSession = process.env.KORIPAN_KEYRING_SESSION === '1';
const KEY = 'sk-keyring-test-5e1f';
const question = { request: { messages: [{ role: 'user', content: '你好' }], model: 'deepseek-v3' } };

let mock;
before(async () => {
  mock = await startMockProvider();
});
after(async () => {
  await mock?.stop();
});

test('a key saved in the keyring is used after a restart', { skip: !inKeyringSession && 'needs scripts/keyring-session' }, async () => {
  const env = { DEEPSEEK_BASE_URL: mock.baseUrl };
  const first = await startApp({ env, keyring: true });
  let root;
  try {
    const saved = await first.invoke('save_endpoint', { request: { id: 'deepseek', apiKey: KEY } });
    assert.equal(saved.keySource, 'keyring');
    assert.equal(saved.keyHint, '5e1f');
    root = first.root;
  } finally {
    await first.stop({ keepFiles: true });
  }

  const second = await startApp({ env, keyring: true, root });
  try {
    const listed = await second.invoke('list_endpoints');
    const deepseek = listed.find((endpoint) => endpoint.id === 'deepseek');
    assert.deepEqual([deepseek.keySource, deepseek.keyHint], ['keyring', '5e1f']);
    assert.ok(!JSON.stringify(listed).includes(KEY));

    const before = mock.requests.length;
    assert.match(await second.invoke('chat_stream', question), /第一步/);
    const sent = mock.requests[before];
    assert.equal(sent.headers.authorization, `Bearer ${KEY}`);
    assert.equal(sent.body.model, 'deepseek-flash');
    assert.deepEqual(sent.body.thinking, { type: 'disabled' });
    assert.ok(!second.output.join('').includes(KEY), 'the key never reaches the console');
  } finally {
    await second.stop();
  }
});

test('without a keyring a key lasts for the run and is gone after a restart', async () => {
  const env = { DEEPSEEK_BASE_URL: mock.baseUrl };
  const first = await startApp({ env });
  let root;
  try {
    const saved = await first.invoke('save_endpoint', { request: { id: 'deepseek', apiKey: KEY } });
    assert.equal(saved.keySource, 'memory');
    const before = mock.requests.length;
    await first.invoke('chat_stream', question);
    assert.equal(mock.requests[before].headers.authorization, `Bearer ${KEY}`);
    root = first.root;
  } finally {
    await first.stop({ keepFiles: true });
  }
  const second = await startApp({ env, root });
  try {
    const listed = await second.invoke('list_endpoints');
    assert.equal(listed.find((endpoint) => endpoint.id === 'deepseek').keySource, 'none');
  } finally {
    await second.stop();
  }
});
