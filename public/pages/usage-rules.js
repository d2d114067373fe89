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

export { resolveUsageRange };
