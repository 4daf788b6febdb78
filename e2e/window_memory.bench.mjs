// Memory of the desktop window's web process after a long conversation, typed
// into the real WebKitGTK window with xdotool, beside the yardstick measured in
// the same run: a bare WebKitGTK window showing the same page, idle.
// Prints PSS, RSS and anonymous memory of each web process and the ratio.
// Needs a display and xdotool: xvfb-run -a node window_memory.bench.mjs [questions]
// (KORIPAN_BINARY / KORIPAN_BARE_WINDOW to measure other builds)
import { execFileSync, spawn } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { binary, providerEnv, startMockProvider } from "./harness.mjs";

const QUESTIONS = Number(process.argv[2] ?? 25);
const GOAL_RATIO = 1.5;
const START_CHECK = "[App] 启动检查完成";
const here = dirname(fileURLToPath(import.meta.url));
const bareWindow =
  process.env.KORIPAN_BARE_WINDOW ??
  resolve(here, "../build/bench/bare_window");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!process.env.DISPLAY) {
  console.error("needs a display: xvfb-run -a node window_memory.bench.mjs");
  process.exit(2);
}

// About 4,000 characters of the usual answer shape.
function longAnswer(index) {
  const section = (n) =>
    `## 第${n}部分：门店经营要点\n\n> 先算清账，再做决定\n\n` +
    [1, 2, 3, 4, 5]
      .map(
        (k) =>
          `${k}. **要点${k}**：客单价、翻台率与毛利率要一起看，单看一项容易误判。`,
      )
      .join("\n") +
    "\n\n- 食材成本控制在营业额的 30%～35%\n- 人工成本不超过 25%\n\n```\n毛利 = 营业额 - 食材成本\n```\n\n" +
    "把数据填进表格，*每月对比一次*，找出变化最大的那一项优先处理。".repeat(3);
  return `# 回答 ${index}\n\n` + [1, 2, 3, 4].map(section).join("\n\n---\n\n");
}

function childrenOf(root) {
  const parentOf = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parentOf.set(
        Number(name),
        Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]),
      );
    } catch {
      // The process ended meanwhile.
    }
  }
  const isBelow = (pid) => {
    for (let p = pid; p > 1; p = parentOf.get(p) ?? 0)
      if (p === root) return true;
    return false;
  };
  return [...parentOf.keys()].filter((pid) => pid !== root && isBelow(pid));
}

/** CPU seconds used so far by `root` and every process below it. */
function treeCpuSeconds(root) {
  let ticks = 0;
  for (const pid of [root, ...childrenOf(root)]) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]); // utime + stime
    } catch {
      // The process ended meanwhile.
    }
  }
  return ticks / 100;
}

/** Resolves once the process tree has used under 2 % of a core for a second. */
async function quiet(root, limitMs = 60000) {
  const deadline = Date.now() + limitMs;
  let calmSamples = 0;
  let last = treeCpuSeconds(root);
  while (calmSamples < 2) {
    if (Date.now() > deadline) throw new Error("the window never went quiet");
    await sleep(500);
    const now = treeCpuSeconds(root);
    calmSamples = now - last < 0.01 ? calmSamples + 1 : 0;
    last = now;
  }
}

/** PSS, RSS and anonymous memory (MB) of the WebKitWebProcess below `root`. */
function webProcessMemory(root) {
  const total = { pss: 0, rss: 0, anonymous: 0 };
  for (const pid of childrenOf(root)) {
    try {
      if (
        !readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(
          "WebKitWebProcess",
        )
      )
        continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) =>
        Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))?.[1] ?? 0) /
        1024;
      total.pss += field("Pss");
      total.rss += field("Rss");
      total.anonymous += field("Anonymous");
    } catch {
      // The process ended meanwhile.
    }
  }
  return total;
}

