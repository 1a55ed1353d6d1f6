// The page-host contract, filled in from the build configuration (cmake/contract.cmake), where it is
// written once for both sides: the host's commands and events, the main window's sizes and the
// relay's first port. Never write one of these values anywhere else in the page.

export const HOST_COMMANDS = Object.freeze([@KOVRIX_HOST_COMMANDS_JS@]);
const HOST_EVENTS = Object.freeze([@KOVRIX_HOST_EVENTS_JS@]);
// The page also accepts a station to open from any host, although this program's host never sends it.
export const PAGE_EVENTS = Object.freeze([...HOST_EVENTS, 'play-station']);

// The full window, in logical pixels.
export const FULL_W = @KOVRIX_WINDOW_W@;
export const FULL_H = @KOVRIX_WINDOW_H@;
export const FULL_MIN_W = @KOVRIX_WINDOW_MIN_W@;
export const FULL_MIN_H = @KOVRIX_WINDOW_MIN_H@;

// Where the relay listens unless the host names another address.
export const DEFAULT_PROXY_BASE = 'http://127.0.0.1:@KOVRIX_RELAY_FIRST_PORT@';
