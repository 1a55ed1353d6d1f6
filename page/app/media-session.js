// Media session: the web platform's and, through the host, the operating system's

import { ORIGIN, els, runDetached, stationById } from './core.js';
import { prefs } from './prefs.js';
import { hostInvoke } from './host.js';
import { pauseFromOutside, playFromOutside } from './playback.js';
import { coverLib, streamAudible } from './nowplaying.js';
import {
  coverOf, currentVolume, onPlayerChange, playingStationId, shownStation, trackOf,
} from './player.js';

// Each says which state is wanted, for the station that plays (or the one played last).
const MEDIA_ACTION_HANDLERS = Object.freeze({
  play: () => playFromOutside(),
  pause: () => pauseFromOutside(),
  stop: () => pauseFromOutside(),
});
const MEDIA_ACTIONS = Object.keys(MEDIA_ACTION_HANDLERS);

function mediaAlbum(s) {
  return 'KOVRIX · ' + s.genre;
}

function playerCoverShown() {
  const img = els.pCover;
  return !!img && !img.hidden && img.naturalWidth > 0;
}

function applyWebMediaSession(track, album, artwork) {
  const nav = typeof navigator !== 'undefined' ? navigator : null;
  const session = nav && nav.mediaSession;
  if (!session || typeof MediaMetadata !== 'function') return;
  try {
    session.metadata = new MediaMetadata({ title: track.title, artist: track.artist, album, artwork });
  } catch (_) {
    /* an older web view refuses the metadata; the host is still told below */
  }
  for (const action of MEDIA_ACTIONS) {
    try {
      session.setActionHandler(action, MEDIA_ACTION_HANDLERS[action]);
    } catch (_) {
      /* an action this web view does not know */
    }
  }
}

// The cover address that last went to the media session together with a title.
export let lastCoverUrl = '';

export function lastCoverAddress() {
  return lastCoverUrl;
}

// A station opens with no cover: the previous station's must not come back with the cover switch.
export function forgetLastCover() {
  lastCoverUrl = '';
}

// The record last sent to the host. With the list on top a change of play state goes out on it, so
// the desktop's controls never say "playing" over a stream that has stopped.
let lastOsNowPlaying = null;

function sendOsNowPlaying(record) {
  lastOsNowPlaying = record;
  const pending = hostInvoke('set_os_now_playing', record);
  if (pending && typeof pending.catch === 'function') pending.catch(() => {});
}

// The desktop's media controls show the page's volume once a record went out.
export function publishOsVolume() {
  const volume = currentVolume();
  if (lastOsNowPlaying && lastOsNowPlaying.volume !== volume) {
    sendOsNowPlaying(Object.assign({}, lastOsNowPlaying, { volume }));
  }
}

// A change of what plays or of the engine's state is published once the step that made it is over
// (a start has asked the element to play by then); several in one step go out as one record.
let enginePublishQueued = false;

function publishEngineChange() {
  if (enginePublishQueued) return;
  enginePublishQueued = true;
  Promise.resolve().then(() => {
    enginePublishQueued = false;
    runDetached('updateMediaSession', () => updateMediaSession());
  });
}

onPlayerChange((what) => {
  if (what === 'level') publishOsVolume();
  else if (what === 'engine') publishEngineChange();
});

// The record is the playing station's, whatever screen is on top; with nothing playing, the shown
// station's. Title and cover are optional: without them the station's last known track and cover
// address are used.
export function updateMediaSession(title, coverUrl) {
  const s = stationById(playingStationId()) || shownStation();
  if (!s) {
    const playing = streamAudible();
    if (lastOsNowPlaying && lastOsNowPlaying.playing !== playing) {
      sendOsNowPlaying(Object.assign({}, lastOsNowPlaying, { playing }));
    }
    return;
  }
  const shown = shownStation() === s;
  if (coverUrl !== undefined && shown) lastCoverUrl = coverUrl === null ? '' : String(coverUrl);
  const lib = coverLib();
  const text = title ? String(title) : trackOf(s.id);
  let track;
  if (lib) {
    track = lib.splitTrack(text, s.name);
  } else {
    const trimmed = text.trim();
    track = { artist: s.name, title: trimmed || s.name };
  }
  const album = mediaAlbum(s);
  const osCover = !!prefs.osCover;
  // On its own screen: whichever cover the player shows at this moment (a title change publishes
  // before the swap). Elsewhere: the station's last cover address.
  const raw = shown ? (playerCoverShown() ? lastCoverUrl : '') : coverUrl || coverOf(s.id);
  const cover = osCover && lib && raw ? lib.absoluteCoverUrl(raw, ORIGIN) : '';
  const artwork = lib ? lib.artworkList(cover, osCover) : [];

  const record = {
    enabled: osCover,
    playing: streamAudible(),
    title: track.title,
    artist: track.artist,
    album,
    coverUrl: cover,
    volume: currentVolume(),
  };
  // Every poll asks again: the same record changes nothing on the desktop and is not sent.
  if (sameRecord(record, lastOsNowPlaying)) return;
  applyWebMediaSession(track, album, artwork);
  sendOsNowPlaying(record);
}

function sameRecord(a, b) {
  return !!b && Object.keys(a).every((k) => a[k] === b[k]) && Object.keys(b).length === Object.keys(a).length;
}
