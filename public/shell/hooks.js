// How the shell reaches the pages: through the hooks each page registered
// with LumenholdPages.define, since a page module imports the shell and an
// import back would close a cycle. Pages call each other by import, except
// where that too would close one.

import { LumenholdPages } from '../pages/registry.js';

// The pages whose controls are wired once at start-up, in the order they
// registered.
export function pageBindOrder() {
  return LumenholdPages.pages().filter((page) => pageDeclares(page, 'bind'));
}

export function pageDeclares(page, name) {
  return LumenholdPages.hook(page, name) !== null;
}

// Calls a registered page hook. Asking for a hook no page registered is a
// fault of the caller and says so on the console.
export function callPageHook(page, name, ...args) {
  const fn = LumenholdPages.hook(page, name);
  if (!fn) {
    console.error('unknown page hook: ' + page + '.' + name);
    return undefined;
  }
  return fn(...args);
}
