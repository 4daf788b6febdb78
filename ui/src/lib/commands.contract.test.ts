// The page's typed commands against the back end's own list of commands and
// the argument keys each one reads (`koripan --list-commands`): a command or a
// key renamed on one side fails here instead of on an owner's screen. Every
// function of commands.ts is called with every optional part filled in, and
// the names and keys it sends are compared with the list in both directions.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import * as commands from './commands';

const sent = vi.hoisted(() => [] as { name: string; args: Record<string, unknown> | undefined }[]);

vi.mock('./ipc', () => ({
  invoke: vi.fn((name: string, args?: Record<string, unknown>) => {
    sent.push({ name, args });
    return Promise.resolve(null);
  }),
  sendWhileLeaving: vi.fn((name: string, args?: Record<string, unknown>) => {
    sent.push({ name, args });
    return true;
  }),
  listen: vi.fn(() => Promise.resolve(() => {})),
}));

// scripts/test names the binary it built; a developer's own run finds the
// usual build folder, or skips when nothing has been built yet.
const binary = process.env.KORIPAN_BINARY ?? resolve(__dirname, '../../../build/koripan');
const binaryRequired = process.env.KORIPAN_BINARY !== undefined;

// Subscriptions to events, not commands.
const NOT_COMMANDS = new Set(['onStreamEvent']);
// Registered for other callers than the page (keys go through the model commands).
const NOT_FOR_THE_PAGE = new Set(['save_secret']);

const c = commands;
const group: Required<commands.GroupChange> = {
  id: 'g1',
  platform: 'wecom',
  name: '后厨群',
  webhookUrl: 'https://example.com/hook',
  secret: 's',
};
const memoryChanges: Required<commands.MemoryChanges> = { content: '周一休息', category: 'long_term', expiresAt: null };
const conversationPage: Required<NonNullable<Parameters<typeof c.listConversations>[0]>> = {
  query: '成本',
  limit: 20,
  offset: 0,
};
const memoryPage: Required<NonNullable<Parameters<typeof c.listMemories>[0]>> = {
  query: '排班',
  category: 'work',
  limit: 20,
  offset: 0,
};
const endpoint: commands.EndpointChange = { id: 'custom-a', name: '我的模型', model: 'm' };
const chatRequest = { messages: [{ role: 'user', content: '你好' }], model: 'deepseek-chat' };
const conversation = {} as commands.ConversationToSave;

