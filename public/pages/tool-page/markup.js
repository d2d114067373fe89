// A tool page's markup, drawn from its row: the sidebar entry, the page
// section and the profile dialog, put into the places index.html keeps for
// them (`<template data-tool-pages="nav|section|dialog">`) in the order of
// the rows' `markup.rank`. The row's `markup` gives what differs from tool to
// tool: { rank, nav, section(page), dialog(page) }; the builders below draw
// what every tool shares.

import { esc } from '../../shell/dom.js';
import { toolPageId } from './pages.js';

// `<tag a="v">children</tag>`: an attribute of true is written bare, one of
// null, undefined or false not at all; children are markup, one per line.
export function el(tag, attrs, ...children) {
  const written = Object.entries(attrs || {})
    .filter(([, value]) => value !== null && value !== undefined && value !== false)
    .map(([name, value]) => (value === true ? ' ' + name : ' ' + name + '="' + esc(value) + '"'))
    .join('');
  const inner = children
    .flat(Infinity)
    .filter((child) => child !== null && child !== undefined && child !== '');
  const VOID = ['input', 'img'];
  if (VOID.includes(tag)) return '<' + tag + written + '>';
  return '<' + tag + written + '>' + inner.join('\n') + '</' + tag + '>';
}

// A text, or a text with its key: { text, key } (a `data-i18n` attribute).
function label(source) {
  return typeof source === 'string' ? { text: source, key: null } : source;
}

// ---- the sidebar entry ----

// { icon, iconClass, label, id, badge }; the entry names its page, shows its
// dot, and starts hidden when the page is not offered before any load.
export function navEntryHtml(page, nav, { offered, listed }) {
  return el(
    'button',
    {
      type: 'button',
      id: nav.id,
      class: 'sidebar-item',
      'data-console-page': page.key,
      'data-provider-nav': listed ? page.key : null,
      'data-icon-badge': nav.badge,
      hidden: !offered,
    },
    el('img', {
      class: 'sidebar-icon' + (nav.iconClass ? ' ' + nav.iconClass : ''),
      src: nav.icon,
      alt: '',
    }),
    el('span', { class: 'sidebar-label' }, esc(nav.label)),
    el('span', { id: toolPageId(page, 'NavState'), class: 'nav-state-dot' }),
  );
}

// ---- the page section ----

// A button of the page's header: [id suffix, 'primary' | 'secondary', text],
// the text a string or { text, key, span } (the key on a span inside).
export function headerButtonHtml(page, [suffix, kind, text]) {
  const { text: shown, key, span } = label(text);
  const inner = span ? el('span', { 'data-i18n': key }, esc(shown)) : esc(shown);
  return el(
    'button',
    {
      type: 'button',
      id: toolPageId(page, suffix),
      class: 'btn btn-' + kind,
      'data-i18n': span ? null : key,
    },
    inner,
  );
}

// A titled part of the page body: `suffix` names the heading (`…Title`) and
// the grid (`…Grid`) by the page's ids.
export function bodySectionHtml(page, { title, titleSuffix, gridSuffix, grid, id, hidden }) {
  const { text, key } = label(title);
  return el(
    'section',
    { id, class: 'status-section', hidden },
    el(
      'h2',
      { id: toolPageId(page, titleSuffix), class: 'section-title', 'data-i18n': key },
      esc(text),
    ),
    el('div', { id: toolPageId(page, gridSuffix), class: grid }),
  );
}

// The status card's and the profile cards' sections.
export function statusSectionHtml(page, title) {
  return bodySectionHtml(page, {
    title,
    titleSuffix: 'StatusSectionTitle',
    gridSuffix: 'StatusGrid',
    grid: 'status-grid',
  });
}

export function profilesSectionHtml(page, title) {
  return bodySectionHtml(page, {
    title,
    titleSuffix: 'ProfilesSectionTitle',
    gridSuffix: 'ProfilesGrid',
    grid: 'profiles-grid',
  });
}

