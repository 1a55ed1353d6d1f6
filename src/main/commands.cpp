// The command table. Each row: name, arguments in decoding order, sync/async, handler.
#include "main/commands.h"

#include <cmath>

#include "main/app.h"
#include "main/autostart.h"
#include "main/dispatch.h"
#include "main/shortcuts.h"
#include "main/updates.h"
#include "main/window_frame.h"
#include "nowplaying/nowplaying.h"
#include "os_now_playing/os_now_playing.h"
#include "stream_proxy/proxy.h"

namespace kovrix::bridge {

using enum ArgType;
using enum Mode;

const std::vector<CommandDef>& command_table() {
  static const std::vector<CommandDef> table = {
      {"apply_shortcuts", {{"spec", Object, true}}, Sync, apply_shortcuts_command},
      {"check_update", {}, Async, [](const Json&) { return updates::check_update(); }, Lane::Update},
      {"fetch_nowplaying", {{"sid", U32, true}}, Async, nowplaying::fetch_nowplaying_command, Lane::NowPlaying},
      {"get_autostart", {}, Sync, get_autostart_command},
      {"install_update", {}, Async, [](const Json&) { return updates::install_update(); }, Lane::Update},
      {"left_mouse_down", {}, Sync, left_mouse_down_command},
      {"quit_app", {}, Sync, [](const Json&) -> Result<Json> {
         request_quit();
         return Json(nullptr);
       }},
      {"set_os_now_playing",
       {{"enabled", Bool, true}, {"playing", Bool, true}, {"title", Text, true}, {"artist", Text, true},
        {"album", Text, true}, {"coverUrl", Text, true}},
       Sync, osnp::set_os_now_playing_command},
      {"set_autostart", {{"enabled", Bool, true}}, Sync, set_autostart_command},
      {"set_outer_frame",
       {{"x", Number, true}, {"y", Number, true}, {"w", Number, true}, {"h", Number, true},
        {"minW", Number, false}, {"minH", Number, false}, {"maxW", Number, false}, {"maxH", Number, false}},
       Sync, set_outer_frame_command},
      {"stream_proxy_base", {}, Sync, [](const Json&) -> Result<Json> {
         return Json(proxy::stream_proxy_base());
       }},
  };
  return table;
}

const CommandDef* find_command(const std::string& name) {
  for (const auto& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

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

bool fits(ArgType t, const Json& v) {
  switch (t) {
    case Bool: return v.is_boolean();
    case Number: return v.is_number();
    case Text: return v.is_string();
    case Object: return v.is_object();
    case U32:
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
  const Json& a = args.is_object() ? args : empty;
  if (!args.is_object() && !args.is_null())
    return std::string("invalid args for command `") + def.name + "`: expected an object";
  for (const auto& arg : def.args) {
    auto it = a.find(arg.name);
    bool absent = it == a.end() || it->is_null();
    if (absent) {
      if (arg.required) return arg_error(def.name, arg.name, "missing required key");
      continue;
    }
    if (!fits(arg.type, *it))
      return arg_error(def.name, arg.name, std::string("expected ") + type_name(arg.type));
  }
  return std::nullopt;
}

void invoke(const std::string& name, const Json& args, std::function<void(Result<Json>)> reply) {
  const CommandDef* def = find_command(name);
  if (!def) {
    reply(fail("command " + name + " not found"));
    return;
  }
  if (auto err = check_args(*def, args)) {
    reply(fail(*err));
    return;
  }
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
  auto shared_reply = std::make_shared<std::function<void(Result<Json>)>>(std::move(reply));
  bool queued = run_on_worker(def->lane, [run, shared_reply]() {
    auto result = std::make_shared<Result<Json>>(run());
    run_on_main([shared_reply, result] { (*shared_reply)(std::move(*result)); });
  });
  if (!queued) (*shared_reply)(fail(std::string(def->name) + ": too many requests waiting"));
}

double number_arg(const Json& args, const char* name) { return args.at(name).get<double>(); }

std::optional<double> opt_number_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

bool bool_arg(const Json& args, const char* name) { return args.at(name).get<bool>(); }

std::string text_arg(const Json& args, const char* name) { return args.at(name).get<std::string>(); }

}  // namespace kovrix::bridge
