// The registry through which page modules offer their hooks to the shell. A
// page registers once, by name, as main.js imports it; the shell only calls
// what is registered, so a hook that no page offers is a visible fault (see
// callPageHook in hooks.js) instead of a silent no-op.
import { defineTexts } from './texts.js';

export const LumenholdPages = (() => {
  const pages = new Map();

  // `table` holds the page's own texts and element rows, merged into the
  // page's text table here.
  function define(page, hooks, table) {
    if (pages.has(page)) throw new Error('page defined twice: ' + page);
    if (table) defineTexts(page, table.texts, table.elementTexts);
    const own = {};
    Object.keys(hooks || {}).forEach((name) => {
      if (typeof hooks[name] !== 'function')
        throw new Error('hook ' + page + '.' + name + ' is not a function');
      own[name] = hooks[name];
    });
    pages.set(page, Object.freeze(own));
  }

  function hook(page, name) {
    const hooks = pages.get(page);
    return hooks && Object.prototype.hasOwnProperty.call(hooks, name) ? hooks[name] : null;
  }

  return Object.freeze({
    define,
    hook,
    has: (page) => pages.has(page),
    pages: () => [...pages.keys()],
    hooksOf: (page) => Object.keys(pages.get(page) || {}),
  });
})();
