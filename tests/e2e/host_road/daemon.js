'use strict';
// The host's side of the daemon protocol: start `quorvane_tool daemon`, wait
// for its ready line, send one request at a time and collect the request's
// lines until its closing line.
const { spawn } = require('node:child_process');

const READY = { _daemon: 'ready' };

// A PYMSG line's object, or null for any other line. Some writers put one
// blank after the marker; others, and the daemon's wrapper, none.
function parsePymsg(line) {
  if (!line.startsWith('PYMSG')) return null;
  const text = line.slice(5).trimStart();
  if (!text.startsWith('{')) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// The daemon's closing line of a request: exactly req_id, _done and
// exit_code. A step's own last line may carry _done and exit_code too
// (extract_pdf_dims' "pdf_dims_complete"); it is a result line, not the end.
function isClosing(m, reqId) {
  return m !== null && m.req_id === reqId && m._done === true &&
    JSON.stringify(Object.keys(m).sort()) === '["_done","exit_code","req_id"]';
}

class Daemon {
  constructor(tool, env = {}) {
    this.child = spawn(tool, ['daemon'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
      }
      this.wake();
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; this.wake(); });
    this.child.on('exit', () => this.wake());
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves with the first value `probe` gives that is not undefined, tried
  // again whenever the daemon writes; rejects when it ends or `ms` pass first.
  async until(probe, ms, what) {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = probe();
      if (found !== undefined) return found;
      if (this.child.exitCode !== null || this.child.signalCode !== null) {
        throw new Error(`daemon ended while waiting for ${what}\n${this.stderr.slice(-4000)}`);
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}\n${this.stderr.slice(-4000)}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, Math.min(left, 200));
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  // The index of the first line from `from` on that satisfies `test`.
  async waitFor(test, from, ms, what) {
    return this.until(() => {
      for (let i = from; i < this.lines.length; ++i) if (test(this.lines[i])) return i;
      return undefined;
    }, ms, what);
  }

  // The match of `re` in the log; the log is its own pipe, so a line logged
  // before a stdout line may still be on its way.
  async waitForLog(re, ms, what) {
    return this.until(() => re.exec(this.stderr) ?? undefined, ms, what);
  }

  async ready(ms = 20000) {
    const i = await this.waitFor((l) => JSON.stringify(parsePymsg(l)) === JSON.stringify(READY), 0, ms, 'the ready line');
    this.cursor = i + 1;
  }

  // Sends one request and returns what the host reads of it: `messages`, the
  // PYMSG objects with its req_id; `untagged`, PYMSG objects without one
  // (worker processes write their result lines directly); `all`, both in
  // the order they came; `text`, every other
  // line (progress text, watcher events); and the closing line's exit code.
  // `during(send)` may act while the request runs (the watcher's interrupt).
  async request(reqId, args, { ms = 60000, during } = {}) {
    const from = this.cursor;
    const started = process.hrtime.bigint();
    this.child.stdin.write(`${JSON.stringify({ req_id: reqId, cmd: 'convert', args })}\n`);
    if (during) await during(from);
    const end = await this.waitFor((l) => isClosing(parsePymsg(l), reqId), from, ms, `the closing line of ${reqId}`);
    this.cursor = end + 1;
    const out = { reqId, messages: [], untagged: [], all: [], text: [], ms: Number(process.hrtime.bigint() - started) / 1e6 };
    for (const line of this.lines.slice(from, end)) {
      const m = parsePymsg(line);
      if (m === null) out.text.push(line);
      else if (m.req_id === reqId || !('req_id' in m)) out.all.push(m);
      if (m === null) continue;
      if (m.req_id === reqId) out.messages.push(m);
      else if (!('req_id' in m)) out.untagged.push(m);
      else throw new Error(`line of another request inside ${reqId}: ${line}`);
    }
    const closing = parsePymsg(this.lines[end]);
    out.exitCode = closing.exit_code;
    out.closing = closing;
    return out;
  }

  interrupt() {
    this.child.kill('SIGINT');
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

module.exports = { Daemon, parsePymsg };
