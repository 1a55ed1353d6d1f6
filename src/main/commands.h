// Page-to-host calls: the command table, argument decoding and dispatch. The table holds the
// contract's commands (invoke) and the operations of the page's window object (window), each row an
// adapter from JSON arguments to a feature's typed function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/dispatch.h"
#include "shell/shell.h"

namespace kovrix::bridge {

enum class ArgType { Bool, Number, Text, U32, Object };
enum class Mode { Sync, Async, Later };
// Command: a name of the page-host contract, invoked with an argument object. Window: an operation
// of the page's window object; its one positional argument arrives as "value".
enum class Scope { Command, Window };

struct ArgDef {
  const char* name;
  ArgType type;
  bool required;
};

// A handler sees arguments that passed the table's checks: required ones present and typed,
// optional ones absent, null or typed. Sync handlers run on the main thread, async ones on a worker.
using Handler = std::function<Result<Json>(const Json& args)>;

using Reply = std::function<void(Result<Json>)>;
// A Later handler runs on the main thread and answers through reply exactly once, on the main
// thread, at once or when what it waits for (the desktop's answer) arrives; nothing blocks meanwhile.
using LaterHandler = std::function<void(const Json& args, Reply reply)>;

struct CommandDef {
  const char* name;
  std::vector<ArgDef> args;
  Mode mode;
  Handler run;
  Scope scope = Scope::Command;
  Lane lane = Lane::Page;  // the workers an async command runs on
  LaterHandler later = nullptr;  // Later rows: the handler (run is unused)
};

const std::vector<CommandDef>& command_table();
// The row of a contract command, or null.
const CommandDef* find_command(const std::string& name);
// The row of a window operation, or null.
const CommandDef* find_window_op(const std::string& name);

// The shell's rejection text for an argument error.
std::string arg_error(const std::string& command, const std::string& arg, const std::string& why);

// Checks args against the row in table order. Returns the first error text, or nothing.
std::optional<std::string> check_args(const CommandDef& def, const Json& args);

// Runs a page call. reply is called exactly once, always on the main thread.
void invoke(const std::string& name, const Json& args, std::function<void(Result<Json>)> reply);
// Runs a window operation with the page's argument list. Same reply rule.
void invoke_window_op(const std::string& op, const Json& arg_list, std::function<void(Result<Json>)> reply);

// The shell's page-call handler on every system: commands and window operations alike go through
// the command table. Same reply rule.
void handle_page_call(shell::PageCall call, shell::Reply reply);

// Typed access for handlers (after check_args). Optional values: absent or null -> nullopt.
double number_arg(const Json& args, const char* name);
std::optional<double> opt_number_arg(const Json& args, const char* name);
bool bool_arg(const Json& args, const char* name);
std::string text_arg(const Json& args, const char* name);

}  // namespace kovrix::bridge
