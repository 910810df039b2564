import { installImmediate } from "./immediate";

type Immediate = {
  setImmediate: (callback: (...args: unknown[]) => void, ...args: unknown[]) => number;
  clearImmediate: (id: number) => void;
};

// A window whose posted messages wait until `deliver`, as the engine's event loop would.
function fakeWindow() {
  const posted: unknown[] = [];
  const target = Object.assign(new EventTarget(), { postMessage: (data: unknown) => void posted.push(data) });
  const deliver = () => {
    for (const data of posted.splice(0)) target.dispatchEvent(new MessageEvent("message", { data }));
  };
  installImmediate(target as unknown as Window & typeof globalThis);
  return { win: target as unknown as Immediate & EventTarget, deliver, posted };
}

describe("setImmediate made from messages the window posts to itself", () => {
  it("runs each task later, once, in order, with its arguments; a cleared one never", () => {
    const { win, deliver } = fakeWindow();
    const ran: string[] = [];
    win.setImmediate((a, b) => ran.push(`first ${a} ${b}`), 1, 2);
    const cleared = win.setImmediate(() => ran.push("cleared"));
    win.setImmediate(() => ran.push("third"));
    win.clearImmediate(cleared);
    expect(ran).toEqual([]);
    deliver();
    expect(ran).toEqual(["first 1 2", "third"]);
    deliver();
    expect(ran).toEqual(["first 1 2", "third"]);
  });

  it("keeps its own messages from the page's listeners and leaves the page's messages alone", () => {
    const { win, deliver, posted } = fakeWindow();
    const heard: unknown[] = [];
    win.addEventListener("message", (e) => heard.push((e as MessageEvent).data));
    win.setImmediate(() => {});
    posted.push("the page's own", { also: "the page's" });
    deliver();
    expect(heard).toEqual(["the page's own", { also: "the page's" }]);
  });

  it("leaves a setImmediate the window already has", () => {
    const own = () => 0;
    const target = Object.assign(new EventTarget(), { setImmediate: own, postMessage: () => {} });
    installImmediate(target as unknown as Window & typeof globalThis);
    expect(target.setImmediate).toBe(own);
  });
});