/** Starts a program with its own home; resolves once its output contains `text`. */
function launch(
  command,
  args,
  env,
  text,
  root = mkdtempSync(join(tmpdir(), "koripan-wmem-")),
) {
  for (const dir of ["home", "data", "skills"])
    mkdirSync(join(root, dir), { recursive: true });
  const child = spawn(command, args, {
    env: {
      ...process.env,
      HOME: join(root, "home"),
      XDG_DATA_HOME: join(root, "data"),
      KORIPAN_SKILLS_DIR: join(root, "skills"),
      WEBKIT_DISABLE_DMABUF_RENDERER: "1",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let printed = "";
  const seen = new Promise((resolveSeen, rejectSeen) => {
    const timer = setTimeout(
      () =>
        rejectSeen(
          new Error(`${command} never printed "${text}":\n${printed}`),
        ),
      60000,
    );
    const take = (chunk) => {
      printed += chunk.toString("utf8");
      if (printed.includes(text)) {
        clearTimeout(timer);
        resolveSeen();
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await exited;
    }
    rmSync(root, { recursive: true, force: true });
  };
  return { child, seen, stop, output: () => printed };
}

const xdotool = (...args) =>
  execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();

const mock = await startMockProvider((body) => ({
  status: 200,
  body: {
    choices: [
      {
        message: {
          role: "assistant",
          content: longAnswer(body?.messages?.length ?? 0),
        },
      },
    ],
    usage: { total_tokens: 1800 },
  },
}));
let window;
let server;
let bare;
try {
  // The program's own window, typed into as a user would.
  window = launch(
    binary,
    [],
    { ...providerEnv(mock), KORIPAN_WEBVIEW_CONSOLE: "1" },
    START_CHECK,
  );
  await window.seen;
  await sleep(2000);
  const id = xdotool(
    "search",
    "--sync",
    "--onlyvisible",
    "--pid",
    window.child.pid,
  )
    .split("\n")
    .pop();
  const geometry = xdotool("getwindowgeometry", "--shell", id);
  const size = (name) =>
    Number(geometry.match(new RegExp(`^${name}=(\\d+)`, "m"))[1]);
  xdotool("windowfocus", "--sync", id);
  // The composer sits at the bottom of the chat, across its middle.
  xdotool(
    "mousemove",
    "--window",
    id,
    Math.round(size("WIDTH") * 0.6),
    size("HEIGHT") - 70,
    "click",
    1,
  );
  const fresh = webProcessMemory(window.child.pid);
  for (let i = 1; i <= QUESTIONS; i += 1) {
    const asked = mock.requests.length;
    xdotool(
      "type",
      "--delay",
      2,
      `question ${i}: how do I raise the margin of my hotpot restaurant?`,
    );
    xdotool("key", "Return");
    const deadline = Date.now() + 60000;
    while (mock.requests.length <= asked) {
      if (Date.now() > deadline)
        throw new Error(`question ${i} never reached the provider`);
      await sleep(100);
    }
    // The answer is relayed and drawn; the next question waits until the
    // composer takes input again, which is when the window goes quiet.
    await quiet(window.child.pid);
  }
  await sleep(5000);
  const loaded = webProcessMemory(window.child.pid);
  await window.stop();
  window = undefined;

  // The yardstick: a bare WebKitGTK window with the same page, idle.
  server = launch(
    binary,
    ["--serve", "--port", "0"],
    providerEnv(mock),
    "?token=",
  );
  await server.seen;
  await sleep(300);
  const address = server
    .output()
    .match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9A-Za-z%._~-]+/)[0];
  bare = launch(bareWindow, [address], {}, START_CHECK);
  await bare.seen;
  await sleep(7000);
  const yardstick = webProcessMemory(bare.child.pid);

  const row = (label, m) =>
    console.log(
      `  ${label.padEnd(36)} PSS ${m.pss.toFixed(1).padStart(6)} MB  RSS ${m.rss.toFixed(1).padStart(6)} MB  anonymous ${m.anonymous.toFixed(1).padStart(6)} MB`,
    );
  console.log(
    `web process memory, real WebKitGTK window (${mock.requests.length} answers from the mock provider)`,
  );
  row("koripan window at start", fresh);
  row(`koripan window after ${QUESTIONS} long answers`, loaded);
  row("bare WebKitGTK window, page idle", yardstick);
  console.log(
    `  ratio PSS after answers / bare window  ${(loaded.pss / yardstick.pss).toFixed(2)}x  (goal: at most ${GOAL_RATIO}x)`,
  );
} finally {
  await window?.stop();
  await bare?.stop();
  await server?.stop();
  await mock.stop();
}
