#include "plugins/window/do_not_disturb/original_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "platform/registry/registry.hpp"
#include "plugins/window/window_environment.hpp"
#include "support/ascii.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

// The record goes to a temporary sibling, is flushed and then renamed into place, so that a crash
// never leaves a torn record (which would lose the user's setting).
Result<> write_record(const std::filesystem::path& path, const std::string& text) {
    const auto parent = path.parent_path();
    if (parent.empty()) return fail("state path has no parent");
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());
    auto tmp = path;
    tmp += ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string err = std::strerror(errno);
            ::close(fd);
            std::filesystem::remove(tmp, ec);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const std::string err = std::strerror(errno);
        ::close(fd);
        std::filesystem::remove(tmp, ec);
        return fail(err);
    }
    ::close(fd);
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return fail(ec.message());
    }
    return {};
}

DndResult<OriginalState> read_current_state(const NotificationAccess& access) {
    auto profile = read_focus_assist_profile(access);
    if (profile && !profile->empty()) return FocusAssistProfile{*profile};
    if (profile)
        log::error("[read_current_state] Focus Assist profile is empty");
    else
        log::info("[read_current_state] QuietHours profile unavailable; reading Windows 11 DND flag: {}",
                     dnd_error_debug(profile.error()));
    auto settings = access.settings.load_notifications_settings();
    if (!settings) {
        log::error("[load_notifications_settings] factory failed: {}", system_error_text(settings.error()));
        log::error("[read_current_state] failed to read WinRT DND state: {}", system_error_text(settings.error()));
        return std::unexpected(dnd_error(kDndReadFailed));
    }
    auto flag = (*settings)->read_do_not_disturb();
    if (!flag) {
        log::error("[read_state] read failed: {}", system_error_text(flag.error()));
        log::error("[read_current_state] failed to read WinRT DND state: {}", system_error_text(flag.error()));
        return std::unexpected(dnd_error(kDndReadFailed));
    }
    return DoNotDisturbState{*flag};
}

std::optional<OriginalState> restorable_state(const NotificationAccess& access) {
    auto record = persisted_state::read(access);
    if (!record) return std::nullopt;
    if (*record == released_form(*record)) return record;
    log::warn("[restorable_state] persisted state is suppressed; restoring a released one");
    return released_form(*record);
}

DndResult<void> apply_original(const OriginalState& state, const NotificationAccess& access) {
    DndResult<void> first = std::holds_alternative<DoNotDisturbState>(state)
                            ? apply_do_not_disturb(std::get<DoNotDisturbState>(state).enabled, access)
                            : set_focus_assist_profile(std::get<FocusAssistProfile>(state).profile, access);
    if (first) return first;
    log::warn("[apply_original] failed to restore {} as captured: {}", debug_form(state), dnd_error_debug(first.error()));
    if (auto* flag = std::get_if<DoNotDisturbState>(&state))
        return set_focus_assist_profile(std::string(flag->enabled ? kProfileAlarmsOnly : kProfileUnrestricted), access);
    return apply_do_not_disturb(std::get<FocusAssistProfile>(state).profile != kProfileUnrestricted, access);
}

} // namespace

bool is_silent(const OriginalState& state) {
    if (auto* flag = std::get_if<DoNotDisturbState>(&state)) return flag->enabled;
    return std::get<FocusAssistProfile>(state).profile == kProfileAlarmsOnly;
}

OriginalState released_form(const OriginalState& state) {
    if (std::holds_alternative<DoNotDisturbState>(state)) return DoNotDisturbState{false};
    return FocusAssistProfile{std::string(kProfileUnrestricted)};
}

std::string debug_form(const OriginalState& state) {
    if (auto* flag = std::get_if<DoNotDisturbState>(&state)) return fmt::format("DoNotDisturb({})", flag->enabled);
    return fmt::format("FocusAssistProfile(\"{}\")", std::get<FocusAssistProfile>(state).profile);
}

std::string record_text(const OriginalState& state) {
    if (auto* flag = std::get_if<DoNotDisturbState>(&state)) return flag->enabled ? "1" : "0";
    return std::get<FocusAssistProfile>(state).profile;
}

std::optional<OriginalState> parse_record(std::string_view text) {
    const auto trimmed = ascii::trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed == "1") return DoNotDisturbState{true};
    if (trimmed == "0") return DoNotDisturbState{false};
    return FocusAssistProfile{std::string(trimmed)};
}

