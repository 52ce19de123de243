#include "platform/toasts/toasts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/desktop_bus/session_bus.hpp"
#include "platform/toasts/center_watch.hpp"
#include "platform/toasts/toast_xml.hpp"
#include "platform/toasts/toasts_desktop.hpp"
#include "platform/updater/named_objects.hpp"
#include "support/log.hpp"
#include "support/json.hpp"

namespace merivane::platform::toasts {
namespace {

constexpr std::string_view kHistoryFile = "toast-history.json";
constexpr std::string_view kCenterFile = "notification-center.json";
constexpr std::string_view kLockFile = "toasts.lock";
// 100-ns ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;

struct ToastsStandIn {
    std::mutex mutex;
    int failures = 0;
    std::string failure;
    std::map<std::string, DismissedHandler, std::less<>> handlers;
};

Result<> toasts_injected_failure(ToastsStandIn& s) {
    if (s.failures <= 0) return {};
    --s.failures;
    return fail(s.failure);
}

// The folder's lock, held across one read-modify-write of its files, so that the writers of this
// process and of others take turns; released when destroyed.
class ToastsFolderLock {
public:
    static Result<std::unique_ptr<ToastsFolderLock>> take(const std::filesystem::path& dir) {
        const auto path = dir / kLockFile;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return fail(fmt::format("cannot lock {}: {}", path.string(), std::strerror(e)));
        }
        return std::unique_ptr<ToastsFolderLock>(new ToastsFolderLock(fd));
    }
    ~ToastsFolderLock() { ::close(fd_); }
    ToastsFolderLock(const ToastsFolderLock&) = delete;
    ToastsFolderLock& operator=(const ToastsFolderLock&) = delete;

private:
    explicit ToastsFolderLock(int fd) : fd_(fd) {}
    int fd_;
};

std::int64_t toasts_now_ticks() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return kTicksTo1970 + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

Result<std::optional<Json>> toasts_read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Json>{};
        return fail(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    std::string text;
    char buf[8192];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto parsed = parse_json(text);
    if (!parsed) return fail(Error::wrap(path.string() + " is not JSON", parsed.error()));
    return std::optional<Json>{std::move(*parsed)};
}

Result<> toasts_write_file(const std::filesystem::path& path, const Json& value) {
    // A temporary name of its own (0600): two writers of one process never share it.
    std::string name = path.string() + fmt::format(".{}.XXXXXX.tmp", ::getpid());
    int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    const std::filesystem::path tmp = name;
    if (fd < 0) return fail(fmt::format("cannot create {}: {}", tmp.string(), std::strerror(errno)));
    std::string text = value.dump();
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(fmt::format("cannot replace {}: {}", path.string(), std::strerror(errno)));
    }
    return {};
}

Result<std::vector<ToastRecord>> toasts_load_history(const std::filesystem::path& dir) {
    auto json = TRY(toasts_read_file(dir / kHistoryFile));
    std::vector<ToastRecord> out;
    if (!json) return out;
    if (!json->is_array()) return fail("the toast history is not a list");
    for (const auto& item : *json) {
        if (!item.is_object()) continue;
        ToastRecord r;
        r.id = item.value("id", "");
        r.creation_time = item.value("creationTime", std::int64_t{0});
        r.aumid = item.value("aumid", "");
        r.tag = item.value("tag", "");
        r.group = item.value("group", "");
        r.xml = item.value("xml", "");
        out.push_back(std::move(r));
    }
    return out;
}

Result<> toasts_store_history(const std::filesystem::path& dir, const std::vector<ToastRecord>& records) {
    Json list = Json::array();
    for (const auto& r : records)
        list.push_back(Json{{"id", r.id}, {"creationTime", r.creation_time}, {"aumid", r.aumid},
                            {"tag", r.tag}, {"group", r.group}, {"xml", r.xml}});
    return toasts_write_file(dir / kHistoryFile, list);
}

} // namespace

struct Toasts::State : ToastsStandIn {
    std::unique_ptr<DesktopToasts> desktop;
    std::mutex watch_mutex;
    std::unique_ptr<CenterWatch> watch; // started by the first look at the changes
};

