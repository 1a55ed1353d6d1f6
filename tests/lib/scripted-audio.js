'use strict';
// An <audio> element that does only what the engine asks of it; play() requests are settled by hand.
function scriptedAudio() {
  return {
    volume: 1,
    muted: false,
    paused: true,
    readyState: 0,
    error: null,
    crossOrigin: null,
    _src: '',
    loads: [],
    plays: [],
    getAttribute(name) {
      return name === 'src' && this._src ? this._src : null;
    },
    removeAttribute(name) {
      if (name === 'src') this._src = '';
    },
    set src(v) {
      this._src = v;
      this.loads.push({ url: v, crossOrigin: this.crossOrigin });
    },
    get src() {
      return this._src;
    },
    load() {
      this.error = null; // a new load forgets the previous address's error
      this.paused = true;
      this.readyState = 0;
    },
    pause() {
      this.paused = true;
    },
    play() {
      this.paused = false;
      return new Promise((resolve, reject) => this.plays.push({ resolve, reject }));
    },
  };
}

module.exports = { scriptedAudio };
