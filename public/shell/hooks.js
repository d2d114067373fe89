// How the shell reaches the pages: through the hooks each page registered
// with LumenholdPages.define. The shell imports no page; pages import the
// shell and each other.

import { LumenholdPages } from './registry.js';

// The pages that offer hook `name`, in the order they registered (the order
// main.js lists them in).
export function pagesDeclaring(name) {
  return LumenholdPages.pages().filter((page) => pageDeclares(page, name));
}

// The pages whose controls are wired once at start-up, in the order they
// registered.
export function pageBindOrder() {
  return pagesDeclaring('bind');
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