namespace {

std::unique_ptr<DesktopToasts> toasts_desktop_of(std::shared_ptr<desktop_bus::SessionBus> bus, std::string_view no_bus) {
    if (!bus) {
        log::info("[toasts] {}: toasts go to the stand-in history", no_bus);
        return nullptr;
    }
    auto desktop = DesktopToasts::connect(std::move(bus));
    if (!desktop) {
        log::info("[toasts] no notification server ({}): toasts go to the stand-in history", desktop.error());
        return nullptr;
    }
    log::info("[toasts] toasts are shown by the desktop's notification server {}", (*desktop)->server());
    return std::move(*desktop);
}

} // namespace

Toasts::Toasts() : state_(std::make_unique<State>()) {
    auto bus = desktop_bus::SessionBus::connect_session();
    state_->desktop = toasts_desktop_of(bus ? *bus : nullptr, bus ? std::string_view{} : std::string_view(bus.error().message()));
}

Toasts::Toasts(std::shared_ptr<desktop_bus::SessionBus> bus) : state_(std::make_unique<State>()) {
    state_->desktop = toasts_desktop_of(std::move(bus), "no session bus");
}

Toasts::~Toasts() = default;

void Toasts::set_activation_handler(std::function<void(const std::string& link)> handler) {
    if (state_->desktop) state_->desktop->set_activation_handler(std::move(handler));
}

bool Toasts::on_desktop() const { return state_->desktop != nullptr; }

Result<> Toasts::show(std::string_view aumid, const Toast& toast, DismissedHandler on_dismissed) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->show(aumid, toast, std::move(on_dismissed));
    auto dir = TRY(stand_in::folder());
    auto held = TRY(ToastsFolderLock::take(dir));
    auto records = TRY(toasts_load_history(dir));
    std::uint64_t next = 1;
    for (const auto& r : records) {
        try {
            next = std::max<std::uint64_t>(next, std::stoull(r.id) + 1);
        } catch (const std::exception&) {
        }
    }
    // Windows replaces a toast of the same tag and group.
    if (!toast.tag.empty())
        std::erase_if(records, [&](const ToastRecord& r) { return r.aumid == aumid && r.tag == toast.tag && r.group == toast.group; });
    ToastRecord record{std::to_string(next), toasts_now_ticks(), std::string(aumid), toast.tag, toast.group, toast.xml};
    records.push_back(record);
    TRY(toasts_store_history(dir, records));
    if (on_dismissed) s.handlers[record.id] = std::move(on_dismissed);
    return {};
}

Result<std::vector<ToastRecord>> Toasts::history(std::string_view aumid) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->history(aumid);
    auto dir = TRY(stand_in::folder());
    auto records = TRY(toasts_load_history(dir));
    std::erase_if(records, [&](const ToastRecord& r) { return r.aumid != aumid; });
    return records;
}

Result<> Toasts::remove_grouped_tag(std::string_view aumid, std::string_view tag, std::string_view group) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->remove_grouped_tag(aumid, tag, group);
    auto dir = TRY(stand_in::folder());
    auto held = TRY(ToastsFolderLock::take(dir));
    auto records = TRY(toasts_load_history(dir));
    auto removed = std::erase_if(records, [&](const ToastRecord& r) { return r.aumid == aumid && r.tag == tag && r.group == group; });
    if (removed == 0) return {};
    return toasts_store_history(dir, records);
}

Result<> Toasts::remove_group(std::string_view aumid, std::string_view group) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->remove_group(aumid, group);
    auto dir = TRY(stand_in::folder());
    auto held = TRY(ToastsFolderLock::take(dir));
    auto records = TRY(toasts_load_history(dir));
    auto removed = std::erase_if(records, [&](const ToastRecord& r) { return r.aumid == aumid && r.group == group; });
    if (removed == 0) return {};
    return toasts_store_history(dir, records);
}

Result<ListenerAccess> Toasts::listener_access_status() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->listener_access_status();
    auto dir = TRY(stand_in::folder());
    auto json = TRY(toasts_read_file(dir / kCenterFile));
    if (!json || !json->is_object()) return ListenerAccess::Denied;
    const auto access = json->value("access", "");
    if (access == "allowed") return ListenerAccess::Allowed;
    if (access == "unspecified") return ListenerAccess::Unspecified;
    return ListenerAccess::Denied;
}

