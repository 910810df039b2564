import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Bridge = typeof import("./index");
type Answer = { value: unknown } | { error: string } | Promise<string>;
type Responder = (cmd: string, payload: Record<string, unknown>) => Answer;

interface Sent {
  cmd: string;
  payload: Record<string, unknown>;
}

let post: ReturnType<typeof vi.fn>;
let responder: Responder;

// What the page sent: each call's name and its arguments read back from their JSON text.
function sent(): Sent[] {
  return post.mock.calls.map(([cmd, argsJson]) => ({ cmd: cmd as string, payload: JSON.parse(argsJson as string) }));
}

// The envelope as the native side hands it over: its JSON text.
function envelope(answer: { value: unknown } | { error: string }): string {
  return JSON.stringify("value" in answer ? { ok: true, value: answer.value } : { ok: false, error: answer.error });
}

// A fresh module for every test: its listener table must not leak between tests.
async function loadBridge(): Promise<Bridge> {
  vi.resetModules();
  return import("./index");
}

function nativeDispatch(event: string, payloadJson: string): void {
  window.__OSTREL_IPC__!.dispatch!(event, payloadJson);
}

beforeEach(() => {
  responder = () => ({ value: null });
  post = vi.fn((cmd: string, argsJson: string) => {
    const answer = responder(cmd, JSON.parse(argsJson) as Record<string, unknown>);
    return answer instanceof Promise ? answer : Promise.resolve(envelope(answer));
  });
  window.__OSTREL_IPC__ = { post };
});

afterEach(() => {
  delete window.__OSTREL_IPC__;
});

