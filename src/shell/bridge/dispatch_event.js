(function(i){if(i&&typeof i.dispatch==='function')i.dispatch({event},{payload});})(window.__OSTREL_IPC__);
