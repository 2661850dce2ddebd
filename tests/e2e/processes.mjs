// The application's processes as seen in /proc: the executable started for one data home,
// the web content processes below it, their resident memory, and a hard kill.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

import { appBinary } from "./driver.mjs";

const read = (path) => {
  try {
    return readFileSync(path);
  } catch {
    return null; // the process ended meanwhile, or is not ours
  }
};

const pids = () => readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);

const parentOf = (pid) => {
  const stat = read(`/proc/${pid}/stat`)?.toString();
  // The name in parentheses may hold spaces; the fields after it are fixed.
  return stat ? Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) : null;
};

const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
};

// The pid of the application started with XDG_DATA_HOME = `dataHome`, or null.
export function appProcess(dataHome) {
  for (const pid of pids()) {
    if (exeOf(pid) !== appBinary) continue;
    const environ = read(`/proc/${pid}/environ`)?.toString().split("\0") ?? [];
    if (environ.includes(`XDG_DATA_HOME=${dataHome}`)) return pid;
  }
  return null;
}

export function descendants(root) {
  const all = pids().map((pid) => [pid, parentOf(pid)]);
  const found = [];
  const queue = [root];
  while (queue.length > 0) {
    const parent = queue.shift();
    for (const [pid, ppid] of all) {
      if (ppid === parent) {
        found.push(pid);
        queue.push(pid);
      }
    }
  }
  return found;
}

export const commandOf = (pid) => read(`/proc/${pid}/comm`)?.toString().trim() ?? null;

// Resident memory of a process in bytes (0 once it has ended).
export function rssBytes(pid) {
  const status = read(`/proc/${pid}/status`)?.toString() ?? "";
  const kb = /^VmRSS:\s+(\d+) kB/m.exec(status);
  return kb ? Number(kb[1]) * 1024 : 0;
}

// The web content processes of the application: they hold the page and its scripts.
export const webProcesses = (appPid) =>
  descendants(appPid).filter((pid) => commandOf(pid)?.startsWith("WebKitWebProces"));

export function isAlive(pid) {
  const stat = read(`/proc/${pid}/stat`)?.toString();
  return !!stat && !/\) [ZX] /.test(stat);
}