// The section: { title, titleId, subtitle, subtitleId, buttons, body } where
// the title and subtitle are texts (with their keys) and the body is markup,
// by default the status and profile sections titled `statusTitle` and
// `profilesTitle`.
export function pageSectionHtml(page, section) {
  const subtitle = label(section.subtitle);
  const body = section.body || [
    statusSectionHtml(page, section.statusTitle),
    profilesSectionHtml(page, section.profilesTitle),
  ];
  return el(
    'section',
    {
      id: toolPageId(page, 'Section'),
      class: 'console-page',
      'data-console-page-panel': page.key,
    },
    el(
      'header',
      { class: 'page-header' },
      el(
        'div',
        { class: 'page-heading' },
        el('h1', { id: section.titleId, class: 'page-title' }, esc(section.title)),
        el(
          'p',
          { id: section.subtitleId, class: 'page-subtitle', 'data-i18n': subtitle.key },
          esc(subtitle.text),
        ),
      ),
      el(
        'div',
        { class: 'page-actions' },
        section.buttons.map((button) => headerButtonHtml(page, button)),
      ),
    ),
    el('div', { id: toolPageId(page, 'PageBody'), class: 'page-body' }, body),
  );
}

// ---- the profile dialog ----

// A form group: its label (a text, or { text, key, id }) for `input`, the
// input, what follows it. `wide` puts it across both columns.
export function fieldHtml({ label: source, labelId, input, after, wide, inputId }) {
  const { text, key } = label(source);
  return el(
    'div',
    { class: 'form-group' + (wide ? ' form-wide' : '') },
    el('label', { id: labelId, class: 'form-label', for: inputId, 'data-i18n': key }, esc(text)),
    input,
    after,
  );
}

// The preset list with its hint.
export function presetFieldHtml(page, { label: text, hint }) {
  const select = toolPageId(page, 'PresetSelect');
  return fieldHtml({
    label: text,
    labelId: toolPageId(page, 'PresetLabel'),
    inputId: select,
    input: el('select', { id: select }),
    after: el('div', { id: toolPageId(page, 'PresetHint'), class: 'form-hint' }, esc(hint)),
  });
}

// The profile name with the line its check writes.
export function nameFieldHtml(page, { label: text, labelId, placeholder, placeholderKey }) {
  const input = toolPageId(page, 'ProfileName');
  return fieldHtml({
    label: text,
    labelId,
    inputId: input,
    input: el('input', {
      id: input,
      type: 'text',
      required: true,
      autocomplete: 'off',
      placeholder,
      'data-i18n-placeholder': placeholderKey,
    }),
    after: el('div', {
      id: toolPageId(page, 'ProfileNameError'),
      class: 'form-error',
      hidden: true,
    }),
  });
}

// A secret or address input with its buttons beside it, inside the field.
function inputWithActions(input, actions) {
  return el('div', { class: 'input-with-actions' }, input, actions);
}

// The key, with its show and paste buttons.
export function apiKeyFieldHtml(page, { label: text, labelId, placeholder, wide }) {
  const input = toolPageId(page, 'ApiKey');
  return fieldHtml({
    label: text,
    labelId,
    inputId: input,
    wide,
    input: inputWithActions(
      el('input', {
        id: input,
        type: 'password',
        required: true,
        autocomplete: 'off',
        spellcheck: 'false',
        placeholder,
      }),
      el('div', { 'data-api-key-actions': input }),
    ),
  });
}

// The base URL, with the model list and endpoint test buttons, and the
// results of both below it (`results`: the ids of the boxes after it).
export function baseUrlFieldHtml(
  page,
  { label: text, labelId, placeholder, placeholderKey, required, results, idPrefix },
) {
  const input = toolPageId(page, 'BaseUrl');
  return fieldHtml({
    label: text,
    labelId,
    inputId: input,
    input: inputWithActions(
      el('input', {
        id: input,
        type: 'text',
        required,
        autocomplete: 'off',
        spellcheck: 'false',
        placeholder,
        'data-i18n-placeholder': placeholderKey,
      }),
      el('div', {
        'data-base-url-actions': page.key,
        // The buttons drawn there take their ids after it.
        'data-id-prefix':
          idPrefix || toolPageId(page, 'ModelFetchBtn').replace(/ModelFetchBtn$/, ''),
      }),
    ),
    after: results,
  });
}

