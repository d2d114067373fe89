'use strict';
// Every page, tab and overlay at full width in English, light theme
// (support/look.js says what is checked).
const { lookTest } = require('./support/look');

lookTest('every page and tab looks whole in English, light theme', { modes: [['en', 'light']] });
