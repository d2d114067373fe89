'use strict';
// The provider dialogs and pages at the 1024 px window and in a 720 px tab
// (support/look.js says what is checked).
const { lookTest } = require('./support/look');

lookTest('the dialogs keep two columns at 1024 px and nothing is wider than a 720 px tab', { narrow: true });
