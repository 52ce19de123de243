/*
 * Shows the desktop's file chooser through the portal and turns its answer into local paths. A
 * choice is a request with two replies: the method call returns a handle at once, and the user's
 * answer comes later as a signal on that handle. `choose` blocks its thread between the two,
 * waiting on a slot in the shared state that the signal callback or `close` fills. The slot and
 * the subscription exist before the call is made, so an early answer is not lost.
 */
#include "platform/desktop_bus/file_chooser_portal.hpp"

#include <gio/gio.h>
#include <limits.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/desktop_bus/peer_text.hpp"
#include "platform/desktop_bus/session_bus.hpp"

namespace merivane::platform::desktop_bus {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Ends in a slash because the sender's part is appended directly.
constexpr const char* kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";
// While the user chooses, the portal's presence on the bus is checked this often.
constexpr auto kPortalCheck = std::chrono::seconds(1);

// Portal responses.
constexpr std::uint32_t kResponseSuccess = 0;
constexpr std::uint32_t kResponseCancelled = 1;

// `uris` is filled only for a successful response.
struct PortalAnswer {
    std::uint32_t response = 0;
    std::vector<std::string> uris;
};

// A filter entry is a MIME type ("image/png", kind 1) or a glob ("*.png", kind 0).
std::uint32_t portal_pattern_kind(const std::string& pattern) { return pattern.find('/') != std::string::npos ? 1u : 0u; }

// A filter "Images" with "image/png" and "*.png" becomes ("Images", [(1, "image/png"), (0,
// "*.png")]). Adding `&patterns` to the list consumes that builder, hence a new one for each
// filter. The result is a floating reference, which the options builder takes over.
GVariant* portal_filters(const std::vector<PortalFilter>& filters) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa(us))"));
    for (const auto& f : filters) {
        GVariantBuilder patterns;
        g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
        for (const auto& p : f.patterns) g_variant_builder_add(&patterns, "(us)", portal_pattern_kind(p), p.c_str());
        g_variant_builder_add(&list, "(sa(us))", f.name.c_str(), &patterns);
    }
    return g_variant_builder_end(&list);
}

} // namespace

// Shared by the waiting threads and the signal callbacks. `mutex` guards `waiting`, and `changed`
// is notified whenever a slot there gets its answer.
struct FileChooserPortal::State {
    std::shared_ptr<SessionBus> bus;
    // Atomic so that choosers open at the same time get different tokens, and with them different
    // handles.
    std::atomic<unsigned> next_token{1};
    std::mutex mutex;
    std::condition_variable changed;
    // An empty optional means the answer is still awaited; no entry means nobody waits for that
    // handle, and a signal for it is dropped.
    std::map<std::string, std::optional<PortalAnswer>> waiting; // handle -> answer
};

FileChooserPortal::FileChooserPortal(std::shared_ptr<State> state) : state_(std::move(state)) {}
FileChooserPortal::~FileChooserPortal() = default;

Result<std::unique_ptr<FileChooserPortal>> FileChooserPortal::connect(std::shared_ptr<SessionBus> bus) {
    // Reading the interface's version starts the portal where the bus can activate it.
    TRY(bus->call(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kChooserInterface, "version"),
                  "(v)", 5000));
    auto state = std::make_shared<State>();
    state->bus = std::move(bus);
    return std::unique_ptr<FileChooserPortal>(new FileChooserPortal(std::move(state)));
}

PortalSelection local_file_of_uri(const std::string& uri) {
    gchar* host = nullptr;
    GError* error = nullptr;
    gchar* file = g_filename_from_uri(uri.c_str(), &host, &error);
    if (!file) {
        // GLib's reason names the URI: bounded there.
        Error failed(error ? text_naming_location(error->message, uri)
                           : fmt::format("The URI \u201c{}\u201d names no file", peer_location_text(uri)));
        if (error) g_error_free(error);
        return fail(std::move(failed));
    }
    std::string path(file);
    g_free(file);
    // A file of another machine is not the file of that name here.
    const std::string named = host ? host : "";
    g_free(host);
    if (!named.empty() && g_ascii_strcasecmp(named.c_str(), "localhost") != 0)
        return fail(fmt::format("The URI \u201c{}\u201d names a file on another host (\u201c{}\u201d)", peer_location_text(uri),
                                peer_location_text(named)));
    // No system call takes a path of PATH_MAX bytes or more (its NUL included): refused before
    // any is tried, so a huge one costs what a short one does.
    if (path.size() >= PATH_MAX)
        return fail(fmt::format("The path \u201c{}\u201d is too long ({} bytes; the system takes at most {})", peer_location_text(path),
                                path.size(), PATH_MAX - 1));
    return std::filesystem::path(std::move(path));
}

