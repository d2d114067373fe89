'use strict';
// Every page, tab and overlay at full width in Chinese, dark theme
// (support/look.js says what is checked).
const { lookTest } = require('./support/look');

lookTest('every page and tab looks whole in Chinese, dark theme', { modes: [['zh', 'dark']] });