describe("invoke", () => {
  it("sends the launch key, the command and its arguments, and resolves with the answer", async () => {
    const { invoke } = await loadBridge();
    responder = () => ({ value: { is_playing: true, current_time: 1.5 } });
    await expect(invoke("get_audio_status")).resolves.toEqual({ is_playing: true, current_time: 1.5 });
    await invoke("load_track", { filePath: "/b/x.mp3", startTime: 0, duration: 10 });
    expect(sent()).toEqual([
      { cmd: "get_audio_status", payload: {} },
      { cmd: "load_track", payload: { filePath: "/b/x.mp3", startTime: 0, duration: 10 } },
    ]);
  });

  it.each([
    ["null", { value: null }, null],
    ["false", { value: false }, false],
    ["zero", { value: 0 }, 0],
    ["text", { value: "00:01:02" }, "00:01:02"],
  ])("resolves with a %s answer unchanged", async (_name, answer, expected) => {
    const { invoke } = await loadBridge();
    responder = () => answer;
    await expect(invoke("x")).resolves.toBe(expected);
  });

  it.each([
    ["short", ""],
    ["long", "A".repeat(300 * 1024)],
  ])("gives a %s answer as JSON.parse reads its text: key order, __proto__ a member, numbers", async (_n, pad) => {
    const { invoke } = await loadBridge();
    const text = `{"ok":true,"value":{"z":1,"__proto__":{"polluted":true},"a":-0.0,"big":12345678901234567890,"pad":"${pad}"}}`;
    post.mockImplementationOnce(() => Promise.resolve(text));
    const value = (await invoke("a")) as Record<string, unknown>;
    expect(Object.keys(value)).toEqual(["z", "__proto__", "a", "big", "pad"]);
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(value, "__proto__")?.value).toEqual({ polluted: true });
    expect(Object.is(value.a, -0)).toBe(true);
    expect(value.big).toBe(12345678901234567890);
  });

  it("rejects with the command's plain error text", async () => {
    const { invoke } = await loadBridge();
    responder = () => ({ error: "No audio track loaded" });
    await expect(invoke("toggle_playback")).rejects.toBe("No audio track loaded");
  });

  it("rejects with a text when the transport fails or answers nonsense", async () => {
    const { invoke } = await loadBridge();
    post.mockImplementationOnce(() => Promise.reject(new Error("handler went away")));
    await expect(invoke("a")).rejects.toBe("handler went away");
    post.mockImplementationOnce(() => Promise.resolve("{not json"));
    await expect(invoke("b")).rejects.toBe("Malformed answer to command b");
    post.mockImplementationOnce(() => Promise.resolve(42));
    await expect(invoke("c")).rejects.toBe("Malformed answer to command c");
    // Answers come as text only: a value would not read as JSON.parse reads the text.
    post.mockImplementationOnce(() => Promise.resolve({ ok: true, value: 1 }));
    await expect(invoke("c")).rejects.toBe("Malformed answer to command c");
    post.mockImplementationOnce(() => Promise.resolve("null"));
    await expect(invoke("d")).rejects.toBe("Malformed answer to command d");
    post.mockImplementationOnce(() => Promise.resolve(null));
    await expect(invoke("d")).rejects.toBe("Malformed answer to command d");
    post.mockImplementationOnce(() => {
      throw new Error("cannot clone");
    });
    await expect(invoke("e")).rejects.toBe("cannot clone");
  });

  it.each([
    ["a cyclic object", () => {
      const note: Record<string, unknown> = { id: "n1" };
      note.self = note;
      return { note };
    }],
    ["a BigInt", () => ({ note: { n: 10n } })],
    ["a function", () => ({ note: { id: "n1", onSaved: () => {} } })],
    ["a Symbol", () => ({ noteId: Symbol("n1") })],
    ["a function in a list", () => ({ notes: [{ id: "n1" }, () => {}] })],
    // JSON.stringify would turn these into {} or a list of numbered members.
    ["a DOM node", () => ({ note: document.createElement("div") })],
    ["a WeakMap", () => ({ notes: new WeakMap() })],
    ["a Map", () => ({ notes: new Map([["n1", 1]]) })],
    ["a typed array", () => ({ bytes: new Uint8Array([1, 2]) })],
    // What toJSON gives is what is sent, so it is what must have a faithful form.
    ["a toJSON that gives a Map", () => ({ notes: { toJSON: () => new Map([["n1", 1]]) } })],
    ["a toJSON that gives a DOM node", () => ({ note: { toJSON: () => document.createElement("div") } })],
    ["a toJSON that gives a Date, which is not asked again", () => ({ at: { toJSON: () => new Date(0) } })],
    ["a toJSON that gives a function", () => ({ note: { toJSON: () => () => {} } })],
    ["100,000-deep nesting", () => {
      let deep: unknown[] = [];
      for (let i = 0; i < 100_000; i++) deep = [deep];
      return { notes: deep };
    }],
  ])("refuses arguments holding %s at once, without sending them", async (_name, makeArgs) => {
    const { invoke } = await loadBridge();
    await expect(invoke("add_track_note", makeArgs())).rejects.toBe(
      "call refused: its arguments could not be read as JSON",
    );
    expect(post).not.toHaveBeenCalled();
  });

  it("sends what JSON defines: toJSON's value, a Proxy's data, no undefined member, null for NaN", async () => {
    const { invoke } = await loadBridge();
    const own = { id: "n1", toJSON: () => ({ id: "n1", own: true }) };
    const proxy = new Proxy({ id: "n2" }, {});
    await invoke("x", { at: new Date(0), own, proxy, skipped: undefined, position: Number.NaN });
    expect(post.mock.calls[0]).toEqual([
      "x",
      '{"at":"1970-01-01T00:00:00.000Z","own":{"id":"n1","own":true},"proxy":{"id":"n2"},"position":null}',
    ]);
  });

  it("reads each getter once", async () => {
    const { invoke } = await loadBridge();
    let reads = 0;
    const note = {
      get text() {
        reads += 1;
        return `read ${reads}`;
      },
    };
    await invoke("x", { note });
    expect(reads).toBe(1);
    expect(post.mock.calls[0]).toEqual(["x", '{"note":{"text":"read 1"}}']);
  });

  it("says arguments are too large when the engine cannot write them, unreadable when nested too deep", async () => {
    const { invoke } = await loadBridge();
    // What the program's engine throws for a string above its limit (about 341 MiB), which a
    // test cannot afford to build.
    const stringify = vi.spyOn(JSON, "stringify").mockImplementationOnce(() => {
      throw new RangeError("Out of memory");
    });
    await expect(invoke("plugin:fs|write_text_file", { path: "/b/x.txt", contents: "x" })).rejects.toBe(
      "call refused: its arguments are too large to send",
    );
    stringify.mockRestore();
    let deep: unknown[] = [];
    for (let i = 0; i < 100_000; i++) deep = [deep];
    await expect(invoke("x", { deep })).rejects.toBe("call refused: its arguments could not be read as JSON");
    expect(post).not.toHaveBeenCalled();
  });

  it("rejects without sending when the page has no bridge", async () => {
    const { invoke } = await loadBridge();
    delete window.__OSTREL_IPC__;
    await expect(invoke("get_audio_status")).rejects.toBe(
      "The native bridge is not available for command get_audio_status",
    );
    expect(post).not.toHaveBeenCalled();
  });
});