// The simpler form of `choose`: selections that name no usable local file are left out without an
// error. An empty optional means cancelled, whereas an empty list can mean that every selection
// was left out.
Result<std::optional<std::vector<std::filesystem::path>>> FileChooserPortal::run(const PortalFileRequest& request,
                                                                                 const std::function<void(const std::string&)>& opened) {
    auto chosen = TRY(choose(request, opened));
    if (!chosen) return std::optional<std::vector<std::filesystem::path>>{};
    std::vector<std::filesystem::path> paths;
    for (auto& selection : *chosen)
        if (selection) paths.push_back(std::move(*selection));
    return std::optional<std::vector<std::filesystem::path>>(std::move(paths));
}

Result<std::optional<std::vector<PortalSelection>>> FileChooserPortal::choose(const PortalFileRequest& request,
                                                                              const std::function<void(const std::string&)>& opened) {
    auto& s = *state_;
    const std::string token = fmt::format("merivane{}", s.next_token++);
    // The handle the portal will use: our unique name without ':' and with '.' as '_'.
    std::string sender = s.bus->unique_name().substr(1);
    for (auto& c : sender)
        if (c == '.') c = '_';
    // With the unique name ":1.42" and the first token this is
    // /org/freedesktop/portal/desktop/request/1_42/merivane1.
    std::string handle = kRequestPathPrefix + sender + "/" + token;

    // The callback holds the state weakly: the state owns the bus, so a strong reference kept in a
    // subscription would tie the two together, and a late signal could outlive the chooser.
    std::weak_ptr<State> weak = state_;
    auto on_response = [weak](const std::string&, const std::string& path, GVariant* args) {
        auto held = weak.lock();
        // The type is checked first because g_variant_get requires a value that matches its format
        // string.
        if (!held || !args || !g_variant_is_of_type(args, G_VARIANT_TYPE("(ua{sv})"))) return;
        PortalAnswer answer;
        GVariant* results = nullptr;
        g_variant_get(args, "(u@a{sv})", &answer.response, &results);
        const gchar** uris = nullptr;
        if (answer.response == kResponseSuccess && g_variant_lookup(results, "uris", "^a&s", &uris)) {
            // "^a&s" allocates only the array; the strings still belong to `results`, so they are
            // copied before it is released.
            for (auto** u = uris; u && *u; ++u) answer.uris.emplace_back(*u);
            g_free(uris);
        }
        g_variant_unref(results);
        std::lock_guard lock(held->mutex);
        auto it = held->waiting.find(path);
        if (it == held->waiting.end()) return;
        it->second = std::move(answer);
        held->changed.notify_all();
    };
    {
        std::lock_guard lock(s.mutex);
        // Creates the empty slot. It must be there before the subscription, as the callback
        // ignores handles it cannot find.
        s.waiting[handle];
    }
    unsigned subscription = s.bus->subscribe(kPortalName, kRequestInterface, "Response", handle.c_str(), on_response);
    // Ends the subscription and removes the slot on every return. It holds references, so it acts
    // on the values current at that time, including a handle and subscription replaced further
    // down.
    struct Cleanup {
        State& s;
        unsigned& subscription;
        std::string& handle;
        ~Cleanup() {
            if (subscription) s.bus->unsubscribe(subscription);
            std::lock_guard lock(s.mutex);
            s.waiting.erase(handle);
        }
    } cleanup{s, subscription, handle};
    if (subscription == 0) return fail("the session bus refused to route the file chooser's answer");

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    // "multiple" and "directory" go with OpenFile, "current_name" with SaveFile.
    if (!request.save) {
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(request.multiple));
        if (request.directory) g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    } else if (request.current_name) {
        g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(request.current_name->c_str()));
    }
    if (!request.filters.empty()) {
        g_variant_builder_add(&options, "{sv}", "filters", portal_filters(request.filters));
        // The first filter is the one shown.
        GVariantBuilder first;
        g_variant_builder_init(&first, G_VARIANT_TYPE("a(us)"));
        // Built from the same name and patterns as the first entry of "filters", so that the two
        // are equal.
        for (const auto& p : request.filters.front().patterns) g_variant_builder_add(&first, "(us)", portal_pattern_kind(p), p.c_str());
        g_variant_builder_add(&options, "{sv}", "current_filter", g_variant_new("(sa(us))", request.filters.front().name.c_str(), &first));
    }
    if (request.current_folder && !request.current_folder->empty())
        g_variant_builder_add(&options, "{sv}", "current_folder", g_variant_new_bytestring(request.current_folder->c_str()));

    // This waits for the request's handle, not for the user, so the call's limit does not bound
    // how long the user may take.
    auto reply = TRY(s.bus->call(kPortalName, kPortalPath, kChooserInterface, request.save ? "SaveFile" : "OpenFile",
                                 g_variant_new("(ssa{sv})", "", request.title.c_str(), &options), "(o)", 30000));
    const gchar* returned = nullptr;
    g_variant_get(reply.get(), "(&o)", &returned);
    if (handle != returned) {
        // An older portal chose the handle itself: follow it.
        s.bus->unsubscribe(subscription);
        {
            std::lock_guard lock(s.mutex);
            s.waiting.erase(handle);
            handle = returned;
            s.waiting[handle];
        }
        subscription = s.bus->subscribe(kPortalName, kRequestInterface, "Response", handle.c_str(), on_response);
        if (subscription == 0) return fail("the session bus refused to route the file chooser's answer");
    }
    // Called once the handle is final, so the caller can pass it to `close`. The mutex is not held
    // here, which lets the callback call `close` directly.
    if (opened) opened(handle);

    // Declared after `cleanup` and therefore destroyed before it: on the return inside the loop
    // the mutex is released first, and the cleanup can then lock it.
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.changed.wait_for(lock, kPortalCheck, [&] { return s.waiting[handle].has_value(); })) break;
        // The owner query goes over the bus, so the mutex is released to let the callback store an
        // answer meanwhile. That is why the slot is looked at again before the chooser is given
        // up: an answer that arrived during the query still counts.
        lock.unlock();
        auto owner = s.bus->name_owner(kPortalName);
        lock.lock();
        if (!owner && !s.waiting[handle]) return fail(Error::wrap("the file chooser went away", owner.error()));
    }
    auto answer = std::move(*s.waiting[handle]);
    lock.unlock();
    if (answer.response == kResponseSuccess) {
        std::vector<PortalSelection> selections;
        selections.reserve(answer.uris.size());
        // One result for each URI, in the portal's order; a refused one stays in the list as its
        // error.
        for (const auto& uri : answer.uris) selections.push_back(local_file_of_uri(uri));
        return std::optional<std::vector<PortalSelection>>(std::move(selections));
    }
    // An empty optional is a normal outcome, kept apart from an error. Response 2, for example,
    // falls through to the failure below.
    if (answer.response == kResponseCancelled) return std::optional<std::vector<PortalSelection>>{};
    return fail(fmt::format("the file chooser ended without an answer (response {})", answer.response));
}

// Wakes the `choose` that waits on this handle as if the user had cancelled, without depending on
// the portal to answer the request. `handle` has to be the one passed to `opened`.
void FileChooserPortal::close(const std::string& handle) {
    // Not waited for: a request already answered or gone needs no closing, and the window that
    // closes it goes on at once.
    state_->bus->send(kPortalName, handle.c_str(), kRequestInterface, "Close", nullptr);
    std::lock_guard lock(state_->mutex);
    auto it = state_->waiting.find(handle);
    // An answer that is already stored is kept, so closing late does not turn a finished choice
    // into a cancelled one.
    if (it == state_->waiting.end() || it->second) return;
    it->second = PortalAnswer{kResponseCancelled, {}};
    state_->changed.notify_all();
}

} // namespace merivane::platform::desktop_bus
