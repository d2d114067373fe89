// The pure rules of the toolbox page: they read only their arguments (and the
// clock where no time is passed), change nothing and touch no element.

function firstPresent(object, names) {
  for (var i = 0; i < names.length; i += 1) {
    if (object[names[i]] !== undefined && object[names[i]] !== null) return object[names[i]];
  }
  return undefined;
}

function getCodexSessionMetrics(snapshot) {
  var s = snapshot || {};
  var synced = firstPresent(s, ['syncedCodexThreads', 'syncedThreads', 'sessions']);
  var trashed = firstPresent(s, ['trashedCodexThreads', 'trashedThreads']);
  var syncedLength = Array.isArray(synced) ? synced.length : 0;
  var trashLength = Array.isArray(trashed) ? trashed.length : 0;
  var sync = s.sessionSync && typeof s.sessionSync === 'object' ? s.sessionSync : {};
  var explicit = sync.total !== undefined && sync.total !== null ? sync.total : s.syncedCount;
  var explicitCount = explicit === undefined || explicit === null ? NaN : Number(explicit);
  var count =
    Number.isFinite(explicitCount) && (explicitCount > 0 || syncedLength === 0)
      ? explicitCount
      : syncedLength;
  var lastSyncedAt = sync.lastSyncedAt || s.lastSyncedAt || '';
  return { count: count, trashCount: trashLength, lastSyncedAt: lastSyncedAt };
}

export { getCodexSessionMetrics };
