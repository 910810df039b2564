window.__OSTREL_IPC__ = { key: "{key}" };
