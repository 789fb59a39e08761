#pragma once

// The command dispatcher: the page's only way in. A command is found by its exact name, its page
// arguments are read from the request's JSON object, and its body runs at once (sync) or as a
// task on the runtime (async). The table of commands is in commands.cpp.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/util/result.hpp"
#include "src/lib/app.hpp"

namespace lib {

// What the commands share for the life of the process. Built once at start-up.
struct AppState {
    explicit AppState(AppHost& app_host, runtime::Runtime& task_runtime = runtime::instance())
        : host(app_host), cancel(std::make_shared<CancelFlag>()), runtime(task_runtime) {}

    AppHost& host;
    // The one pause switch, false at start. Shared so that running tasks keep it alive.
    std::shared_ptr<CancelFlag> cancel;
    runtime::Runtime& runtime;
};

enum class Kind { Sync, Async };

// The types a page argument can have. An OptionalText the page leaves out reads as "".
enum class ArgType { Text, TextList, OptionalText };

struct ArgSpec {
    std::string key;
    ArgType type = ArgType::Text;
};

// One call of a command as its body sees it: the host, the cancel flag, the runtime and the
// page arguments already decoded. A copy goes with an async body onto its worker thread.
class Call {
public:
    Call(AppHost& host, std::shared_ptr<CancelFlag> cancel, runtime::Runtime& task_runtime)
        : host_(&host), cancel_(std::move(cancel)), runtime_(&task_runtime) {}

    AppHost& host() const { return *host_; }
    CancelFlag& cancel() const { return *cancel_; }
    runtime::Runtime& runtime() const { return *runtime_; }

    // The decoded page argument of the given key; the key must be in the command's spec.
    const std::string& text(std::string_view key) const;
    const std::vector<std::string>& texts(std::string_view key) const;

    // The body sends no answer: the process is about to be replaced (a self-update restart).
    void withhold_answer() { answer_withheld_ = true; }
    bool answer_withheld() const { return answer_withheld_; }

    using Value = std::variant<std::string, std::vector<std::string>>;
    void set(std::string key, Value value) { args_.emplace_back(std::move(key), std::move(value)); }

private:
    const Value& find(std::string_view key) const;

    AppHost* host_;
    std::shared_ptr<CancelFlag> cancel_;
    runtime::Runtime* runtime_;
    std::vector<std::pair<std::string, Value>> args_;
    bool answer_withheld_ = false;
};

// A command body. Sync bodies run on the thread that delivers the request; async bodies on a
// runtime worker, where they may block.
using Body = std::function<Answer(Call&)>;

struct CommandSpec {
    std::string name;
    Kind kind = Kind::Sync;
    std::vector<ArgSpec> args;
    Body body;
};

// Answers the request and returns true when `name` is a command; returns false without calling
// `respond` otherwise. Sync commands have answered when it returns; async ones answer later, from
// a worker thread. Never waits for an async command.
bool dispatch_command(AppState& state, std::string_view name, const Json& args,
                      const Responder& respond);

// The same against another table (tests).
bool dispatch_command(std::span<const CommandSpec> table, AppState& state, std::string_view name,
                      const Json& args, const Responder& respond);

// dispatch_command, answering an unknown name with command_not_found.
void handle_command(AppState& state, std::string_view name, const Json& args,
                    const Responder& respond);

// The commands of the launcher, in one table (commands.cpp).
std::span<const CommandSpec> command_table();

// The answer for a body's result: the value's JSON form, null for a Status, or the error text.
template <typename T>
Answer to_answer(const Result<T>& result) {
    if (!result) return std::unexpected(result.error());
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(*result);
    }
}

}  // namespace lib
