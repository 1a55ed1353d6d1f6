// Host events

const HOST_EVENTS_RETRY_MS = 300;

let hostEventsBound = false;

function bindHostEvents() {
  if (hostEventsBound) return;
  const host = window.kovrixHost;
  if (!host || typeof host.listen !== 'function') return;
  hostEventsBound = true;
  const on = (name, action) => {
    try {
      const pending = host.listen(name, (event) => {
        try {
          action(event ? event.payload : undefined);
        } catch (err) {
          warn('event failed', name, err);
        }
      });
      if (pending && typeof pending.catch === 'function') pending.catch((err) => warn('listen failed', name, err));
    } catch (err) {
      warn('listen failed', name, err);
    }
  };
  on('toggle-playback', () => togglePlayback());
  on('play-station', (id) => {
    if (id !== undefined && id !== null) window.__ZUNA__.openStation(id);
  });
  on('ask-quit', () => {
    if (typeof handleCloseRequest === 'function') handleCloseRequest();
  });
  on('check-update', () => {
    if (typeof checkForUpdate === 'function') checkForUpdate(true);
  });
  on('open-settings', () => {
    if (typeof openSettings === 'function') openSettings();
  });
  on('station-prev', () => {
    if (typeof switchMiniStation === 'function') switchMiniStation(-1);
  });
  on('station-next', () => {
    if (typeof switchMiniStation === 'function') switchMiniStation(1);
  });
  on('toggle-mini', () => {
    const mini = typeof isMini !== 'undefined' && isMini;
    if (mini && typeof exitMiniMode === 'function') exitMiniMode();
    else if (!mini && typeof enterMiniMode === 'function') enterMiniMode();
  });
  on('autostart-changed', () => {
    if (typeof refreshAutostartRow === 'function') refreshAutostartRow();
  });
  on('volume-up', () => {
    if (typeof onOsVolumeDelta === 'function') onOsVolumeDelta(5);
  });
  on('volume-down', () => {
    if (typeof onOsVolumeDelta === 'function') onOsVolumeDelta(-5);
  });
  on('volume-mute', () => {
    if (typeof onOsVolumeMute === 'function') onOsVolumeMute();
  });
}
