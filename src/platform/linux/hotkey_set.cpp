// Where a hotkey set goes: the desktop portal on a Wayland session that offers it, key grabs everywhere
// else and for whatever the portal cannot take. Sets are applied one at a time, in the order given: a
// set that waits for the desktop's answer holds the later ones back, and nothing else waits for it.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "base/log.h"
#include "platform/global_shortcut.h"
#include "platform/linux/portal_shortcuts.h"

namespace kovrix::platform {
namespace {

// Bare media and volume keys: the desktop hands these to players itself (media keys through MPRIS), so
// asking the portal for them would only take them from the desktop's own handling.
bool desktop_routed(const Hotkey& h) {
  if (h.modifiers != 0) return false;
  switch (h.key) {
    case Key::MediaPlayPause:
    case Key::MediaStop:
    case Key::MediaTrackNext:
    case Key::MediaTrackPrevious:
    case Key::AudioVolumeUp:
    case Key::AudioVolumeDown:
    case Key::AudioVolumeMute: return true;
    default: return false;
  }
}

using Done = std::function<void(std::vector<Status>)>;

struct Job {
  std::vector<HotkeyRequest> set;
  Done done;
};

struct Sets {
  bool hooked = false;
  std::deque<Job> queue;
  bool busy = false;                   // a set waits for the desktop's answer
  bool reapply = false;                // the portal came or went: the set in force moves over
  std::vector<HotkeyRequest> current;  // the set in force
};

Sets& sets() {
  static Sets s;
  return s;
}

void pump();

void apply(Job job) {
  Sets& st = sets();
  st.busy = true;
  st.current = job.set;
  unregister_all_hotkeys();
  std::vector<HotkeyRequest>& set = job.set;
  auto out = std::make_shared<std::vector<Status>>(set.size(), ok_status());
  std::vector<size_t> bound;
  bool portal = portal::offer() == portal::Offer::Yes;
  for (size_t i = 0; i < set.size(); ++i) {
    if (portal && !desktop_routed(set[i].hotkey))
      bound.push_back(i);
    else
      (*out)[i] = register_hotkey(set[i].hotkey, set[i].on_press);
  }
  if (!portal) {
    portal::release_all();
    st.busy = false;
    job.done(std::move(*out));
    return;
  }
  std::vector<HotkeyRequest> subset;
  for (size_t i : bound) subset.push_back(set[i]);
  portal::bind_shortcuts(std::move(subset), [out, bound, done = std::move(job.done)](std::vector<Status> answers) {
    for (size_t k = 0; k < bound.size() && k < answers.size(); ++k) (*out)[bound[k]] = std::move(answers[k]);
    sets().busy = false;
    done(std::move(*out));
    pump();
  });
}

// Starts the next set once nothing waits and the portal's offer is known.
void pump() {
  Sets& st = sets();
  while (!st.busy && portal::offer() != portal::Offer::Unknown) {
    if (st.queue.empty() && st.reapply) {
      // The portal came or went: the set in force moves there (bound again, re-asked where needed) or
      // to key grabs.
      st.reapply = false;
      st.queue.push_back({st.current, [set = st.current](std::vector<Status> answers) {
                            for (size_t i = 0; i < set.size() && i < answers.size(); ++i)
                              if (!answers[i])
                                log_line("hotkey " + set[i].action + " lost with the desktop portal's change: " +
                                         answers[i].error());
                          }});
    }
    if (st.queue.empty()) return;
    Job job = std::move(st.queue.front());
    st.queue.pop_front();
    st.reapply = false;  // this set is the newest one and goes where the offer says now
    apply(std::move(job));
  }
}

}  // namespace

void replace_hotkeys(std::vector<HotkeyRequest> set, std::function<void(std::vector<Status>)> done) {
  Sets& st = sets();
  if (!st.hooked) {
    st.hooked = true;
    portal::on_offer_changed([] {
      sets().reapply = true;
      pump();
    });
  }
  st.queue.push_back({std::move(set), std::move(done)});
  pump();
}

}  // namespace kovrix::platform
