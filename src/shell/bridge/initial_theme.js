window.__INITIAL_THEME__ = '{theme}';if (document.documentElement) document.documentElement.setAttribute('data-theme', '{theme}');
