#include "commands/install.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace merivane::commands {

namespace {

constexpr std::string_view sequence_label(Sequence sequence) {
    switch (sequence) {
    case Sequence::start: return "start";
    case Sequence::ready: return "get ready";
    case Sequence::exit: return "exit";
    case Sequence::stop: return "stop";
    case Sequence::release: return "release";
    }
    return "?";
}

} // namespace

const std::vector<Installed::Slot>& Installed::slots(Sequence sequence) const {
    return slots_[static_cast<int>(sequence)];
}

Result<> Installed::run(Sequence sequence, const framework::AppHandle& running) const {
    const auto& list = slots(sequence);
    framework::AppHandle app = running;
    if (sequence == Sequence::start) {
        for (const auto& slot : list) {
            if (auto ran = slot.step(app); !ran)
                return std::unexpected(Error::wrap(fmt::format("{} could not start", slot.area), ran.error()));
        }
        return {};
    }
    Result<> first;
    auto one = [&](const Slot& slot) {
        auto ran = slot.step(app);
        if (ran) return;
        auto failure = Error::wrap(fmt::format("{} could not {}", slot.area, sequence_label(sequence)), ran.error());
        spdlog::error("[install] {}", failure);
        if (first) first = std::unexpected(std::move(failure));
    };
    if (sequence == Sequence::stop || sequence == Sequence::release) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) one(*it);
    } else {
        for (const auto& slot : list) one(slot);
    }
    return first;
}

void add_area_stop_step(const framework::AppHandle& app, std::shared_ptr<const Installed> installed) {
    // Each step logs its own failure.
    app.add_stop_step("areas", [app, installed = std::move(installed)] { (void)installed->run(Sequence::stop, app); });
}

Install::Install(CommandRegistry& registry) : registry_(registry), installed_(std::make_shared<Installed>()) {}

Install::~Install() = default;

void Install::begin_area(std::string_view area) { area_ = std::string(area); }

void Install::on(Sequence sequence, Step step) {
    installed_->slots_[static_cast<int>(sequence)].push_back({area_, std::move(step)});
}

void Install::provide_erased(std::type_index type, std::string_view name, std::shared_ptr<const void> value) {
    for (const auto& p : provided_) {
        if (p.type == type) {
            errors_.push_back(fmt::format("{} and {} both provide the port {}", p.area, area_, name));
            return;
        }
    }
    provided_.push_back({type, std::string(name), area_, std::move(value)});
}

void Install::refuse_unset(std::string_view name, std::string_view member) {
    errors_.push_back(fmt::format("{} provides the port {} without its member {}", area_, name, member));
}

void Install::refuse_host(std::string_view name, std::string_view member) {
    errors_.push_back(fmt::format("{} builds the host {} without its member {}", area_, name, member));
}

std::shared_ptr<std::shared_ptr<const void>> Install::use_erased(std::type_index type, std::string_view name) {
    auto cell = std::make_shared<std::shared_ptr<const void>>();
    used_.push_back({type, std::string(name), area_, cell});
    return cell;
}

Result<> Install::complete() {
    if (!errors_.empty()) return fail(errors_.front());
    for (auto& use : used_) {
        const Provided* found = nullptr;
        for (const auto& p : provided_)
            if (p.type == use.type) found = &p;
        if (!found) return fail(fmt::format("{} needs the port {}, which no area provides", use.area, use.name));
        *use.cell = found->value;
    }
    return {};
}

void Install::manage_states(framework::Builder& builder) {
    for (auto& manage : managed_) manage(builder);
    managed_.clear();
}

Result<> install_areas(Install& install, std::span<const Area> areas) {
    for (const auto& area : areas) {
        install.begin_area(area.name);
        area.install(install);
    }
    return install.complete();
}

} // namespace merivane::commands
