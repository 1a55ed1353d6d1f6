// Host events

import { stationById, warn } from './core.js';
import { flushPrefs } from './prefs.js';
import { openPlayer } from './screens.js';
import { PAGE_EVENTS } from './contract.js';
import { pauseFromOutside, playFromOutside, toggleFromOutside } from './playback.js';
import { openSettings, refreshAutostartRow } from './settings.js';
import { checkForUpdate, handleCloseRequest } from './dialogs.js';
import { onOsVolumeDelta, onOsVolumeMute } from './volume.js';
import { setVolume } from './level.js';
import { enterMiniMode, exitMiniMode, isMiniMode, switchMiniStation } from './mini.js';

export const HOST_EVENTS_RETRY_MS = 300;

let hostEventsBound = false;

function openStationScreen(id) {
  const s = stationById(id);
  if (s) openPlayer(s, { instant: true });
}

export function bindHostEvents() {
  if (hostEventsBound) return;
  const host = window.kovrixHost;
  if (!host || typeof host.listen !== 'function') return;
  hostEventsBound = true;
  const on = (name, action) => {
    if (!PAGE_EVENTS.includes(name)) {
      warn('not a host event', name);
      return;
    }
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
  on('toggle-playback', () => toggleFromOutside());
  on('play-playback', () => playFromOutside());
  on('pause-playback', () => pauseFromOutside());
  on('play-station', (id) => {
    if (id !== undefined && id !== null) openStationScreen(id);
  });
  // The host ends the program shortly after this: what waits for the save delay is written now.
  on('flush-prefs', () => flushPrefs());
  on('ask-quit', () => {
    handleCloseRequest();
  });
  on('check-update', () => {
    checkForUpdate(true);
  });
  on('open-settings', () => {
    openSettings();
  });
  on('station-prev', () => {
    switchMiniStation(-1);
  });
  on('station-next', () => {
    switchMiniStation(1);
  });
  on('toggle-mini', () => {
    if (isMiniMode()) exitMiniMode();
    else enterMiniMode();
  });
  on('autostart-changed', () => {
    refreshAutostartRow();
  });
  on('volume-up', () => {
    onOsVolumeDelta(5);
  });
  on('volume-down', () => {
    onOsVolumeDelta(-5);
  });
  on('volume-mute', () => {
    onOsVolumeMute();
  });
  // The desktop's media controls set a volume of 0 to 100.
  on('volume-set', (value) => {
    if (typeof value === 'number' && Number.isFinite(value)) setVolume(value);
  });
}
