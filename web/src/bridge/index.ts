// The pages' one door to the native side: commands, events, dialogs, file writing, the
// version and restart. The program's own commands are called through `lib/api`, typed methods
// over `invoke` here. Page tests mock this module (or the transport below).
//
// Transport, as the native window layer provides it in the main frame of the program's own
// pages only:
// - Before any page script runs, the window gets `window.__OSTREL_IPC__ = { post }`. The
//   per-launch key stays with the window layer; pages never see it.
// - A call is `post(cmd, argsJson)` with the command name and the JSON text of one object of
//   named arguments. It always resolves, with the JSON text of an envelope:
//   `{"ok":true,"value":<answer>}` or `{"ok":false,"error":"<text>"}`. `invoke` resolves with
//   the value, exactly as JSON.parse reads it, or rejects with the plain error text (a string,
//   not an Error), so callers show the command's own words.
// - Native code delivers events by calling `window.__OSTREL_IPC__.dispatch(event, payloadJson)`,
//   which this module installs; it hands the parsed payload to the page's listeners.
// - Names beginning "plugin:" are framework and plug-in commands behind the access grant:
//   "plugin:event|listen" / "plugin:event|unlisten" ({event}), "plugin:event|emit"
//   ({event, payload}, to every page), "plugin:dialog|open" ({options: {title, multiple,
//   filters: [{name, extensions}]}} → paths, a path or null), "plugin:dialog|save"
//   ({options: {title, defaultPath, filters}} → a path or null), "plugin:fs|write_text_file"
//   ({path, contents}), "plugin:app|version" (→ text), "plugin:process|restart",
//   "plugin:updater|check" ({timeout} in ms → null or {rid, version, currentVersion, body,
//   date}) and "plugin:updater|download_and_install" ({rid}), whose progress arrives as the
//   event "updater:download" with {rid, event, data}.

import { errorText } from "../lib/errorText";

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

interface OstrelIpc {
  post: (cmd: string, argsJson: string) => Promise<unknown>;
  dispatch?: (event: string, payloadJson: string) => void;
}

declare global {
  interface Window {
    __OSTREL_IPC__?: OstrelIpc;
  }
}

const UNREADABLE_ARGUMENTS = "call refused: its arguments could not be read as JSON";
const TOO_LARGE_ARGUMENTS = "call refused: its arguments are too large to send";

type Envelope = { ok: true; value?: unknown } | { ok: false; error?: unknown };

function parseEnvelope(cmd: string, reply: unknown): unknown {
  const malformed = `Malformed answer to command ${cmd}`;
  if (typeof reply !== "string") throw malformed;
  let envelope: Envelope | null;
  try {
    envelope = JSON.parse(reply) as Envelope | null;
  } catch {
    throw malformed;
  }
  if (envelope === null || typeof envelope !== "object") throw malformed;
  if (envelope.ok === true) return envelope.value ?? null;
  throw errorText(envelope.error);
}

// One record per listen call, so a handler registered twice is removed one registration at a time.
interface Registration {
  handler: EventHandler<unknown>;
}
const listeners = new Map<string, Set<Registration>>();

function dispatch(event: string, payloadJson: string): void {
  const registrations = listeners.get(event);
  if (!registrations) return;
  let payload: unknown = null;
  try {
    payload = typeof payloadJson === "string" ? JSON.parse(payloadJson) : payloadJson;
  } catch {
    console.error(`Event ${event} carried a payload that is not JSON`);
    return;
  }
  for (const r of [...registrations]) {
    // A handler removed by an earlier one in this same event must not run.
    if (!registrations.has(r)) continue;
    try {
      r.handler({ event, payload });
    } catch (e) {
      console.error(`A listener of ${event} failed:`, e);
    }
  }
}

function installDispatch(ipc: OstrelIpc): void {
  if (ipc.dispatch !== dispatch) ipc.dispatch = dispatch;
}

if (typeof window !== "undefined" && window.__OSTREL_IPC__) installDispatch(window.__OSTREL_IPC__);

// The arguments' JSON text, or the text of their refusal when JSON has no faithful form for
// them: a BigInt, a function or a Symbol, a cycle, nesting too deep to write, or an object that
// is neither an array nor a plain object (a DOM node, a Map or WeakMap, a typed array), which
// JSON.stringify would quietly turn into something else. What JSON itself defines is kept: a
// member left undefined is left out, a number that is not finite becomes null, and toJSON (a
// Date's, or an object's own) gives the value sent, so its result is what is checked. Text
// longer than the engine can write (about 341 MiB in one string) is refused as too large.
function argumentsJson(args: unknown): { json: string } | { refused: string } {
  const refusal = new TypeError(UNREADABLE_ARGUMENTS);
  try {
    // `value` is what toJSON gave; the member is never read a second time (a getter runs once).
    const json = JSON.stringify(args, (_key: string, value: unknown) => {
      const kind = typeof value;
      if (kind === "bigint" || kind === "function" || kind === "symbol") throw refusal;
      if (value !== null && kind === "object" && !Array.isArray(value)) {
        const prototype: unknown = Object.getPrototypeOf(value);
        if (prototype !== Object.prototype && prototype !== null) throw refusal;
      }
      return value;
    }) as string | undefined;
    // A toJSON of the whole that gives undefined leaves nothing to send.
    return json === undefined ? { refused: UNREADABLE_ARGUMENTS } : { json };
  } catch (e) {
    // The engine's other refusal is a RangeError too: a stack overflow on deep nesting.
    const tooLarge = e !== refusal && e instanceof RangeError && !/stack/i.test(e.message);
    return { refused: tooLarge ? TOO_LARGE_ARGUMENTS : UNREADABLE_ARGUMENTS };
  }
}