Result<std::uint64_t> Toasts::center_changes() {
    auto& s = *state_;
    if (s.desktop) return fail("the desktop's notification server reports no change of the listener's access");
    auto dir = TRY(stand_in::folder());
    std::lock_guard lock(s.watch_mutex);
    if (!s.watch) s.watch = TRY(CenterWatch::start({std::string(kCenterFile), std::string(kHistoryFile)}));
    return s.watch->changes(dir);
}

void Toasts::when_center_changes(std::uint64_t since, std::function<void()> changed) {
    auto& s = *state_;
    CenterWatch* watch = nullptr;
    {
        std::lock_guard lock(s.watch_mutex);
        watch = s.watch.get();
    }
    // Without a watch no change is ever reported: the call waits for nothing.
    if (watch != nullptr) watch->when_changed_after(since, std::move(changed));
}

Result<ListenerAccess> Toasts::request_listener_access() {
    auto status = TRY(listener_access_status());
    return status == ListenerAccess::Unspecified ? ListenerAccess::Denied : status;
}

Result<std::vector<CapturedNotification>> Toasts::notifications() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->notifications();
    auto dir = TRY(stand_in::folder());
    std::vector<CapturedNotification> out;
    auto json = TRY(toasts_read_file(dir / kCenterFile));
    if (json && json->is_object() && json->contains("notifications") && (*json)["notifications"].is_array()) {
        for (const auto& item : (*json)["notifications"]) {
            if (!item.is_object()) continue;
            CapturedNotification n;
            n.id = item.value("id", std::uint32_t{0});
            n.creation_time = item.value("creationTime", std::int64_t{0});
            n.aumid = item.value("aumid", "");
            n.display_name = item.value("displayName", "");
            if (item.contains("texts") && item["texts"].is_array())
                for (const auto& t : item["texts"])
                    if (t.is_string()) n.texts.push_back(t.get<std::string>());
            out.push_back(std::move(n));
        }
    }
    for (const auto& r : TRY(toasts_load_history(dir))) {
        CapturedNotification n;
        try {
            n.id = static_cast<std::uint32_t>(std::stoul(r.id));
        } catch (const std::exception&) {
            continue;
        }
        n.creation_time = r.creation_time;
        n.aumid = r.aumid;
        n.display_name = r.aumid;
        n.texts = toast_texts(r.xml);
        out.push_back(std::move(n));
    }
    return out;
}

Result<> Toasts::remove_notification(std::uint32_t id) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    TRY(toasts_injected_failure(s));
    if (s.desktop) return s.desktop->remove_notification(id);
    auto dir = TRY(stand_in::folder());
    auto held = TRY(ToastsFolderLock::take(dir));
    auto json = TRY(toasts_read_file(dir / kCenterFile));
    if (!json || !json->is_object() || !json->contains("notifications") || !(*json)["notifications"].is_array()) return {};
    auto& list = (*json)["notifications"];
    Json kept = Json::array();
    for (auto& item : list)
        if (!(item.is_object() && item.value("id", std::uint32_t{0}) == id)) kept.push_back(item);
    if (kept.size() == list.size()) return {};
    list = std::move(kept);
    return toasts_write_file(dir / kCenterFile, *json);
}

void Toasts::fail_calls(int count, std::string description) {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    s.failures = count;
    s.failure = std::move(description);
}

Result<> Toasts::dismiss(std::string_view toast_id, DismissedEvent event) {
    auto& s = *state_;
    DismissedHandler handler;
    {
        std::lock_guard lock(s.mutex);
        auto it = s.handlers.find(toast_id);
        if (it == s.handlers.end()) return fail(fmt::format("no handler for toast {}", toast_id));
        handler = std::move(it->second);
        s.handlers.erase(it);
        if (event.reason && *event.reason != static_cast<int>(DismissReason::TimedOut)) {
            auto dir = TRY(stand_in::folder());
            auto held = TRY(ToastsFolderLock::take(dir));
            auto records = TRY(toasts_load_history(dir));
            if (std::erase_if(records, [&](const ToastRecord& r) { return r.id == toast_id; }) > 0)
                TRY(toasts_store_history(dir, records));
        }
    }
    return handler(event);
}

namespace stand_in {

Result<std::filesystem::path> folder() { return platform::updater::runtime_folder(); }

std::optional<std::string> launch_argument(const ToastRecord& toast) { return toast_attribute(toast.xml, "toast", "launch"); }

} // namespace stand_in

} // namespace merivane::platform::toasts
