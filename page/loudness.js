/*
 * KovrixLoudness: the audio chain between the player's one <audio> element and the speakers.
 *
 *   element source -> trim -+-> dry ----------------------+-> volume -> destination
 *                           +-> agc -> limiter -> wet ----+
 *                           +-> meter (analyser, not connected onwards)
 *
 * The volume is a gain stage because the web view often ignores the element's own volume on the
 * loopback stream. dry/wet are complementary switches; with normalising off only trim and volume
 * act, so the AGC and limiter cannot colour the sound. There is deliberately no broadband
 * compressor: it pumped audibly. The AGC is feed-forward (the meter taps the trimmed signal before
 * the AGC), and every gain change that must not click is a glide.
 */
const root = globalThis;

// ---- constants -------------------------------------------------------------------------------

const LIMITER = Object.freeze({ threshold: -1.2, knee: 0.4, ratio: 20, attack: 0.003, release: 0.12 });

const MODES = Object.freeze({
  radio: Object.freeze({ target: 0.13, hold: false, agcTau: 0.55, agcMin: 0.55, agcMax: 2.2 }),
  night: Object.freeze({ target: 0.09, hold: true, agcTau: 0.7, agcMin: 0.45, agcMax: 1.8 }),
  punch: Object.freeze({ target: 0.16, hold: false, agcTau: 0.4, agcMin: 0.7, agcMax: 1.7 }),
  glue: Object.freeze({ target: 0.13, hold: true, agcTau: 0.5, agcMin: 0.55, agcMax: 2.2 }),
});
const MODE_NAMES = Object.freeze(Object.keys(MODES));
const DEFAULT_MODE = 'radio';

const FFT_SIZE = 2048;
const METER_SMOOTHING = 0.65;
// The meter reads the samples ten times a second, on a timer rather than on animation frames: the
// AGC's glides take half a second, so more readings steer no better, and a frame loop would have the
// engine run a rendering update at every refresh of the screen for nothing drawn. A timer also keeps
// the AGC following the stream while the window is hidden, where frames are not run at all.
const METER_PERIOD_MS = 100;
const SILENCE_RMS = 0.001; // -60 dBFS: below this the AGC asks for no makeup at all
const HOLD_MIN_GAIN = 0.2; // an AGC gain below this is never worth holding across tracks
const AGC_RELEASE_TAU = 0.04; // back to unity when normalising is switched off
const HOLD_TAU = 0.08;
const AGC_FALLBACK_STEP = 0.2; // share of the way per reading when glides are unavailable (about the AGC's 0.5 s)
const TRIM_MIN_DB = -24;
const DB_FLOOR = -120;

// ---- state -----------------------------------------------------------------------------------

let actx = null;
let source = null; // a media element feeds exactly one source node, ever: kept across failed builds
let trimGain = null;
let agcGain = null;
let dryGain = null;
let wetGain = null;
let volGain = null; // attached <=> volGain exists
let limiter = null;
let meter = null;
let meterBuf = null;
let byteBuf = null;

let want = false;
let followMeter = false;
let trimDb = 0;
let mode = DEFAULT_MODE;
let volume = 1;
let meterTimer = 0;
let asleep = false; // playback stopped: the context is suspended and the meter waits for resume()
let heldGain = 0;
let lastMeter = { rms: 0, peak: 0 };

// ---- pure helpers ----------------------------------------------------------------------------

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

function toDb(x) {
  return x > 0 ? 20 * Math.log10(x) : DB_FLOOR;
}

function profileFor(name) {
  return Object.prototype.hasOwnProperty.call(MODES, name) ? MODES[name] : MODES[DEFAULT_MODE];
}

function makeupFromRms(rms, profile) {
  const p = profile || profileFor(mode);
  if (!(rms > SILENCE_RMS)) return 1;
  return clamp(p.target / rms, p.agcMin, p.agcMax);
}

// ---- parameter writes ------------------------------------------------------------------------

function now() {
  return actx ? actx.currentTime : 0;
}

function setParam(param, value) {
  if (!param) return;
  try {
    param.setValueAtTime(value, now());
  } catch (_) {
    try {
      param.value = value;
    } catch (_e) {
      /* a parameter we cannot write keeps its value */
    }
  }
}

function applyTrim() {
  if (!trimGain || !actx) return;
  setParam(trimGain.gain, Math.pow(10, trimDb / 20));
}

