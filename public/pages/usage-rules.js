// The pure rules of the usage page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

const DAY_SECONDS = 86400;

function localMidnightSeconds(nowMs, daysBack) {
  var date = new Date(nowMs);
  date.setHours(0, 0, 0, 0);
  date.setDate(date.getDate() - daysBack);
  return Math.floor(date.getTime() / 1000);
}

function finiteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value);
}

function resolveUsageRange(range, options) {
  var opts = options || {};
  var nowMs = finiteNumber(opts.nowMs) ? opts.nowMs : Date.now();
  var now = Math.floor(nowMs / 1000);
  switch (range) {
    case 'today':
      return {
        startTs: localMidnightSeconds(nowMs, 0),
        endTs: localMidnightSeconds(nowMs, -1) - 1,
      };
    case '1d':
      return { startTs: now - DAY_SECONDS, endTs: now };
    case '7d':
      return { startTs: localMidnightSeconds(nowMs, 6), endTs: now };
    case '14d':
      return { startTs: localMidnightSeconds(nowMs, 13), endTs: now };
    case '30d':
      return { startTs: localMidnightSeconds(nowMs, 29), endTs: now };
    case 'custom': {
      var start = finiteNumber(opts.customStartTs) ? opts.customStartTs : now - DAY_SECONDS;
      var end = now;
      if (opts.customLiveEnd === false)
        end = finiteNumber(opts.customEndTs) ? opts.customEndTs : null;
      return { startTs: start, endTs: end };
    }
    default:
      return { startTs: null, endTs: null };
  }
}

// A local calendar day as YYYY-MM-DD.
function localDateText(date) {
  var pad = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}

// YYYY-MM-DD as the local midnight of that day, or null.
function localDay(text) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text || ''));
  if (!m) return null;
  var day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return localDateText(day) === m[0] ? day : null;
}

// The daily axis of a range without a start ("all"): every local calendar
// day from the first day with use to today (or to the last day with use
// when that is later), days without use among them, and no more than the
// newest `maxDays`. `dates` are the days with use, as YYYY-MM-DD.
function allRangeDays(dates, nowMs, maxDays) {
  var days = (Array.isArray(dates) ? dates : []).map(localDay).filter(Boolean);
  if (!days.length || !(maxDays > 0)) return [];
  var today = new Date(finiteNumber(nowMs) ? nowMs : Date.now());
  today.setHours(0, 0, 0, 0);
  var first = days.reduce((a, b) => (b < a ? b : a));
  var last = days.reduce((a, b) => (b > a ? b : a), today);
  var earliest = new Date(last.getTime());
  earliest.setDate(earliest.getDate() - (maxDays - 1));
  var day = new Date(Math.max(first.getTime(), earliest.getTime()));
  var out = [];
  while (day <= last) {
    out.push(localDateText(day));
    day.setDate(day.getDate() + 1);
  }
  return out;
}

export { allRangeDays, resolveUsageRange };
