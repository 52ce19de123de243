#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "commands/command_registry.hpp"
#include "commands/ports/port_members.hpp"
#include "framework/app_handle.hpp"
#include "framework/builder.hpp"
#include "support/panic.hpp"
#include "support/result.hpp"

namespace merivane::commands {

// A port: a small struct of calls that one area provides and others use, found by its C++ type.
// It names itself for the start-up error that reports it missing, and lists its members
// (MERIVANE_PORT_MEMBERS) for the one that reports it provided with a member unset.
template <class P>
concept Port = requires(const P& port) {
    { P::port_name } -> std::convertible_to<std::string_view>;
    { unset_member(port) } -> std::same_as<std::optional<std::string_view>>;
};

// A port an area uses, resolved when the assembly completes. Copyable; readable from any thread
// once resolved; reading it before is a panic naming the port.
template <Port P>
class PortRef {
public:
    const P& operator*() const { return *get(); }
    const P* operator->() const { return get(); }
    bool resolved() const { return *cell_ != nullptr; }
    // A port already resolved to `value`: for tests that drive one area with ports of their own.
    // Whole, as a provided one is: a member left unset is a panic naming it.
    static PortRef of(P value) {
        if (auto missing = unset_member(std::as_const(value)))
            panic("the port " + std::string(P::port_name) + " was made without its member " + std::string(*missing));
        return PortRef(std::make_shared<std::shared_ptr<const void>>(std::make_shared<const P>(std::move(value))));
    }

private:
    friend class Install;
    explicit PortRef(std::shared_ptr<std::shared_ptr<const void>> cell) : cell_(std::move(cell)) {}
    const P* get() const {
        if (!*cell_) panic("the port " + std::string(P::port_name) + " was read before the assembly completed");
        return static_cast<const P*>(cell_->get());
    }
    std::shared_ptr<std::shared_ptr<const void>> cell_;
};

// One step of a sequence, with the running application.
using Step = std::function<Result<>(framework::AppHandle&)>;

// The sequences an area takes part in. Start runs while the application starts (before the first
// page can call), ready once the main pages reported a successful start, exit on a thread of the
// exit sequence while the program drains (the exit waits for it; a failure makes the exit not
// orderly), stop in the application's stop once no call is taken and those in flight finished
// (the pools still run), release after the pools stopped: what no call and no pool task can reach
// any more, such as the database. Start, ready and exit run in install order, stop and release in
// reverse.
enum class Sequence { start, ready, exit, stop, release };
inline constexpr int kSequenceCount = 5;

// What the areas install, in the order they did. Built on one thread while the application is
// assembled; its sequences are read-only afterwards.
class Installed {
public:
    struct Slot {
        std::string area;
        Step step;
    };

    // Runs one sequence's slots (stop and release in reverse install order). Start stops at the first
    // failure; the others run every slot, log each failure and answer the first. A failure names
    // its area.
    Result<> run(Sequence sequence, const framework::AppHandle& app) const;
    const std::vector<Slot>& slots(Sequence sequence) const;

private:
    friend class Install;
    std::vector<Slot> slots_[kSequenceCount];
};

// The one way an area joins the program: its install(Install&) registers its command bodies
// (through `commands()`), its managed states (once, by type), the
// ports it provides and uses, and its slots in the sequences. Used on one thread while the
// application is assembled.
//
//   void install(commands::Install& in) {
//       auto folders = in.use<commands::ports::ShellFolders>();   // resolved when assembled
//       in.state(std::make_shared<KeychainState>());
//       in.commands().add(rows::keychain_delete_secret, [folders](const CommandContext&, KeychainState& s, ...) {...});
//       in.provide(commands::ports::AccountClaim{...});
//       in.on(commands::Sequence::stop, [](framework::AppHandle& app) -> Result<> { ...; return {}; });
//   }
class Install {
public:
    explicit Install(CommandRegistry& registry);
    ~Install();
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    // Called by the assembly before each area's install: what follows is that area's.
    void begin_area(std::string_view area);
    std::string_view area() const { return area_; }

    CommandRegistry& commands() { return registry_; }

    // A state object made now, managed before the application is built, for the rows that take
    // `Named` (S, or the state it stands in for).
    template <class S, class Named = S>
    void state(std::shared_ptr<S> value) {
        registry_.add_state<S, Named>();
        managed_.push_back([value = std::move(value)](framework::Builder& builder) { builder.manage(value); });
    }
    // A state object the area makes with the running application: managed by a start slot.
    template <class S>
    void state_at_start(std::function<std::shared_ptr<S>(framework::AppHandle&)> make) {
        registry_.add_state<S>();
        on(Sequence::start, [make = std::move(make)](framework::AppHandle& app) -> Result<> {
            app.manage(make(app));
            return {};
        });
    }
    // An object managed for other code to find by type (no row names it).
    template <class S>
    void manage(std::shared_ptr<S> value) {
        managed_.push_back([value = std::move(value)](framework::Builder& builder) { builder.manage(value); });
    }
    // A port of this area, every member set. A second provider of one port, or a member left unset,
    // stops the assembly.
    template <Port P>
    void provide(P port) {
        if (auto missing = unset_member(std::as_const(port))) return refuse_unset(P::port_name, *missing);
        provide_erased(std::type_index(typeid(P)), P::port_name, std::make_shared<const P>(std::move(port)));
    }
    // Whether a host this area built has every member set; one left unset stops the assembly,
    // naming the area, the host and the member.
    template <Host H>
    bool whole(const H& host) {
        if (auto missing = unset_member(host)) {
            refuse_host(H::host_name, *missing);
            return false;
        }
        return true;
    }
    // A port this area calls, resolved when the assembly completes.
    template <Port P>
    PortRef<P> use() {
        return PortRef<P>(use_erased(std::type_index(typeid(P)), P::port_name));
    }

    void on(Sequence sequence, Step step);

    // Ends the assembly: every port used is resolved. Fails, naming the first port nobody
    // provides and the area that needs it (or a port provided twice and both areas, or a port
    // provided with a member unset, its area and the member).
    Result<> complete();
    // Manages the states made at install in `builder`.
    void manage_states(framework::Builder& builder);
    // The sequences; call after complete().
    std::shared_ptr<Installed> installed() const { return installed_; }

private:
    struct Provided {
        std::type_index type;
        std::string name;
        std::string area;
        std::shared_ptr<const void> value;
    };
    struct Used {
        std::type_index type;
        std::string name;
        std::string area;
        std::shared_ptr<std::shared_ptr<const void>> cell;
    };
    void provide_erased(std::type_index type, std::string_view name, std::shared_ptr<const void> value);
    void refuse_unset(std::string_view name, std::string_view member);
    void refuse_host(std::string_view name, std::string_view member);
    std::shared_ptr<std::shared_ptr<const void>> use_erased(std::type_index type, std::string_view name);

    CommandRegistry& registry_;
    std::string area_;
    std::vector<std::function<void(framework::Builder&)>> managed_;
    std::vector<Provided> provided_;
    std::vector<Used> used_;
    std::vector<std::string> errors_;
    std::shared_ptr<Installed> installed_;
};

// Makes the areas' stop slots a step of the application's orderly stop, run after the calls in
// flight finished and before the pools stop; the release slots are the caller's, once the
// application has stopped.
void add_area_stop_step(const framework::AppHandle& app, std::shared_ptr<const Installed> installed);

// One area of the program and its install.
struct Area {
    std::string_view name;
    void (*install)(Install&);
};

// Runs each area's install in list order, then completes the assembly.
Result<> install_areas(Install& install, std::span<const Area> areas);

} // namespace merivane::commands
