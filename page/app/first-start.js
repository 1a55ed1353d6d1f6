// A user's first start: the first frame as the page's boot would draw it, for the markup's own script.
//
// Every later start draws its first frame from the record the start before stored (screens.js,
// index.html) and fetches the page's script after it. A first start has no record; this module
// builds one the same way, from what a first start has: the system's language and a palette from a
// new seed, which the page's boot then keeps. The build joins it into the markup as the text of an
// element that only a first start compiles (cmake/page.cmake), so that a first start, too, shows its
// list before the page's script has been fetched and compiled, and no other start pays for it
// (bench/RESULTS.md). Nothing here changes the document or the storage.

import i18n from '../i18n.js';
import colorEngine from '../color.js';
import { APP_VERSION, STATIONS, markupTexts, warmPath } from './core.js';

// The first-frame record of a start with nothing stored: the markup's texts of `doc` in the language
// `nav` suggests (which the interface follows until the user picks one), the bands in the generated
// palette of a new seed (random colours are on by default), no station marked. `seed` is new to the
// record: the boot keeps it as the palette's seed, so that the list keeps the colours it was drawn in.
export function frame(nav, doc) {
  const lang = i18n.normalize(i18n.detect(nav));
  const texts = markupTexts(doc, (key) => i18n.textIn(lang, key));
  const seed = colorEngine.randomSeed();
  const palette = colorEngine.palette(STATIONS.length, seed);
  return {
    version: APP_VERSION,
    lang,
    system: String((nav && nav.language) || ''),
    texts,
    rows: STATIONS.map((s, i) => ({ id: s.id, name: s.name, genre: s.genre, bg: palette[i].bg, fg: palette[i].fg })),
    live: null,
    warm: warmPath(),
    seed,
  };
}