function applyLimiterSettings() {
  if (!limiter) return;
  try {
    const t = now();
    limiter.threshold.setValueAtTime(LIMITER.threshold, t);
    limiter.knee.setValueAtTime(LIMITER.knee, t);
    limiter.ratio.setValueAtTime(LIMITER.ratio, t);
    limiter.attack.setValueAtTime(LIMITER.attack, t);
    limiter.release.setValueAtTime(LIMITER.release, t);
  } catch (_) {
    try {
      limiter.threshold.value = LIMITER.threshold;
      limiter.ratio.value = LIMITER.ratio;
    } catch (_e) {
      /* leave the limiter at its defaults */
    }
  }
}

function applyRoute() {
  if (!dryGain || !wetGain || !actx) return;
  setParam(dryGain.gain, want ? 0 : 1);
  setParam(wetGain.gain, want ? 1 : 0);
  if (!want && agcGain) {
    try {
      agcGain.gain.setTargetAtTime(1, now(), AGC_RELEASE_TAU);
    } catch (_) {
      setParam(agcGain.gain, 1);
    }
  }
  applyLimiterSettings();
}

// ---- meter loop ------------------------------------------------------------------------------

function readSamples() {
  try {
    meter.getFloatTimeDomainData(meterBuf);
    return meterBuf;
  } catch (_) {
    /* older engines only offer byte samples */
  }
  try {
    if (!byteBuf || byteBuf.length !== meter.fftSize) byteBuf = new Uint8Array(meter.fftSize);
    meter.getByteTimeDomainData(byteBuf);
    const out = meterBuf;
    for (let i = 0; i < byteBuf.length && i < out.length; i++) out[i] = (byteBuf[i] - 128) / 128;
    return out;
  } catch (_) {
    return null;
  }
}

function meterTick() {
  meterTimer = 0;
  if (!meter || !meterBuf) return;
  const samples = readSamples();
  if (samples) {
    let sum = 0;
    let peak = 0;
    for (let i = 0; i < samples.length; i++) {
      const s = samples[i];
      sum += s * s;
      const a = s < 0 ? -s : s;
      if (a > peak) peak = a;
    }
    const rms = Math.sqrt(sum / samples.length);
    lastMeter = { rms, peak };
    if (want && agcGain && actx) {
      const next = makeupFromRms(rms);
      try {
        agcGain.gain.setTargetAtTime(next, now(), profileFor(mode).agcTau);
      } catch (_) {
        try {
          const v = agcGain.gain.value;
          agcGain.gain.value = v + (next - v) * AGC_FALLBACK_STEP;
        } catch (_e) {
          /* nothing to steer this frame */
        }
      }
      if (next > HOLD_MIN_GAIN) heldGain = next;
    }
  }
  if (want || followMeter) startMeter();
}

function startMeter() {
  if (meterTimer || asleep) return;
  if (!want && !followMeter) return;
  meterTimer = root.setTimeout(meterTick, METER_PERIOD_MS) || 0;
}

function stopMeter() {
  if (meterTimer) root.clearTimeout(meterTimer);
  meterTimer = 0;
}

