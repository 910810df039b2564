import { readFileSync } from "node:fs";
import { resolve } from "node:path";

// The two scripts the native window layer puts into every page of ours, read from the folder
// the native build embeds them from: page_post.js in the page's world, carrier.js in the
// bridge's own world after the script that holds the key. Here both run in one fresh frame, in
// the window's order; the worlds are WebKit's to keep apart.
const scriptsDir = resolve(__dirname, "../../../src/shell/bridge");
const pagePost = readFileSync(resolve(scriptsDir, "page_post.js"), "utf8");
const carrier = readFileSync(resolve(scriptsDir, "carrier.js"), "utf8");

const KEY = "k3y-of-this-launch";

// What the carrier hands the native message handler.
type Message = { key: string; cmd: string | null; args?: string; unreadable?: true };
type Post = (cmd: unknown, args?: unknown) => Promise<string>;

interface Handler {
  messages: Message[];
  // Settles the n-th message's reply (0-based) as the native side would.
  reply(n: number, text: unknown): void;
  refuse(n: number, error: unknown): void;
}

interface Frame {
  window: Window & typeof globalThis;
  post: Post;
  handler: Handler;
}

// A frame with the scripts in place and a native handler whose replies the test settles.
function frameWithBridge(postMessage?: (message: Message) => Promise<unknown>): Frame {
  const element = document.createElement("iframe");
  document.body.append(element);
  const win = element.contentWindow as Window & typeof globalThis;
  const messages: Message[] = [];
  const replies: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const webkitHandler = {
    postMessage:
      postMessage ??
      ((message: Message) => {
        messages.push(message);
        return new Promise((resolve, reject) => replies.push({ resolve, reject }));
      }),
  };
  Object.assign(win, { webkit: { messageHandlers: { ostrel: webkitHandler } } });
  win.eval(`window.__OSTREL_IPC__ = { key: ${JSON.stringify(KEY)} };`);
  win.eval(carrier);
  win.eval(pagePost);
  const ipc = win.__OSTREL_IPC__ as unknown as { post: Post };
  return {
    window: win,
    post: ipc.post,
    handler: {
      messages,
      reply: (n, text) => replies[n].resolve(text),
      refuse: (n, error) => replies[n].reject(error),
    },
  };
}

afterEach(() => {
  document.body.replaceChildren();
});

describe("the bridge's page scripts", () => {
  it("leave the page its post function and no key", () => {
    const { window: win } = frameWithBridge();
    expect(Object.keys(win.__OSTREL_IPC__ ?? {})).toEqual(["post"]);
  });

  it("settle every answer by its call's id, in whatever order the answers come", async () => {
    const { post, handler } = frameWithBridge();
    const answers: string[] = [];
    // A call reaches the handler as it is made: the events between the scripts are synchronous.
    const calls = ["first", "second", "third"].map((cmd) =>
      post(cmd, "{}").then((text) => answers.push(`${cmd}:${text}`)),
    );
    expect(handler.messages.map((m) => m.cmd)).toEqual(["first", "second", "third"]);

    // Each step waits for whichever call settles first, so a wrong match fails at once.
    handler.reply(2, "C");
    await Promise.race(calls);
    expect(answers).toEqual(["third:C"]);
    handler.reply(0, "A");
    await Promise.race([calls[0], calls[1]]);
    expect(answers).toEqual(["third:C", "first:A"]);
    handler.reply(1, "B");
    await calls[1];
    expect(answers).toEqual(["third:C", "first:A", "second:B"]);
  });

  it("settle a call once: a second answer for its id, or one for an id nobody waits for, changes nothing", async () => {
    const { window: win, post, handler } = frameWithBridge();
    const first = post("first", "{}");
    const second = post("second", "{}");
    handler.reply(0, "A");
    expect(await first).toBe("A");

    // Settled as they are dispatched: a wrong one would settle the second call before its own.
    for (const detail of [[1, "again"], [99, "stray"], "not a pair", null]) {
      win.dispatchEvent(new win.CustomEvent("ostrel-answer", { detail }));
    }
    handler.reply(1, "B");
    expect(await second).toBe("B");
  });

  it("add no listener per call, so a burst costs each call the same", async () => {
    const { window: win, post } = frameWithBridge();
    const added = vi.spyOn(win, "addEventListener");
    for (let i = 0; i < 1000; i++) void post("burst", "{}");
    expect(added).not.toHaveBeenCalled();
  });

  it.each<{ name: string; cmd: unknown; args?: unknown; message: Message }>([
    { name: "a call with JSON text", cmd: "c", args: '{"a":1}', message: { key: KEY, cmd: "c", args: '{"a":1}' } },
    { name: "a call without arguments", cmd: "c", message: { key: KEY, cmd: "c", args: undefined } },
    { name: "arguments that are an object", cmd: "c", args: { a: 1 }, message: { key: KEY, cmd: "c", unreadable: true } },
    { name: "arguments that are a number", cmd: "c", args: 7, message: { key: KEY, cmd: "c", unreadable: true } },
    { name: "arguments that are null", cmd: "c", args: null, message: { key: KEY, cmd: "c", unreadable: true } },
    { name: "a name that is not text", cmd: 42, args: "{}", message: { key: KEY, cmd: null, args: "{}" } },
  ])("carry $name to the handler with the key", ({ cmd, args, message }) => {
    const { post, handler } = frameWithBridge();
    void post(cmd, args);
    expect(handler.messages).toHaveLength(1);
    // Built in the frame's realm, so compared by value: an absent member and an undefined one are alike.
    expect(handler.messages[0]).toEqual(message);
  });

  it("give a call an error envelope when the handler fails, throws or answers with no text", async () => {
    const error = (text: string) => JSON.stringify({ ok: false, error: text });

    const refused = frameWithBridge();
    const refusedCall = refused.post("refused", "{}");
    refused.handler.refuse(0, new Error("handler gone"));
    expect(await refusedCall).toBe(error("Error: handler gone"));

    const malformed = frameWithBridge();
    const malformedCall = malformed.post("odd", "{}");
    malformed.handler.reply(0, { ok: true });
    expect(await malformedCall).toBe(error("Malformed answer to command odd"));

    const throwing = frameWithBridge(() => {
      throw new TypeError("cannot post");
    });
    expect(await throwing.post("thrown", "{}")).toBe(error("TypeError: cannot post"));
  });

  it("leave calls whose detail is not an id first to others", () => {
    const { window: win, handler } = frameWithBridge();
    for (const detail of ["text", null, ["1", "c", "{}", true], { 0: 1 }]) {
      win.dispatchEvent(new win.CustomEvent("ostrel-call", { detail }));
    }
    expect(handler.messages).toEqual([]);
  });
});