// Each function of commands.ts, called once for each shape of arguments it sends.
const samples: Record<string, (() => unknown)[]> = {
  getAppState: [() => c.getAppState()],
  getSystemVersion: [() => c.getSystemVersion()],
  login: [() => c.login('a@b.c', 'pw')],
  register: [() => c.register('a@b.c', 'pw', '店长')],
  logout: [() => c.logout()],
  chatStream: [() => c.chatStream(chatRequest)],
  cancelChat: [() => c.cancelChat(), () => c.cancelChat('r1')],
  chat: [() => c.chat(chatRequest)],
  replayChatEvents: [() => c.replayChatEvents('r1', 3)],
  listEndpoints: [() => c.listEndpoints()],
  takeEndpointsNotice: [() => c.takeEndpointsNotice()],
  saveEndpoint: [() => c.saveEndpoint(endpoint)],
  deleteEndpoint: [() => c.deleteEndpoint('custom-a')],
  testEndpoint: [() => c.testEndpoint('custom-a'), () => c.testEndpoint('custom-a', { model: 'm' })],
  listModels: [() => c.listModels('custom-a')],
  getStoreProfile: [() => c.getStoreProfile()],
  saveStoreProfile: [() => c.saveStoreProfile({ name: '老王川菜' })],
  addAttachment: [() => c.addAttachment('a.csv', 'YQ==')],
  getAttachment: [() => c.getAttachment('att_1')],
  submitFeedback: [
    () =>
      c.submitFeedback({
        messageId: 'm1',
        userQuery: 'q',
        aiResponse: 'a',
        skillUsed: null,
        feedbackType: 'positive',
        reason: null,
        comment: null,
      }),
  ],
  recordImplicitFeedback: [() => c.recordImplicitFeedback('m1', 'copy')],
  searchMemories: [() => c.searchMemories('排班')],
  addMemory: [() => c.addMemory({ content: '周一休息', category: 'long_term' })],
  listMemories: [() => c.listMemories(), () => c.listMemories(memoryPage)],
  updateMemory: [() => c.updateMemory(1, memoryChanges)],
  deleteMemory: [() => c.deleteMemory(1)],
  getLearningStats: [() => c.getLearningStats()],
  getNegativeCases: [() => c.getNegativeCases()],
  getActiveRules: [() => c.getActiveRules()],
  resolveCase: [() => c.resolveCase(1), () => c.resolveCase(1, '已改')],
  addOwnerRedline: [() => c.addOwnerRedline('不要推荐打折')],
  updateOwnerRedline: [() => c.updateOwnerRedline(1, '不要推荐打折')],
  deleteOwnerRedline: [() => c.deleteOwnerRedline(1)],
  getSkillsList: [() => c.getSkillsList(), () => c.getSkillsList('L1 日常运营')],
  getSkillDetail: [() => c.getSkillDetail('menu-pricing')],
  listTools: [() => c.listTools()],
  executeTool: [() => c.executeTool('menu-matrix', {})],
  analyzeMenu: [() => c.analyzeMenu({ sales: [] })],
  deleteSecret: [() => c.deleteSecret('k')],
  keyringStatus: [() => c.keyringStatus()],
  listGroups: [() => c.listGroups()],
  saveGroup: [() => c.saveGroup(group)],
  deleteGroup: [() => c.deleteGroup('g1')],
  testGroup: [() => c.testGroup('g1')],
  previewGroupMessage: [() => c.previewGroupMessage('g1', '标题', '正文')],
  sendToGroup: [() => c.sendToGroup('g1', '标题', '正文')],
  listConversations: [() => c.listConversations(), () => c.listConversations(conversationPage)],
  getConversation: [() => c.getConversation('c1')],
  saveConversation: [() => c.saveConversation(conversation)],
  saveConversationWhileLeaving: [() => c.saveConversationWhileLeaving(conversation)],
  deleteConversation: [() => c.deleteConversation('c1')],
  renameConversation: [() => c.renameConversation('c1', '新标题')],
  exportConversation: [() => c.exportConversation('c1', 'json')],
  exportAll: [() => c.exportAll()],
  importConversations: [() => c.importConversations('{}')],
  historyStatus: [() => c.historyStatus()],
  saveFile: [() => c.saveFile('a.md', { text: '#' }), () => c.saveFile('a.png', { dataBase64: 'YQ==' })],
};

describe.skipIf(!binaryRequired && !existsSync(binary))('the page calls the commands the back end registers', () => {
  let registered: Record<string, string[]>;
  const keysSent = new Map<string, Set<string>>();

  beforeAll(async () => {
    registered = JSON.parse(execFileSync(binary, ['--list-commands'], { encoding: 'utf8' })) as Record<
      string,
      string[]
    >;
    for (const calls of Object.values(samples)) {
      for (const call of calls) await call();
    }
    for (const { name, args } of sent) {
      const keys = keysSent.get(name) ?? new Set<string>();
      for (const key of Object.keys(args ?? {})) keys.add(key);
      keysSent.set(name, keys);
    }
  });

  it('has a sample call for every function of commands.ts', () => {
    const functions = Object.entries(commands)
      .filter(([name, value]) => typeof value === 'function' && !NOT_COMMANDS.has(name))
      .map(([name]) => name);
    expect(functions.filter((name) => !(name in samples))).toEqual([]);
    expect(Object.keys(samples).filter((name) => !functions.includes(name))).toEqual([]);
  });

  it('sends only commands the back end registers, and only keys each one reads', () => {
    const problems: string[] = [];
    for (const [name, keys] of keysSent) {
      const declared = registered[name];
      if (!declared) {
        problems.push(`commands.ts calls \`${name}\`, which the back end does not register`);
        continue;
      }
      for (const key of keys) {
        if (!declared.includes(key)) problems.push(`commands.ts sends \`${key}\` to \`${name}\`, which never reads it`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('has a function for every command the back end registers, sending every key it reads', () => {
    const problems: string[] = [];
    for (const [name, declared] of Object.entries(registered)) {
      if (NOT_FOR_THE_PAGE.has(name)) continue;
      const keys = keysSent.get(name);
      if (!keys) {
        problems.push(`the back end registers \`${name}\` but commands.ts has no function for it`);
        continue;
      }
      for (const key of declared) {
        if (!keys.has(key)) problems.push(`\`${name}\` reads \`${key}\`, which commands.ts never sends`);
      }
    }
    expect(problems).toEqual([]);
  });
});
