// Process-tree figures from /proc: CPU time and PSS summed over a process and all its descendants
// (for the player: the host, WebKit's web and network processes and anything they start).
'use strict';
const fs = require('node:fs');

const TICKS = 100; // USER_HZ on Linux
const PAGE = 4096;

function readStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: +f[1], utime: +f[11], stime: +f[12], rss: +f[21] * PAGE };
  } catch (_) {
    return null;
  }
}

function allPids() {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
}

// The root and every process below it.
function tree(root) {
  const children = new Map();
  for (const pid of allPids()) {
    const st = readStat(pid);
    if (!st) continue;
    if (!children.has(st.ppid)) children.set(st.ppid, []);
    children.get(st.ppid).push(pid);
  }
  const out = [];
  const todo = [root];
  while (todo.length) {
    const p = todo.pop();
    if (!fs.existsSync(`/proc/${p}`)) continue;
    out.push(p);
    for (const c of children.get(p) || []) todo.push(c);
  }
  return out;
}

// The process name, with Chromium's process role (--type=renderer, gpu-process, ...) when it has one.
function commOf(pid) {
  try {
    const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    const type = /--type=([\w-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    return type ? `${comm}:${type[1]}` : comm;
  } catch (_) {
    return '?';
  }
}

// Context switches of one thread so far (voluntary ones are its wake-ups: each is a sleep that ended).
function switchesOf(path) {
  try {
    const t = fs.readFileSync(`/proc/${path}/status`, 'utf8');
    const v = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(t);
    const n = /^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(t);
    return (v ? +v[1] : 0) + (n ? +n[1] : 0);
  } catch (_) {
    return 0;
  }
}

// The part a process plays in a WebKit program: the root is the host, then the engine's web and
// network processes; anything else by its name.
function roleOf(pid, root) {
  if (pid === root) return 'host';
  const comm = commOf(pid);
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  return comm;
}

// CPU seconds a thread has run so far, to the nanosecond (the scheduler's own count; /proc/<pid>/stat
// counts in ticks of 10 ms, a tenth of a per cent of one core over a 10 s window, which is as large as
// the host's whole share while it plays). Falls back to the ticks where the count is missing.
function runSeconds(path, ticks) {
  try {
    const ns = +fs.readFileSync(`/proc/${path}/schedstat`, 'utf8').split(' ')[0];
    if (Number.isFinite(ns)) return ns / 1e9;
  } catch (_) {
    /* gone, or no scheduler statistics */
  }
  return ticks / TICKS;
}

function threadName(pid, tid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
  } catch (_) {
    return '?';
  }
}

// CPU seconds (user + system) used so far, per process of the tree, with each thread's share
// (threads keyed by id, named by their thread name).
function cpuSeconds(roots) {
  const per = new Map();
  for (const root of [].concat(roots)) {
    for (const pid of tree(root)) {
      const st = readStat(pid);
      if (!st) continue;
      const threads = new Map();
      let tids = [];
      try {
        tids = fs.readdirSync(`/proc/${pid}/task`);
      } catch (_) {
        /* gone */
      }
      let switches = 0;
      for (const tid of tids) {
        const ts = readStat(`${pid}/task/${tid}`);
        const sw = switchesOf(`${pid}/task/${tid}`);
        switches += sw;
        if (ts) threads.set(tid, { name: threadName(pid, tid), cpu: runSeconds(`${pid}/task/${tid}`, ts.utime + ts.stime), switches: sw });
      }
      per.set(pid, { comm: commOf(pid), role: roleOf(pid, root), cpu: (st.utime + st.stime) / TICKS, switches, threads });
    }
  }
  return per;
}

// Share of one core used by the tree over `seconds`, with the share of each process name and of
// each "process/thread" name (threads of one name added up), the same by role (host, web, network),
// and context switches a second (wake-ups, which other load on the machine hardly moves) in all and
// by role. Only processes alive at both ends count (a process that ends inside the window loses its time);
// wake-ups are counted by thread, those of threads that end inside the window are lost the same way.
async function cpuShare(roots, seconds, sleep) {
  const a = cpuSeconds(roots);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const b = cpuSeconds(roots);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  let total = 0;
  let switches = 0;
  const byName = {};
  const byRole = {};
  const switchesByRole = {};
  const byThread = {};
  for (const [pid, end] of b) {
    const start = a.get(pid);
    // Thread by thread: a thread that ended inside the window would take its switches away from the
    // process's sum (the kernel keeps no count of ended threads' switches), so sums would go negative;
    // it loses its run time the same way (the threads' own counts are the precise ones).
    let sw = 0;
    let used = 0;
    for (const [tid, th] of end.threads) {
      const before = start && start.threads.get(tid);
      sw += th.switches - (before ? before.switches : 0);
      used += th.cpu - (before ? before.cpu : 0);
    }
    total += used;
    switches += sw;
    byName[end.comm] = (byName[end.comm] || 0) + (100 * used) / wall;
    byRole[end.role] = (byRole[end.role] || 0) + (100 * used) / wall;
    switchesByRole[end.role] = (switchesByRole[end.role] || 0) + sw / wall;
    for (const [tid, th] of end.threads) {
      const before = start && start.threads.get(tid);
      const key = `${end.comm}/${th.name}`;
      byThread[key] = (byThread[key] || 0) + (100 * (th.cpu - (before ? before.cpu : 0))) / wall;
    }
  }
  return { percent: (100 * total) / wall, byName, byRole, byThread, switches: switches / wall, switchesByRole, wall };
}

// PSS and private memory (pages no other process maps) of one process, in bytes. PSS moves when
// other programs that map the same libraries start or end; private memory does not.
function memOf(pid) {
  try {
    const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (name) => {
      const m = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(t);
      return m ? +m[1] * 1024 : 0;
    };
    return { pss: kb('Pss'), priv: kb('Private_Clean') + kb('Private_Dirty') };
  } catch (_) {
    return { pss: 0, priv: 0 };
  }
}

// PSS in bytes summed over the tree, with the share of each process name; the same for private memory.
function pss(roots) {
  let total = 0;
  let priv = 0;
  const byName = {};
  const byRole = {};
  const privByName = {};
  for (const root of [].concat(roots)) {
    for (const pid of tree(root)) {
      const m = memOf(pid);
      total += m.pss;
      priv += m.priv;
      const n = commOf(pid);
      const r = roleOf(pid, root);
      byName[n] = (byName[n] || 0) + m.pss;
      byRole[r] = (byRole[r] || 0) + m.pss;
      privByName[n] = (privByName[n] || 0) + m.priv;
    }
  }
  return { bytes: total, byName, byRole, privateBytes: priv, privateByName: privByName };
}

function threads(roots) {
  let n = 0;
  for (const root of [].concat(roots)) {
    for (const pid of tree(root)) {
      try {
        n += fs.readdirSync(`/proc/${pid}/task`).length;
      } catch (_) {
        /* gone */
      }
    }
  }
  return n;
}

function median(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  const m = v.length >> 1;
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

function loadAverage() {
  return +fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
}

module.exports = { tree, cpuSeconds, cpuShare, pss, threads, median, loadAverage };
