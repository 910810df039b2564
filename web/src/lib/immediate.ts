// React's scheduler runs its tasks (renders outside events, passive effects) through
// `setImmediate` when there is one, else through a MessageChannel. This web view carries
// MessagePort messages, even between two ports of one page, through its network process and
// back, so while a book plays each of those tasks cost two trips between processes. A message
// the window posts to itself stays in the page: `setImmediate` is made from that, before React
// is loaded (the first import of main.tsx and guide.tsx).

type Task = () => void;

export function installImmediate(target: Window & typeof globalThis = window): void {
  if (typeof (target as { setImmediate?: unknown }).setImmediate === "function") return;
  const tag = `ostrel-immediate-${Math.random().toString(36).slice(2)}`;
  const tasks = new Map<number, Task>();
  let next = 1;
  target.addEventListener("message", (event: MessageEvent) => {
    if (typeof event.data !== "string" || !event.data.startsWith(tag)) return;
    event.stopImmediatePropagation();
    const id = Number(event.data.slice(tag.length + 1));
    const task = tasks.get(id);
    if (!task) return;
    tasks.delete(id);
    task();
  });
  const setImmediate = (callback: (...args: unknown[]) => void, ...args: unknown[]): number => {
    const id = next++;
    tasks.set(id, () => callback(...args));
    target.postMessage(`${tag}:${id}`, "*");
    return id;
  };
  const clearImmediate = (id: number): void => void tasks.delete(id);
  Object.assign(target, { setImmediate, clearImmediate });
}

if (typeof window !== "undefined") installImmediate();
