// The command table. Each row: name, arguments in decoding order, sync/async, adapter, scope. The
// command rows are the contract's command list (cmake/contract.cmake), no more and no fewer.
#include "main/commands.h"

#include <cmath>

#include "core/dispatch.h"
#include "main/app.h"
#include "autostart/autostart.h"
#include "shortcuts/shortcuts.h"
#include "nowplaying/nowplaying.h"
#include "os_now_playing/os_now_playing.h"
#include "stream_proxy/proxy.h"
#include "tray/tray.h"
#include "updates/updates.h"
#include "window_frame/window_frame.h"

namespace kovrix::bridge {

using enum ArgType;
using enum Mode;
using enum Scope;

namespace {

// ---- Adapters: JSON arguments (already checked against the row) to the features' typed calls.

Result<Json> answer_null(const Status& s) {
  // A Status carries no value, so success reaches the page as JSON null and a failure as its text
  // alone.
  if (!s) return fail(s.error());
  return Json(nullptr);
}

// The `spec` argument of apply_shortcuts; the error text is the bridge's argument-error text.
Result<ShortcutSpec> decode_shortcut_spec(const Json& spec) {
  // Gives every refusal the same prefix. A number under `prev`, for example, answers: invalid args
  // `spec` for command `apply_shortcuts`: key `prev`: expected a string or null.
  auto error = [](const std::string& why) { return fail(arg_error("apply_shortcuts", "spec", why)); };
  if (!spec.is_object()) return error("expected an object");
  ShortcutSpec out;
  struct Slot {
    const char* key;
    std::optional<std::string> ShortcutSpec::*field;
  };
  // The member pointer lets one loop fill all four fields. An absent or null key leaves its field
  // empty, the first wrong type in this order ends the decoding, and keys not listed are ignored.
  for (const Slot& s : {Slot{"toggle", &ShortcutSpec::toggle}, Slot{"prev", &ShortcutSpec::prev},
                        Slot{"next", &ShortcutSpec::next}, Slot{"mini", &ShortcutSpec::mini}}) {
    auto it = spec.find(s.key);
    if (it == spec.end() || it->is_null()) continue;
    if (!it->is_string()) return error(std::string("key `") + s.key + "`: expected a string or null");
    out.*(s.field) = it->get<std::string>();
  }
  // Unlike the hotkeys, this key has no default: absent or null refuses the whole spec.
  auto mk = spec.find("mediaKeys");
  if (mk == spec.end() || mk->is_null()) return error("missing required key `mediaKeys`");
  if (!mk->is_boolean()) return error("key `mediaKeys`: expected a boolean");
  out.media_keys = mk->get<bool>();
  return out;
}

// The row only proves that spec is an object, so its keys are checked here, before apply_shortcuts
// is called; a bad spec changes nothing. The reply moves into the callback because the report may
// come after this function has returned.
void apply_shortcuts_adapter(const Json& args, Reply reply) {
  auto spec = decode_shortcut_spec(args.at("spec"));
  if (!spec) return reply(fail(spec.error()));
  apply_shortcuts(*spec, [reply = std::move(reply)](Json report) { reply(std::move(report)); });
}

// The number travels as a double, which holds every 32-bit integer exactly, so the cast back loses
// nothing.
Result<Json> fetch_nowplaying_adapter(const Json& args) {
  // The row has checked that sid is an unsigned 32-bit integer.
  return nowplaying::fetch_nowplaying(static_cast<uint32_t>(number_arg(args, "sid")));
}

Result<Json> set_os_now_playing_adapter(const Json& args) {
  // The values are given by position and must follow the field order of NowPlaying. Title, artist,
  // album and cover are all strings, so swapping two of them would still compile.
  osnp::NowPlaying record{bool_arg(args, "enabled"), bool_arg(args, "playing"), text_arg(args, "title"),
                          text_arg(args, "artist"),  text_arg(args, "album"),   text_arg(args, "coverUrl"),
                          opt_number_arg(args, "volume")};
  return answer_null(osnp::set_os_now_playing(record));
}

Result<Json> set_autostart_adapter(const Json& args) {
  auto now = set_autostart(bool_arg(args, "enabled"));
  if (!now) return fail(now.error());
  return Json(*now);
}

Result<Json> set_ui_lang_adapter(const Json& args) {
  std::string lang = text_arg(args, "lang");
  // The row can only ask for a string; the two accepted values are enforced here, before the tray
  // is touched.
  if (lang != "ru" && lang != "en") return fail(arg_error("set_ui_lang", "lang", "expected \"ru\" or \"en\""));
  set_tray_language(lang);
  return Json(nullptr);
}

Result<Json> set_outer_frame_adapter(const Json& args) {
  OuterFrame f;
  f.x = number_arg(args, "x");
  f.y = number_arg(args, "y");
  f.w = number_arg(args, "w");
  f.h = number_arg(args, "h");
  // The limits stay nullopt when absent or null, which keeps "not given" apart from a limit of 0.
  f.min_w = opt_number_arg(args, "minW");
  f.min_h = opt_number_arg(args, "minH");
  f.max_w = opt_number_arg(args, "maxW");
  f.max_h = opt_number_arg(args, "maxH");
  return answer_null(set_outer_frame(f));
}

Result<Json> install_update_adapter(const Json&) {
  // The restart happens on the main thread once the loop has ended and every feature has stopped.
  return updates::install_update({}, {}, [](const std::string& path) {
    // This callback may run on the update worker, and request_restart only posts to the main
    // thread. The ok therefore means that the request was handed over, not that the restart has
    // happened.
    request_restart(path);
    return ok_status();
  });
}

// A window row: the operation runs on the main window with the page's one argument.
Handler on_window(window_ops::Op op) {
  return [op](const Json& args) -> Result<Json> {
    // Looked up on each call rather than captured: the table is built once and kept, while the
    // main window can be set or cleared later.
    shell::Window* w = main_window();
    if (!w) return fail("window not found");
    auto it = args.find("value");
    // Window rows declare no arguments, so check_args has not looked at this value; op receives it
    // with its type unchecked, or null when the page passed nothing.
    return op(*w, it == args.end() ? Json(nullptr) : *it);
  };
}

}  // namespace

// Built on first use and never changed afterwards, so pointers to its rows stay valid while jobs
// on workers hold them. Fields left out of a row take the defaults of CommandDef; the lane matters
// only to Async rows.
const std::vector<CommandDef>& command_table() {
  static const std::vector<CommandDef> table = {
      {"apply_shortcuts", {{"spec", Object, true}}, Later, nullptr, Command, Lane::Page, apply_shortcuts_adapter},
      {"check_update", {}, Async, [](const Json&) { return updates::check_update(); }, Command, Lane::Update},
      {"fetch_nowplaying", {{"sid", U32, true}}, Async, fetch_nowplaying_adapter, Command, Lane::NowPlaying},
      {"get_autostart", {}, Sync, [](const Json&) -> Result<Json> { return Json(autostart_is_enabled()); }},
      {"install_update", {}, Async, install_update_adapter, Command, Lane::Update},
      {"left_mouse_down", {}, Sync, [](const Json&) -> Result<Json> { return Json(left_mouse_down()); }},
      {"quit_app",
       {},
       Sync,
       [](const Json&) -> Result<Json> {
         request_quit();
         return Json(nullptr);
       }},
      {"set_os_now_playing",
       {{"enabled", Bool, true},
        {"playing", Bool, true},
        {"title", Text, true},
        {"artist", Text, true},
        {"album", Text, true},
        {"coverUrl", Text, true},
        {"volume", Number, false}},
       Sync,
       set_os_now_playing_adapter},
      {"set_autostart", {{"enabled", Bool, true}}, Sync, set_autostart_adapter},
      {"set_outer_frame",
       {{"x", Number, true},
        {"y", Number, true},
        {"w", Number, true},
        {"h", Number, true},
        {"minW", Number, false},
        {"minH", Number, false},
        {"maxW", Number, false},
        {"maxH", Number, false}},
       Sync,
       set_outer_frame_adapter},
      {"set_ui_lang", {{"lang", Text, true}}, Sync, set_ui_lang_adapter},
      {"stream_proxy_base", {}, Sync, [](const Json&) -> Result<Json> { return Json(proxy::stream_proxy_base()); }},

      // The page's window object.
      {"hide", {}, Sync, on_window(window_ops::hide), Window},
      {"show", {}, Sync, on_window(window_ops::show), Window},
      {"close", {}, Sync, on_window(window_ops::close), Window},
      {"minimize", {}, Sync, on_window(window_ops::minimize), Window},
      {"unminimize", {}, Sync, on_window(window_ops::unminimize), Window},
      {"setFocus", {}, Sync, on_window(window_ops::set_focus), Window},
      {"isVisible", {}, Sync, on_window(window_ops::is_visible), Window},
      {"setTitle", {}, Sync, on_window(window_ops::set_title), Window},
      {"setAlwaysOnTop", {}, Sync, on_window(window_ops::set_always_on_top), Window},
      {"setResizable", {}, Sync, on_window(window_ops::set_resizable), Window},
      {"setBackgroundColor", {}, Sync, on_window(window_ops::set_background_color), Window},
      {"startDragging", {}, Sync, on_window(window_ops::start_dragging), Window},
      {"setSize", {}, Sync, on_window(window_ops::set_size), Window},
      {"setMinSize", {}, Sync, on_window(window_ops::set_min_size), Window},
      {"setMaxSize", {}, Sync, on_window(window_ops::set_max_size), Window},
      {"setPosition", {}, Sync, on_window(window_ops::set_position), Window},
      {"scaleFactor", {}, Sync, on_window(window_ops::scale_factor), Window},
      {"outerSize", {}, Sync, on_window(window_ops::outer_size), Window},
      {"outerPosition", {}, Sync, on_window(window_ops::outer_position), Window},
      {"currentMonitor", {}, Sync, on_window(window_ops::current_monitor), Window},
      {"primaryMonitor", {}, Sync, on_window(window_ops::primary_monitor), Window},
      {"availableMonitors", {}, Sync, on_window(window_ops::available_monitors), Window},
  };
  return table;
}

namespace {

// The scope is part of the match, so a window operation such as `hide` cannot be reached through
// invoke, nor `quit_app` through invoke_window_op. The first match wins, so a name must be unique
// within its scope.
const CommandDef* find_row(Scope scope, const std::string& name) {
  for (const auto& c : command_table())
    if (c.scope == scope && name == c.name) return &c;
  return nullptr;
}

}  // namespace

const CommandDef* find_command(const std::string& name) { return find_row(Command, name); }
const CommandDef* find_window_op(const std::string& name) { return find_row(Window, name); }

std::string arg_error(const std::string& command, const std::string& arg, const std::string& why) {
  return "invalid args `" + arg + "` for command `" + command + "`: " + why;
}

namespace {

const char* type_name(ArgType t) {
  switch (t) {
    case Bool: return "a boolean";
    case Number: return "a number";
    case Text: return "a string";
    case U32: return "an unsigned 32-bit integer";
    case Object: return "an object";
  }
  return "a value";
}

// A new ArgType needs a case here and in type_name; without one here, every value given for it is
// refused.
bool fits(ArgType t, const Json& v) {
  switch (t) {
    case Bool: return v.is_boolean();
    case Number: return v.is_number();
    case Text: return v.is_string();
    case Object: return v.is_object();
    case U32:
      // The same number can be held as unsigned, signed or floating, and each form is tested in
      // its own type: 4294967296 fails here, -1 fails the signed test, and 7.0 passes the last one
      // while 7.5 fails its floor comparison. Unsigned goes first because is_number_integer is
      // true for it as well.
      if (v.is_number_unsigned()) return v.get<uint64_t>() <= 0xFFFFFFFFull;
      if (v.is_number_integer()) return v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xFFFFFFFFll;
      if (v.is_number_float()) {
        double d = v.get<double>();
        return std::isfinite(d) && d >= 0 && d <= 4294967295.0 && std::floor(d) == d;
      }
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> check_args(const CommandDef& def, const Json& args) {
  static const Json empty = Json::object();
  // Null arguments count as an empty object, so a command without required arguments accepts them
  // and any other reports its first missing key. An array or a string is refused outright.
  const Json& a = args.is_object() ? args : empty;
  if (!args.is_object() && !args.is_null())
    return std::string("invalid args for command `") + def.name + "`: expected an object";
  for (const auto& arg : def.args) {
    auto it = a.find(arg.name);
    // Null counts as absent: `volume` may be null, while a null `title` is reported as missing.
    // Handlers can therefore read required keys without testing for them. Keys the row does not
    // name are ignored.
    bool absent = it == a.end() || it->is_null();
    if (absent) {
      if (arg.required) return arg_error(def.name, arg.name, "missing required key");
      continue;
    }
    if (!fits(arg.type, *it)) return arg_error(def.name, arg.name, std::string("expected ") + type_name(arg.type));
  }
  return std::nullopt;
}

namespace {

void run_row(const CommandDef* def, const Json& args, std::function<void(Result<Json>)> reply) {
  // Checked before the mode is looked at, so no handler of any kind sees arguments that fail its
  // row.
  if (auto err = check_args(*def, args)) {
    reply(fail(*err));
    return;
  }
  // args is copied because an async job outlives the caller's reference; def may stay a pointer
  // since the table is permanent. Exceptions become failed results here, otherwise the page would
  // never get an answer from a job that threw.
  auto run = [def, args]() -> Result<Json> {
    try {
      return def->run(args);
    } catch (const std::exception& e) {
      return fail(std::string(def->name) + " failed: " + e.what());
    } catch (...) {
      return fail(std::string(def->name) + " failed");
    }
  };
  if (def->mode == Sync) {
    reply(run());
    return;
  }
  if (def->mode == Later) {
    // The reply may be kept for later; it answers once whatever the handler does.
    auto once = std::make_shared<Reply>(std::move(reply));
    // Every copy of answer shares the one slot, so whichever copy is called first uses up the
    // reply and the rest do nothing. The slot has no lock, which is why answers must stay on the
    // main thread.
    Reply answer = [once](Result<Json> r) {
      if (!*once) return;
      // A moved-from std::function is in an unspecified state, so the slot is cleared explicitly,
      // and before fn runs, so that a second answer made from within fn finds it empty.
      Reply fn = std::move(*once);
      *once = nullptr;
      fn(std::move(r));
    };
    try {
      def->later(args, answer);
    } catch (const std::exception& e) {
      // If the handler had already answered before it threw, the slot is empty and this failure is
      // dropped.
      answer(fail(std::string(def->name) + " failed: " + e.what()));
    } catch (...) {
      answer(fail(std::string(def->name) + " failed"));
    }
    return;
  }
  // Shared because two places may need the reply: the job, and the refusal below if the job is not
  // taken. Moving it into the job would leave nothing to answer with.
  auto shared_reply = std::make_shared<std::function<void(Result<Json>)>>(std::move(reply));
  bool queued = run_on_worker(def->lane, [run, shared_reply]() {
    // The handler runs on the worker and only its result crosses to the main thread. The shared
    // pointer keeps the posted lambda copyable, as std::function requires, and lets the result be
    // moved out of it.
    auto result = std::make_shared<Result<Json>>(run());
    run_on_main([shared_reply, result] { (*shared_reply)(std::move(*result)); });
  });
  // A refused job never runs, so this is the only answer the page gets, given at once on the
  // calling thread.
  if (!queued) (*shared_reply)(fail(std::string(def->name) + ": too many requests waiting"));
}

}  // namespace

void invoke(const std::string& name, const Json& args, std::function<void(Result<Json>)> reply) {
  const CommandDef* def = find_command(name);
  if (!def) return reply(fail("command " + name + " not found"));
  run_row(def, args, std::move(reply));
}

void invoke_window_op(const std::string& op, const Json& arg_list, std::function<void(Result<Json>)> reply) {
  const CommandDef* def = find_window_op(op);
  if (!def) return reply(fail("window operation " + op + " not allowed"));
  Json args = Json::object();
  // Only the first positional argument is kept, under the key on_window reads: [true] becomes
  // {"value": true}, while an empty list leaves the object empty and the operation gets null.
  if (arg_list.is_array() && !arg_list.empty()) args["value"] = arg_list[0];
  run_row(def, args, std::move(reply));
}

void handle_page_call(shell::PageCall call, shell::Reply reply) {
  if (call.kind == shell::CallKind::Window)
    invoke_window_op(call.name, call.args, std::move(reply));
  else
    invoke(call.name, call.args, std::move(reply));
}

// at and get throw on a missing key or a wrong type, so this relies on check_args having passed; a
// throw inside a handler still ends as a rejection in run_row.
double number_arg(const Json& args, const char* name) { return args.at(name).get<double>(); }

std::optional<double> opt_number_arg(const Json& args, const char* name) {
  // Treats null like an absent key, matching what check_args lets through for optional arguments.
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

bool bool_arg(const Json& args, const char* name) { return args.at(name).get<bool>(); }

std::string text_arg(const Json& args, const char* name) { return args.at(name).get<std::string>(); }

}  // namespace kovrix::bridge