export function endpointResultsHtml(page, hidden) {
  return el('div', { id: toolPageId(page, 'EndpointResults'), class: 'endpoint-results', hidden });
}

export function modelResultsHtml(page) {
  return el('div', { id: toolPageId(page, 'ModelResults'), class: 'model-results' });
}

// A text input of the dialog: { suffix, label, labelId, placeholder,
// placeholderKey, hint, hintId, results, required, spellcheck, list }.
export function textFieldHtml(page, field) {
  const input = toolPageId(page, field.suffix);
  return fieldHtml({
    label: field.label,
    labelId: field.labelId,
    inputId: input,
    input: el('input', {
      id: input,
      type: 'text',
      required: field.required,
      autocomplete: 'off',
      list: field.list,
      spellcheck: field.spellcheck,
      placeholder: field.placeholder,
      'data-i18n-placeholder': field.placeholderKey,
    }),
    after: [
      field.hint === undefined
        ? null
        : el('div', { id: field.hintId, class: 'form-hint' }, esc(field.hint)),
      field.results ? modelResultsHtml(page) : null,
    ],
  });
}

// The dialog around the form: { title (a text with its key), form (its
// attributes), fields (markup), cancel and save (texts with their keys) }.
export function dialogHtml(page, dialog) {
  const id = (suffix) => toolPageId(page, suffix);
  const title = label(dialog.title);
  const cancel = label(dialog.cancel || '取消');
  const save = label(dialog.save || '保存');
  return el(
    'div',
    { id: id('ModalOverlay'), class: 'modal-overlay' },
    el(
      'div',
      {
        class: 'modal provider-config-modal',
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': id('ModalTitle'),
      },
      el(
        'div',
        { class: 'modal-header' },
        el(
          'h2',
          { id: id('ModalTitle'), class: 'modal-title', 'data-i18n': title.key },
          esc(title.text),
        ),
        el(
          'button',
          {
            type: 'button',
            id: id('ModalClose'),
            class: 'app-dialog-close',
            'aria-label': '关闭',
            'data-i18n-aria-label': 'close',
          },
          '×',
        ),
      ),
      el(
        'form',
        { id: id('ProfileForm'), ...dialog.form },
        dialog.fields,
        el(
          'div',
          { class: 'form-actions' },
          '<label class="checkbox-row">' +
            el('input', { id: id('SaveAndActivate'), type: 'checkbox' }) +
            ' <span data-i18n="saveAndActivate">保存并立即启用</span></label>',
          el(
            'button',
            {
              type: 'button',
              id: id('CancelBtn'),
              class: 'btn btn-secondary',
              'data-i18n': cancel.key,
            },
            esc(cancel.text),
          ),
          el(
            'button',
            {
              type: 'submit',
              id: id('SubmitBtn'),
              class: 'btn btn-primary',
              'data-i18n': save.key,
            },
            esc(save.text),
          ),
        ),
      ),
    ),
  );
}

// ---- drawing ----

const drawn = { nav: [], section: [], dialog: [] };

// Puts `html` into its place: after the tools of a lower rank drawn before.
function place(kind, rank, html) {
  const slot = document.querySelector('template[data-tool-pages="' + kind + '"]');
  if (!slot || !html) return;
  const next = drawn[kind].find((entry) => entry.rank > rank);
  const anchor = next ? next.first : slot;
  const parts = document.createRange().createContextualFragment(html);
  const first = parts.firstElementChild;
  anchor.before(parts);
  drawn[kind].push({ rank, first });
  drawn[kind].sort((a, b) => a.rank - b.rank);
}

// Draws a tool page's sidebar entry, section and dialog from its row.
export function drawToolPage(page, { offered, listed }) {
  const markup = page.row.markup;
  place('nav', markup.rank, navEntryHtml(page, markup.nav, { offered, listed }));
  place('section', markup.rank, markup.section(page));
  place('dialog', markup.rank, markup.dialog(page));
}