function resumeContext() {
  if (!actx || actx.state !== 'suspended') return;
  try {
    const p = actx.resume();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (_) {
    /* the context stays suspended until the next user gesture */
  }
}

// Something plays (or is about to): the context runs, and the meter with it when it is wanted.
function resume() {
  asleep = false;
  resumeContext();
  startMeter();
}

// Nothing plays: the context stops rendering and the meter stops asking for frames, so a stopped
// player costs no more than one that never played. The switches below keep their state and take
// effect at the next resume().
function suspend() {
  asleep = true;
  stopMeter();
  if (!actx || actx.state !== 'running' || typeof actx.suspend !== 'function') return;
  try {
    const p = actx.suspend();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (_) {
    /* a context that cannot be suspended keeps running */
  }
}

// ---- graph -----------------------------------------------------------------------------------

function clearNodes() {
  trimGain = agcGain = dryGain = wetGain = volGain = null;
  limiter = meter = null;
  meterBuf = null;
  byteBuf = null;
  stopMeter();
}

function wire(ctx, src) {
  actx = ctx;
  source = src;
  if (volGain) {
    applyTrim();
    applyRoute();
    startMeter();
    return api;
  }
  try {
    trimGain = ctx.createGain();
    agcGain = ctx.createGain();
    dryGain = ctx.createGain();
    wetGain = ctx.createGain();
    const vol = ctx.createGain();
    limiter = ctx.createDynamicsCompressor();
    meter = ctx.createAnalyser();
    meter.fftSize = FFT_SIZE;
    meter.smoothingTimeConstant = METER_SMOOTHING;
    meterBuf = new Float32Array(meter.fftSize);

    src.connect(trimGain);
    trimGain.connect(dryGain);
    dryGain.connect(vol);
    trimGain.connect(agcGain);
    agcGain.connect(limiter);
    limiter.connect(wetGain);
    wetGain.connect(vol);
    trimGain.connect(meter);
    vol.connect(ctx.destination);

    volGain = vol;
    setParam(volGain.gain, volume);
    setParam(agcGain.gain, 1);
    applyTrim();
    applyRoute();
    startMeter();
  } catch (err) {
    clearNodes();
    throw err;
  }
  return api;
}

function attach(audio) {
  if (volGain) {
    applyRoute();
    return api;
  }
  if (!audio) return api;
  const Ctor = root.AudioContext || root.webkitAudioContext;
  if (typeof Ctor !== 'function') return api;
  try {
    if (!actx) actx = new Ctor();
    // The element's cross-origin mode is the playback engine's business: it is set before the
    // address, because changing it afterwards taints the source and the graph stays silent.
    if (!source) source = actx.createMediaElementSource(audio);
    wire(actx, source);
  } catch (_) {
    return api;
  }
  if (!asleep) resumeContext();
  return api;
}

// ---- switches --------------------------------------------------------------------------------

function setNormalize(on) {
  want = !!on;
  applyRoute();
  if (want || followMeter) {
    if (!asleep) resumeContext();
    startMeter();
  } else {
    stopMeter();
    heldGain = 0;
  }
}

function setFollowMeter(on) {
  followMeter = !!on;
  if (followMeter) {
    if (!asleep) resumeContext();
    startMeter();
  } else if (!want) {
    stopMeter();
  }
}

function setTrimDb(db) {
  const ok = typeof db === 'number' && db >= TRIM_MIN_DB && db <= 0;
  trimDb = ok ? db : 0;
  applyTrim();
  return trimDb;
}

function setMode(name) {
  mode = Object.prototype.hasOwnProperty.call(MODES, name) ? name : DEFAULT_MODE;
  if (want) applyRoute();
  return mode;
}

function noteTrackChange() {
  if (!want || !profileFor(mode).hold || !agcGain) return;
  try {
    heldGain = agcGain.gain.value || heldGain;
    if (heldGain > HOLD_MIN_GAIN) agcGain.gain.setTargetAtTime(heldGain, now(), HOLD_TAU);
  } catch (_) {
    /* a missed hold only means the next track starts from the live gain */
  }
}

function setVolume(v) {
  const n = Number(v);
  volume = Number.isNaN(n) ? 0 : clamp(n, 0, 1);
  if (!volGain) return false;
  setParam(volGain.gain, volume);
  return true;
}

function getMeter() {
  let agcDb = 0;
  if (want && agcGain) {
    try {
      agcDb = toDb(agcGain.gain.value);
    } catch (_) {
      agcDb = 0;
    }
  }
  return {
    rms: lastMeter.rms,
    peak: lastMeter.peak,
    rmsDb: toDb(lastMeter.rms),
    peakDb: toDb(lastMeter.peak),
    trimDb,
    agcDb,
    gainDb: trimDb + agcDb,
  };
}

const api = {
  attach,
  wire,
  setNormalize,
  setFollowMeter,
  setTrimDb,
  getTrimDb: () => trimDb,
  setMode,
  getMode: () => mode,
  getMeter,
  noteTrackChange,
  setVolume,
  getVolume: () => volume,
  resume,
  suspend,
  isAsleep: () => asleep,
  isAttached: () => !!volGain,
  wantsGraph: () => want || trimDb !== 0 || followMeter,
  getContext: () => actx,
  getSource: () => source,
  getAnalyser: () => meter,
  isMetering: () => meterTimer !== 0,
  makeupFromRms,
  MODES,
  MODE_NAMES,
  LIMITER,
};
Object.defineProperty(api, 'TARGET_RMS', { enumerable: true, get: () => profileFor(mode).target });
Object.defineProperty(api, 'volGain', { enumerable: true, get: () => volGain });

export default api;