/** Calls a native command with one object of named arguments. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = window.__OSTREL_IPC__;
  if (!ipc || typeof ipc.post !== "function") {
    return Promise.reject(`The native bridge is not available for command ${cmd}`);
  }
  installDispatch(ipc);
  const sendable = argumentsJson(args);
  if ("refused" in sendable) return Promise.reject(sendable.refused);
  let reply: Promise<unknown>;
  try {
    reply = Promise.resolve(ipc.post(cmd, sendable.json));
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return reply.then(
    (r) => parseEnvelope(cmd, r) as T,
    (e: unknown) => Promise.reject(errorText(e)),
  );
}

function removeRegistration(event: string, registration: Registration): boolean {
  const registrations = listeners.get(event);
  if (!registrations) return false;
  registrations.delete(registration);
  if (registrations.size > 0) return false;
  listeners.delete(event);
  return true;
}

/**
 * Listens to an event sent to every page. The handler is registered at once, so nothing sent
 * while the native side confirms is lost. The returned function removes it at once, whenever
 * it is called and however late the native side answers; the native side stops sending the
 * event to this page when its last listener here is gone.
 */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const registration: Registration = { handler: handler as EventHandler<unknown> };
  let registrations = listeners.get(event);
  if (!registrations) {
    registrations = new Set();
    listeners.set(event, registrations);
  }
  registrations.add(registration);
  try {
    await invoke("plugin:event|listen", { event });
  } catch (e) {
    removeRegistration(event, registration);
    throw e;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    if (removeRegistration(event, registration)) {
      invoke("plugin:event|unlisten", { event }).catch((e: unknown) =>
        console.error(`Failed to stop listening to ${event}:`, e),
      );
    }
  };
}

/** Sends an event to every page of the program, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

// Leaves out options the caller did not give, so the native side applies its defaults.
function definedOnly<T extends object>(options: T): Partial<T> {
  return Object.fromEntries(Object.entries(options).filter(([, v]) => v !== undefined)) as Partial<T>;
}

/** The platform's open-file dialog: the picked paths, or null when cancelled. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | string[] | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const { title, multiple, filters } = options;
  return invoke("plugin:dialog|open", { options: definedOnly({ title, multiple, filters }) });
}

/** The platform's save-file dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  const { title, defaultPath, filters } = options;
  return invoke("plugin:dialog|save", { options: definedOnly({ title, defaultPath, filters }) });
}

/** Writes a UTF-8 text file; the path must be one the save dialog returned. */
export function writeTextFile(path: string, contents: string): Promise<void> {
  return invoke<void>("plugin:fs|write_text_file", { path, contents });
}

/** The program's version text, such as "0.0.8". */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

/** Ends the program and starts it anew. */
export function relaunch(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

/** What the updater reports while it downloads an update. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** A newer version the update service offers. */
export interface Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  /** The release notes; may be empty. */
  readonly body: string | null;
  readonly date: string | null;
  /** Downloads, verifies and installs the update; the caller then restarts the program. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface UpdateMetadata {
  rid: number;
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}

type DownloadEventPayload = { rid: number } & DownloadEvent;

function makeUpdate(metadata: UpdateMetadata): Update {
  const { rid } = metadata;
  return {
    rid,
    version: metadata.version,
    currentVersion: metadata.currentVersion,
    body: metadata.body ?? null,
    date: metadata.date ?? null,
    async downloadAndInstall(onEvent) {
      const unlisten = await listen<DownloadEventPayload>("updater:download", ({ payload }) => {
        if (payload?.rid !== rid || !onEvent) return;
        onEvent({ event: payload.event, data: "data" in payload ? payload.data : undefined } as DownloadEvent);
      });
      try {
        await invoke<void>("plugin:updater|download_and_install", { rid });
      } finally {
        unlisten();
      }
    },
  };
}

/** Asks the update service for a newer version: null when there is none. */
export async function checkForUpdate(options: { timeout?: number } = {}): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", definedOnly({ timeout: options.timeout }));
  return metadata ? makeUpdate(metadata) : null;
}
