// Runs in the page's main world, before the page's own scripts, in the main frame of our pages.
// `window.__OSTREL_IPC__.post(cmd, argsJson)` sends a call whose arguments are JSON text and
// resolves with the answer envelope's JSON text. The call and its answer cross between the page's
// world and the bridge's as DOM events on the window, whose details are copied, so only texts and
// numbers travel; arguments of any other kind are sent as unreadable and refused natively.
// One listener settles every answer by its call's id, so a burst of calls costs each the same.
(() => {
  let last = 0;
  const pending = new Map();
  window.addEventListener('ostrel-answer', (e) => {
    const answer = e.detail;
    if (!Array.isArray(answer)) return;
    const resolve = pending.get(answer[0]);
    if (resolve === undefined) return;
    pending.delete(answer[0]);
    resolve(answer[1]);
  });
  const sendable = (v) => v === undefined || typeof v === 'string';
  const post = (cmd, args) => new Promise((resolve) => {
    const id = ++last;
    pending.set(id, resolve);
    const readable = sendable(args);
    window.dispatchEvent(new CustomEvent('ostrel-call',
      { detail: [id, typeof cmd === 'string' ? cmd : null, readable ? args : undefined, readable] }));
  });
  window.__OSTREL_IPC__ = { post };
})();