describe("events", () => {
  it("registers with the native side and hands each parsed payload to the listener", async () => {
    const { listen } = await loadBridge();
    const seen: unknown[] = [];
    await listen<string>("theme_changed", (e) => seen.push([e.event, e.payload]));
    expect(sent()).toEqual([{ cmd: "plugin:event|listen", payload: { event: "theme_changed" } }]);
    nativeDispatch("theme_changed", '"mocha"');
    nativeDispatch("menu_file_open", "null");
    nativeDispatch("theme_changed", '"latte"');
    expect(seen).toEqual([
      ["theme_changed", "mocha"],
      ["theme_changed", "latte"],
    ]);
  });

  it("delivers events that arrive before the native side confirms the listener", async () => {
    const { listen } = await loadBridge();
    let confirm!: (reply: string) => void;
    responder = () => new Promise<string>((resolve) => (confirm = resolve));
    const seen: unknown[] = [];
    const pending = listen("menu_recent_open", (e) => seen.push(e.payload));
    nativeDispatch("menu_recent_open", '"/books/a.m4b"');
    confirm(envelope({ value: null }));
    await pending;
    expect(seen).toEqual(["/books/a.m4b"]);
  });

  it("removes the listener at once, even when the native unlisten never answers", async () => {
    const { listen } = await loadBridge();
    const handler = vi.fn();
    const unlisten = await listen("theme_changed", handler);
    responder = () => new Promise<string>(() => {});
    unlisten();
    nativeDispatch("theme_changed", '"mocha"');
    expect(handler).not.toHaveBeenCalled();
    expect(sent().map((m) => [m.cmd, m.payload])).toEqual([
      ["plugin:event|listen", { event: "theme_changed" }],
      ["plugin:event|unlisten", { event: "theme_changed" }],
    ]);
    unlisten();
    expect(post).toHaveBeenCalledTimes(2);
  });

  it("keeps the other listeners of an event when one goes (a page mounted twice)", async () => {
    const { listen } = await loadBridge();
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await listen("theme_changed", first);
    const unlistenSecond = await listen("theme_changed", second);
    unlistenFirst();
    nativeDispatch("theme_changed", '"frappe"');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ event: "theme_changed", payload: "frappe" });
    expect(sent().filter((m) => m.cmd === "plugin:event|unlisten")).toHaveLength(0);
    unlistenSecond();
    expect(sent().filter((m) => m.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("drops the listener when the native side refuses it", async () => {
    const { listen } = await loadBridge();
    responder = () => ({ error: "Command plugin:event|listen not allowed by ACL" });
    const handler = vi.fn();
    await expect(listen("theme_changed", handler)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    nativeDispatch("theme_changed", '"mocha"');
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps delivering when one listener throws", async () => {
    const { listen } = await loadBridge();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    await listen("menu_file_open", () => {
      throw new Error("boom");
    });
    await listen("menu_file_open", after);
    nativeDispatch("menu_file_open", "null");
    expect(after).toHaveBeenCalledWith({ event: "menu_file_open", payload: null });
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });

  it("emits to every page with the payload, null when none is given", async () => {
    const { emit } = await loadBridge();
    await emit("theme_changed", "macchiato");
    await emit("ping");
    expect(sent().map((m) => [m.cmd, m.payload])).toEqual([
      ["plugin:event|emit", { event: "theme_changed", payload: "macchiato" }],
      ["plugin:event|emit", { event: "ping", payload: null }],
    ]);
  });
});

describe("platform services", () => {
  it("opens the file dialog with the given options only", async () => {
    const { openDialog } = await loadBridge();
    responder = () => ({ value: ["/b/one.mp3", "/b/TWO.MP3"] });
    const filters = [{ name: "Audio Files", extensions: ["mp3", "m4b"] }];
    await expect(openDialog({ multiple: true, filters })).resolves.toEqual(["/b/one.mp3", "/b/TWO.MP3"]);
    responder = () => ({ value: null });
    await expect(openDialog({ title: "Import corrections" })).resolves.toBeNull();
    expect(sent().map((m) => [m.cmd, m.payload])).toEqual([
      ["plugin:dialog|open", { options: { multiple: true, filters } }],
      ["plugin:dialog|open", { options: { title: "Import corrections" } }],
    ]);
  });

  it("opens the save dialog with a proposed name", async () => {
    const { saveDialog } = await loadBridge();
    responder = () => ({ value: "/home/u/notes.tsv" });
    const filters = [{ name: "Text", extensions: ["tsv"] }];
    await expect(saveDialog({ title: "Export notes", defaultPath: "notes.tsv", filters })).resolves.toBe(
      "/home/u/notes.tsv",
    );
    expect(sent()[0]).toMatchObject({
      cmd: "plugin:dialog|save",
      payload: { options: { title: "Export notes", defaultPath: "notes.tsv", filters } },
    });
  });

  it("writes a text file, reads the version and restarts", async () => {
    const { writeTextFile, getVersion, relaunch } = await loadBridge();
    responder = (cmd) => (cmd === "plugin:app|version" ? { value: "0.0.8" } : { value: null });
    await writeTextFile("/home/u/notes.tsv", "page\tline\n");
    await expect(getVersion()).resolves.toBe("0.0.8");
    await relaunch();
    expect(sent().map((m) => [m.cmd, m.payload])).toEqual([
      ["plugin:fs|write_text_file", { path: "/home/u/notes.tsv", contents: "page\tline\n" }],
      ["plugin:app|version", {}],
      ["plugin:process|restart", {}],
    ]);
  });

  it("passes a refused write on as its text", async () => {
    const { writeTextFile } = await loadBridge();
    responder = () => ({ error: "forbidden path: /etc/x" });
    await expect(writeTextFile("/etc/x", "")).rejects.toBe("forbidden path: /etc/x");
  });
});

describe("updater", () => {
  it("answers null when no newer version is offered, passing the time-out", async () => {
    const { checkForUpdate } = await loadBridge();
    await expect(checkForUpdate({ timeout: 30000 })).resolves.toBeNull();
    expect(sent()).toEqual([{ cmd: "plugin:updater|check", payload: { timeout: 30000 } }]);
  });

  it("follows only its own download's events and stops listening when the install ends", async () => {
    const { checkForUpdate } = await loadBridge();
    let finishInstall: (reply: string) => void = () => {};
    responder = (cmd) => {
      if (cmd === "plugin:updater|check") {
        return { value: { rid: 7, version: "v1.2.3", currentVersion: "0.0.8", body: "", date: null } };
      }
      if (cmd === "plugin:updater|download_and_install") return new Promise<string>((r) => (finishInstall = r));
      return { value: null };
    };
    const update = await checkForUpdate({ timeout: 30000 });
    expect(update).toMatchObject({ rid: 7, version: "v1.2.3", currentVersion: "0.0.8", body: "" });
    const seen: unknown[] = [];
    const done = update!.downloadAndInstall((e) => seen.push(e));
    await vi.waitFor(() => expect(sent().map((m) => m.cmd)).toContain("plugin:updater|download_and_install"));
    expect(sent().find((m) => m.cmd === "plugin:updater|download_and_install")!.payload).toEqual({ rid: 7 });
    nativeDispatch("updater:download", JSON.stringify({ rid: 7, event: "Started", data: { contentLength: 10 } }));
    nativeDispatch("updater:download", JSON.stringify({ rid: 6, event: "Progress", data: { chunkLength: 99 } }));
    nativeDispatch("updater:download", JSON.stringify({ rid: 7, event: "Progress", data: { chunkLength: 4 } }));
    nativeDispatch("updater:download", JSON.stringify({ rid: 7, event: "Finished", data: null }));
    finishInstall(envelope({ value: null }));
    await done;
    expect(seen).toEqual([
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 4 } },
      { event: "Finished", data: null },
    ]);
    expect(sent().at(-1)).toMatchObject({ cmd: "plugin:event|unlisten", payload: { event: "updater:download" } });
  });

  it("rejects with the native text and still stops listening when the install fails", async () => {
    const { checkForUpdate } = await loadBridge();
    responder = (cmd) => {
      if (cmd === "plugin:updater|check") return { value: { rid: 1, version: "1.0.0", currentVersion: "0.0.8" } };
      if (cmd === "plugin:updater|download_and_install") {
        return { error: "The update's signature does not match the downloaded file." };
      }
      return { value: null };
    };
    const update = await checkForUpdate();
    await expect(update!.downloadAndInstall()).rejects.toBe("The update's signature does not match the downloaded file.");
    expect(sent().at(-1)).toMatchObject({ cmd: "plugin:event|unlisten" });
  });
});
