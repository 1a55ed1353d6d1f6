#include "stations.h"

namespace standin {

// Frequencies are multiples of 25 Hz so they fit the 2.56 s loop exactly; each station's main
// tone is at least 50 Hz away from every other station's main and second tone, so a listener (or a
// Goertzel filter) tells them apart. Titles cover what real stations send: "Artist - Title",
// Cyrillic, en/em dashes, apostrophes, stray white space and line breaks, very long titles and
// a title without an artist. Entry 0 is always a plain "Artist - Title".
const std::vector<Station>& station_table() {
  static const std::vector<Station> table = {
      {1, "zuna", "ZUNA", "ELECTRONIC / HIP-HOP / DOWNTEMPO", {300, 450, 5}, 12, 500,
       {"Lumen Drift - Night Bus",
        "Кино - Группа крови",
        "  Velvet   Static -\tCassette  Sun  ",
        "Okra Tapes — Slow Orbit",
        "Hollow Pines - Signal\nLost\r\nIn  Transit",
        "Orchestra of the Sleepless Harbour - Variations on a Theme Heard Through the Wall of a Rented Room at "
        "Four in the Morning While the Trams Were Still Asleep (Extended Dub Reconstruction by the Quiet "
        "Neighbours Collective)",
        "Mia's Garden - Don't Look Back"}},
      {2, "kite", "KITE", "IDM / ELECTRONIC", {400, 600, 6}, 7, 300,
       {"Parallel Kites - Wireframe",
        "Северный Ветер - Провода над рекой",
        "Glass  Harmonics  -  Interval\t\tStudy",
        "Tessellate – Fold Seven – Live",
        "Station Ident",
        "Circuit Poets - A Very Long Transmission Recorded in One Take on a Broken Sampler, With Field "
        "Recordings From Three Train Stations, Two Harbours and One Abandoned Observatory Somewhere North of "
        "Everything (Remastered)",
        "Nodewalker — Lattice\n"}},
      {3, "mos", "MOS", "AMBIENT / ANALOG", {525, 787.5, 2}, 0, 200,
       {"Moss Choir - Lowlands",
        "Тихий Час - Туман над полем",
        "\n  Drone Garden  -  Breath  \n",
        "Analog Sea — Tape Hiss Lullaby",
        "Vapour Trails - Forty  Minutes\nof  Morning",
        "Sleeping Machines - Slow Music for Slow Rooms, Part Three: The Radiator Hums in E Flat While the Snow "
        "Settles on the Window Ledge and Nobody Speaks for an Hour (Original Reel-to-Reel Transfer)",
        "Quiet Hours"}},
      {4, "dune", "DUNE", "HOUSE / BREAKS", {675, 1012.5, 5}, 31, 800,
       {"Sand Engine - Heat Haze",
        "Ночной Город - Огни",
        "Breakbeat  Society -  Floor   Filler ",
        "Dune Riders — Mirage (Club Mix)",
        "Jackin' Jane - Move Your Feet\r\n(Edit)",
        "The Long Weekend - Sunday Afternoon at the Warehouse When Everybody Had Already Gone Home Except the "
        "Sound System and Two Dancers Who Did Not Know the Party Was Over (Twelve Inch Version)",
        "Groove Theory - Take It\tHome"},
       true},
      {5, "707", "707", "MINIMAL / TECHNO", {875, 1312.5, 6}, 4, 150,
       {"Seven Oh Seven - Pattern 12",
        "Минимал - Четыре четверти",
        "Loop  Unit -  Repeat  Repeat  Repeat",
        "Kick Drum Society — Sidechain",
        "Clockwork - Tick\nTock",
        "Machine Room - One Hundred and Twenty Eight Beats Per Minute for Four Hours Straight Without a Single "
        "Break Down, Recorded Live at the Power Station on the Night the Lights Went Out (Unedited)",
        "Hi-Hat Heaven - Don't Stop the Clock"}},
      {6, "fernwave", "FERN", "DRUM & BASS", {1125, 1687.5, 7}, 19, 600,
       {"Fern Wave - Rollers Only",
        "Джунгли - Бас и барабан",
        "  Amen   Brothers - Break\t Science ",
        "Liquid Form — Rain on Concrete",
        "Reese  Bass - Low\n\nEnd",
        "Deep Current Crew - The Longest Drum and Bass Track Ever Attempted Live on Air, With Three MCs, Two "
        "Turntables, One Broken Fader and a Crowd That Refused to Let the DJ Leave the Booth (Dubplate)",
        "Jungle Weather"}},
  };
  return table;
}

}  // namespace standin