DndResult<void> enable_do_not_disturb(OriginalStateRecord& record) {
    log::info("[enable_do_not_disturb] requested");
    OriginalState found;
    {
        std::lock_guard lock(record.mutex);
        auto& recorded = record.recorded;
        if (recorded) {
            found = *recorded;
        } else if (auto restorable = restorable_state(record.access)) {
            recorded = *restorable;
            found = *restorable;
        } else {
            auto current = read_current_state(record.access);
            if (!current) {
                log::error("[capture_original_state] failed to read current DND state; leaving it unchanged");
                return std::unexpected(dnd_error(kDndReadFailed));
            }
            if (is_silent(*current)) {
                log::warn("[capture_original_state] system is already silent; leaving it unchanged");
                return {};
            }
            const auto released = released_form(*current);
            if (auto saved = persisted_state::save(released, record.access); !saved) return saved;
            recorded = released;
            found = released;
        }
    }
    if (std::holds_alternative<DoNotDisturbState>(found)) return apply_do_not_disturb(true, record.access);
    return set_focus_assist_profile(std::string(kProfileAlarmsOnly), record.access);
}

DndResult<void> restore_do_not_disturb(OriginalStateRecord& record) {
    std::lock_guard lock(record.mutex);
    auto& recorded = record.recorded;
    if (!recorded) return {};
    if (auto applied = apply_original(*recorded, record.access); !applied) return applied;
    const auto state = *recorded;
    recorded.reset();
    persisted_state::clear(record.access);
    log::info("[restore_do_not_disturb] restored DND to {}", debug_form(state));
    return {};
}

void recover_unrestored_state(const NotificationAccess& access) {
    auto state = restorable_state(access);
    if (!state) return;
    if (auto applied = apply_original(*state, access); !applied) {
        log::error("[recover_unrestored_state] failed to restore DND from previous run; retrying on next launch: {}",
                      dnd_error_debug(applied.error()));
        return;
    }
    persisted_state::clear(access);
    log::info("[recover_unrestored_state] restored DND from previous run: {}", debug_form(*state));
}

std::optional<OriginalState> recorded_original_state(OriginalStateRecord& record) {
    std::lock_guard lock(record.mutex);
    return record.recorded;
}

namespace persisted_state {

std::optional<std::filesystem::path> state_path(const NotificationAccess& access) {
    auto env = access.environment ? access.environment->get() : std::nullopt;
    if (!env) {
        log::error("[persisted_state::state_path] APP_HANDLE not initialized");
        return std::nullopt;
    }
    auto folder = env->local_data_folder();
    if (!folder) {
        log::error("[persisted_state::state_path] failed to resolve local data dir: {}", folder.error());
        return std::nullopt;
    }
    return *folder / std::string(kDndRecordFileName);
}

DndResult<void> save(const OriginalState& state, const NotificationAccess& access) {
    auto path = state_path(access);
    if (!path) return std::unexpected(dnd_error(kDndPersistFailed));
    if (auto written = write_record(*path, record_text(state)); !written) {
        log::error("[persisted_state::save] failed to persist original DND state: {}", written.error());
        return std::unexpected(dnd_error(kDndPersistFailed));
    }
    return {};
}

std::optional<OriginalState> read(const NotificationAccess& access) {
    if (auto path = state_path(access)) {
        std::error_code ec;
        if (std::filesystem::exists(*path, ec)) {
            std::ifstream in(*path, std::ios::binary);
            if (!in) {
                log::error("[persisted_state::read_file] failed to read persisted DND state: {}", std::strerror(errno));
            } else {
                std::string text((std::istreambuf_iterator<char>(in)), {});
                if (auto record = parse_record(text)) return record;
            }
        }
    }
    auto legacy = access.registry->value(kDndLegacyKey, kDndLegacyValue);
    if (!legacy) return std::nullopt;
    auto record = parse_record(*legacy);
    if (!record) return std::nullopt;
    log::info("[persisted_state::read_legacy] picked up DND state left in the registry");
    return record;
}

void clear(const NotificationAccess& access) {
    if (auto path = state_path(access)) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        if (ec) log::warn("[persisted_state::clear_file] failed to clear persisted DND state: {}", ec.message());
    }
    auto deleted = access.registry->delete_value(kDndLegacyKey, kDndLegacyValue);
    using Deleted = platform::registry::Registry::Deleted;
    if (!deleted)
        log::warn("[persisted_state::clear_legacy] failed to clear legacy DND state: {}", deleted.error());
    else if (*deleted == Deleted::NoValue)
        log::warn("[persisted_state::clear_legacy] legacy DND state not found");
}

} // namespace persisted_state

} // namespace merivane::window
