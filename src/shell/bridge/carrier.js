// Runs in the bridge's own script world, after the script that holds the key: carries each call
// of page_post.js to the native message handler and its answer back. A call always gets an
// envelope, also when the handler itself fails.
(() => {
  const key = window.__OSTREL_IPC__.key;
  delete window.__OSTREL_IPC__;
  const handler = window.webkit.messageHandlers.ostrel;
  window.addEventListener('ostrel-call', (event) => {
    const call = event.detail;
    if (!Array.isArray(call) || typeof call[0] !== 'number') return;
    const [id, cmd, args, readable] = call;
    const answer = (text) => window.dispatchEvent(new CustomEvent('ostrel-answer', { detail: [id, text] }));
    const failed = (e) => answer(JSON.stringify({ ok: false, error: String(e) }));
    try {
      handler.postMessage(readable === true ? { key, cmd, args } : { key, cmd, unreadable: true }).then(
        (text) => (typeof text === 'string' ? answer(text) : failed('Malformed answer to command ' + cmd)), failed);
    } catch (e) {
      failed(e);
    }
  });
})();
