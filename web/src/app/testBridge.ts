// A stand-in for the native side in page tests: commands answered by per-test handlers, events
// sent as the native side would, dialogs answered from a queue.
import { vi } from "vitest";
import type { EventHandler } from "../bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeNative {
  commands: Record<string, Handler>;
  calls: { cmd: string; args: Record<string, unknown> }[];
  dialogAnswers: unknown[];
  emitted: { event: string; payload: unknown }[];
  listeners: Map<string, Set<EventHandler<unknown>>>;
  callsOf(cmd: string): Record<string, unknown>[];
  send(event: string, payload?: unknown): void;
  reset(): void;
}

export const fake: FakeNative = {
  commands: {},
  calls: [],
  dialogAnswers: [],
  emitted: [],
  listeners: new Map(),
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },
  send(event, payload = null) {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload });
  },
  reset() {
    this.commands = {};
    this.calls = [];
    this.dialogAnswers = [];
    this.emitted = [];
    this.listeners = new Map();
  },
};

// Commands answer like the native side: a handler's return value, its thrown text as rejection.
export async function fakeInvoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  fake.calls.push({ cmd, args });
  const handler = fake.commands[cmd];
  if (!handler) throw `Command ${cmd} not found`;
  return handler(args);
}

function nextDialogAnswer(kind: string, options: unknown): Promise<unknown> {
  fake.calls.push({ cmd: kind, args: { options } });
  if (fake.dialogAnswers.length === 0) return Promise.resolve(null);
  const answer = fake.dialogAnswers.shift();
  return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
}

export const bridgeMock = {
  invoke: vi.fn(fakeInvoke),
  listen: vi.fn(async (event: string, handler: EventHandler<unknown>) => {
    let set = fake.listeners.get(event);
    if (!set) fake.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => void fake.listeners.get(event)?.delete(handler);
  }),
  emit: vi.fn(async (event: string, payload?: unknown) => {
    fake.emitted.push({ event, payload: payload ?? null });
  }),
  openDialog: vi.fn((options: unknown) => nextDialogAnswer("open dialog", options)),
  saveDialog: vi.fn((options: unknown) => nextDialogAnswer("save dialog", options)),
  writeTextFile: vi.fn(async () => {}),
  getVersion: vi.fn(async () => "0.0.8"),
  relaunch: vi.fn(async () => {}),
};

export { track } from "../lib/testing";
