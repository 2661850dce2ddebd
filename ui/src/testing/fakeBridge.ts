// A stand-in for the window shell's bridge in tests of views that talk to the native side
// themselves: it records commands and subscriptions in one log, answers commands as a test
// tells it, and delivers events to the current subscribers as the native main loop would.

import type { NativeBridge, NativeEvent } from "../ipc/bridge";

type Handler = (event: NativeEvent) => void;
type Command = (args: Record<string, unknown>) => Promise<unknown>;

/** A promise with its settling functions, to hold a command's answer until a test releases it. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

export class FakeBridge implements NativeBridge {
  /** "invoke {name}", "listen {event}" and "unlisten {event}" in the order they happened. */
  readonly log: string[] = [];
  readonly calls: { name: string; args: Record<string, unknown> }[] = [];
  private readonly commands = new Map<string, Command>();
  private readonly refusedEvents = new Map<string, unknown>();
  private readonly handlers = new Map<string, Set<Handler>>();
  /** While set, subscriptions complete only when it settles. */
  subscribeGate: Promise<void> | undefined;

  /** Answers the command `name` with `command`; commands without one answer null. */
  answer(name: string, command: Command): this {
    this.commands.set(name, command);
    return this;
  }

  /** Makes every subscription to `event` reject with `reason`. */
  refuseListen(event: string, reason: unknown): this {
    this.refusedEvents.set(event, reason);
    return this;
  }

  invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.log.push(`invoke ${name}`);
    this.calls.push({ name, args });
    const command = this.commands.get(name);
    return command ? command(args) : Promise.resolve(null);
  }

  async listen<T = unknown>(
    event: string,
    handler: (event: NativeEvent<T>) => void,
  ): Promise<() => void> {
    await this.subscribeGate;
    if (this.refusedEvents.has(event)) throw this.refusedEvents.get(event);
    const wrapped = handler as Handler;
    const set = this.handlers.get(event) ?? new Set<Handler>();
    this.handlers.set(event, set.add(wrapped));
    this.log.push(`listen ${event}`);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      set.delete(wrapped);
      this.log.push(`unlisten ${event}`);
    };
  }

  /** Delivers one event to every current subscriber of it. */
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
  }

  /** How many subscriptions to `event` are live. */
  listening(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  /** The arguments of every call of the command `name`, in order. */
  sent(name: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }
}

/** Installs a fresh fake as the page's bridge; the caller removes it after the test. */
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  globalThis.__QUILLMARSH__ = fake;
  return fake;
}

export function removeBridge(): void {
  delete globalThis.__QUILLMARSH__;
}
