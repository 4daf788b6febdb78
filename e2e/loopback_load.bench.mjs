// Benchmark (prints figures, never fails): the loopback server under load.
// 1. A 10 MB reasoning stream and a 3 MB answer: bytes of events one page
//    receives, the server's CPU time, and whether the answer arrives whole.
// 2. Eight loops flooding the server with requests that carry no token: the
//    share of the page's own requests that fail meanwhile.
// 3. 2,000 requests sent at once: how many get no status at all.
// 4. Event readers that take nothing while a long answer streams: the
//    server's resident memory per stuck reader.
// Run: (cd e2e && node loopback_load.bench.mjs); KORIPAN_BINARY picks the program.
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { startApp, startMockProvider, providerEnv } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}
function residentMb(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith('VmRSS:'));
  return Number(line.replace(/\D+/g, '')) / 1024;
}

/** A raw request on its own connection; resolves to the status (0 when none came). */
function rawRequest(port, text, timeout = 30000) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    const timer = setTimeout(() => socket.destroy(), timeout);
    socket.on('connect', () => socket.write(text));
    socket.on('data', (chunk) => (received += chunk.toString('latin1')));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      const match = received.match(/^HTTP\/1\.1 (\d{3})/);
      resolve(match ? Number(match[1]) : 0);
    });
  });
}

const post = (port, command, token, body = '{}') =>
  `POST /ipc/${command} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n` +
  (token ? `Authorization: Bearer ${token}\r\n` : '') +
  `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

/** An event-stream reader; `paused` takes nothing after the first bytes. */
function eventReader(app, { paused = false } = {}) {
  const socket = net.connect(app.port, '127.0.0.1');
  const reader = { bytes: 0, text: '', socket, keepText: false };
  socket.on('connect', () =>
    socket.write(`GET /ipc/events?token=${encodeURIComponent(app.token)} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n\r\n`),
  );
  socket.on('data', (chunk) => {
    reader.bytes += chunk.length;
    if (reader.keepText) reader.text += chunk.toString('utf8');
    if (paused) socket.pause();
  });
  socket.on('error', () => {});
  return reader;
}

function reasoningStream(megabytes, answer) {
  const events = [];
  const piece = '想'.repeat(3000); // 9 kB
  const pieces = Math.ceil((megabytes * 1024 * 1024) / Buffer.byteLength(piece));
  for (let i = 0; i < pieces; i += 1) {
    events.push(`data: ${JSON.stringify({ choices: [{ delta: { reasoning_content: piece } }] })}\n\n`);
  }
  for (let i = 0; i < answer.length; i += 30000) {
    events.push(`data: ${JSON.stringify({ choices: [{ delta: { content: answer.slice(i, i + 30000) } }] })}\n\n`);
  }
  events.push('data: [DONE]\n\n');
  return events;
}

async function login(app) {
  if (!(await app.invoke('get_app_state')).is_authenticated) {
    await app.invoke('login', { request: { email: 'user@koripan.local', password: '' } });
  }
}

const mock = await startMockProvider();
try {
  // 1. Long reasoning and a long answer.
  {
    const app = await startApp({ env: providerEnv(mock) });
    try {
      await login(app);
      const answer = '答'.repeat(1024 * 1024); // 3 MB
      mock.setReply(() => ({ status: 200, stream: reasoningStream(10, answer), interval: 1 }));
      const reader = eventReader(app);
      reader.keepText = false;
      await sleep(300);
      const cpuBefore = cpuSeconds(app.pid);
      const started = Date.now();
      const result = await app.invoke('chat_stream', {
        request: { messages: [{ role: 'user', content: '写一份开店计划' }], stream_answer: true, requestId: 'bench-long' },
      });
      await sleep(500);
      console.log(
        `10 MB of reasoning and a 3 MB answer: ${(reader.bytes / 1024 / 1024).toFixed(1)} MB of events to one page, ` +
          `${(cpuSeconds(app.pid) - cpuBefore).toFixed(2)} s of server CPU, ${((Date.now() - started) / 1000).toFixed(1)} s; ` +
          `answer returned ${typeof result === 'string' && result === answer ? 'whole' : `cut (${String(result).length} of ${answer.length} characters)`}`,
      );
      reader.socket.destroy();
    } finally {
      await app.stop();
    }
  }

  // 2. Eight loops flooding without the token while the page asks.
  {
    const app = await startApp({ env: providerEnv(mock) });
    try {
      let flooding = true;
      const body = JSON.stringify({ filler: 'x'.repeat(64 * 1024) });
      const flood = Array.from({ length: 8 }, async () => {
        while (flooding) await rawRequest(app.port, post(app.port, 'get_app_state', '', body), 5000);
      });
      let failed = 0;
      let asked = 0;
      const until = Date.now() + 10000;
      while (Date.now() < until) {
        asked += 1;
        const status = await rawRequest(app.port, post(app.port, 'get_app_state', app.token), 5000);
        if (status !== 200) failed += 1;
        await sleep(20);
      }
      flooding = false;
      await Promise.all(flood);
      console.log(
        `eight loops flooding without the token for 10 s: ${failed} of ${asked} page requests failed (${((100 * failed) / asked).toFixed(1)} %)`,
      );
    } finally {
      await app.stop();
    }
  }

  // 3. 2,000 requests at once.
  {
    const app = await startApp({ env: providerEnv(mock) });
    try {
      const started = Date.now();
      const statuses = await Promise.all(
        Array.from({ length: 2000 }, () => rawRequest(app.port, post(app.port, 'get_app_state', app.token), 60000)),
      );
      const dropped = statuses.filter((status) => status === 0).length;
      const others = statuses.filter((status) => status !== 0 && status !== 200).length;
      console.log(
        `2,000 requests at once: ${dropped} dropped without a status, ${others} answered with another status, ` +
          `${statuses.length - dropped - others} answered 200, in ${((Date.now() - started) / 1000).toFixed(1)} s`,
      );
    } finally {
      await app.stop();
    }
  }

  // 4. Stuck event readers while a long answer streams.
  {
    const app = await startApp({ env: providerEnv(mock) });
    try {
      await login(app);
      const readers = Array.from({ length: 10 }, () => eventReader(app, { paused: true }));
      await sleep(500);
      const before = residentMb(app.pid);
      const answer = '答'.repeat(1024 * 1024);
      mock.setReply(() => ({ status: 200, stream: reasoningStream(4, answer), interval: 1 }));
      let peak = before;
      const watching = setInterval(() => (peak = Math.max(peak, residentMb(app.pid))), 20);
      await app.invoke('chat_stream', {
        request: { messages: [{ role: 'user', content: '写一份开店计划' }], stream_answer: true, requestId: 'bench-stuck' },
      });
      await sleep(500);
      clearInterval(watching);
      console.log(
        `10 event readers taking nothing while 4 MB of reasoning and a 3 MB answer stream: resident memory ` +
          `${before.toFixed(0)} MB -> peak ${peak.toFixed(0)} MB, ${((peak - before) / readers.length).toFixed(1)} MB per stuck reader`,
      );
      for (const reader of readers) reader.socket.destroy();
    } finally {
      await app.stop();
    }
  }
} finally {
  await mock.stop();
}
