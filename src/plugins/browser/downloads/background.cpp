#include "plugins/browser/downloads/background.hpp"

#include "support/log.hpp"

#include <algorithm>
#include <atomic>

#include "plugins/browser/downloads/names.hpp"
#include "plugins/browser/tab_service.hpp"
#include "support/random.hpp"
#include "support/url/url.hpp"

namespace merivane::browser::downloads::background {

namespace {

namespace engine = platform::engine;
using types::events::DownloadState;

std::string key_text(const HiddenKey& key) {
    return "context '" + key.first + "' (profile '" + key.second + "')";
}

// Everything the hidden browsers share: the service they live beside.
struct Background : std::enable_shared_from_this<Background> {
    std::shared_ptr<DownloadRegistry> registry;
    std::weak_ptr<TabService> service;
    std::atomic<std::uint64_t> generations{0};

    // Marks the entry as making a new browser; answers its generation.
    std::uint64_t begin_spawn(HiddenDownloadQueues& entry) {
        entry.spawning = true;
        entry.generation = ++generations;
        return entry.generation;
    }

    bool shutting_down() const {
        auto s = service.lock();
        return !s || s->environment().shutting_down();
    }

    void erase_entry(const HiddenKey& key) {
        std::optional<HiddenDownloadQueues> removed;
        registry->with_hidden_downloads([&](auto& entries) {
            if (auto it = entries.find(key); it != entries.end()) {
                removed = std::move(it->second);
                entries.erase(it);
            }
        });
        removed.reset();
        if (auto s = service.lock()) s->notify_browser_gone();
    }

    void remove_started(const HiddenKey& key, const std::string& url) {
        registry->with_hidden_downloads([&](auto& entries) {
            if (auto it = entries.find(key); it != entries.end()) {
                auto& started = it->second.started_urls;
                if (auto pos = std::ranges::find(started, url); pos != started.end()) started.erase(pos);
            }
        });
    }

    void start_download(std::string address, HiddenKey key);
    void start_in_browser(engine::Ref<engine::Browser> browser, const HiddenKey& key, const std::string& url);
    void close_browser(const HiddenKey& key, bool only_if_idle);
    void spawn(const HiddenKey& key, std::uint64_t generation);
    void spawn_with(const HiddenKey& key, std::uint64_t generation, engine::Ref<engine::RequestContext> context);
    void claim(const HiddenKey& key, const engine::DownloadItem& item);
};

class BackgroundWindowDelegate final : public engine::WindowDelegate {
public:
    BackgroundWindowDelegate(std::shared_ptr<DownloadRegistry> registry, HiddenKey key, std::uint64_t generation)
        : registry_(std::move(registry)), key_(std::move(key)), generation_(generation) {}
    void on_window_created(engine::Ref<engine::Window> window) override {
        if (!window) {
            log::error("BackgroundWindowDelegate::on_window_created: window is None");
            return;
        }
        engine::Ref<engine::Window> replaced;
        registry_->with_hidden_downloads([&](auto& entries) {
            if (auto it = entries.find(key_); it != entries.end() && it->second.generation == generation_)
                replaced = std::exchange(it->second.window, window);
        });
    }
    void on_window_destroyed(engine::Ref<engine::Window>) override {}
    bool can_close(engine::Ref<engine::Window>) override { return true; }

private:
    std::shared_ptr<DownloadRegistry> registry_;
    HiddenKey key_;
    std::uint64_t generation_;
};

class BackgroundClient final : public engine::Client {
public:
    BackgroundClient(std::shared_ptr<Background> bg, HiddenKey key, std::uint64_t generation)
        : bg_(std::move(bg)), key_(std::move(key)), generation_(generation) {}

    void on_after_created(engine::Ref<engine::Browser> browser) override {
        if (!browser) {
            log::error("BackgroundLifeSpanHandler::on_after_created: browser is None");
            return;
        }
        log::debug("BackgroundLifeSpanHandler::on_after_created: download browser for {}", key_text(key_));
        std::vector<std::string> taken;
        const bool kept = bg_->registry->with_hidden_downloads([&](auto& entries) {
            auto it = entries.find(key_);
            if (it == entries.end() || it->second.generation != generation_) return false;
            it->second.browser = browser;
            it->second.spawning = false;
            taken = std::exchange(it->second.queued_urls, {});
            for (const auto& url : taken) it->second.started_urls.push_back(url);
            return true;
        });
        if (!kept) {
            if (auto host = browser->host()) host->close_browser(true);
            return;
        }
        if (taken.empty()) return bg_->close_browser(key_, true); // the queue was cancelled meanwhile
        for (const auto& url : taken) bg_->start_in_browser(browser, key_, url);
    }

    void on_before_close(engine::Ref<engine::Browser> browser) override {
        if (!browser) return;
        log::debug("BackgroundLifeSpanHandler::on_before_close: download browser for {}", key_text(key_));
        const bool stopping = bg_->shutting_down();
        engine::Ref<engine::Window> window;
        engine::Ref<engine::Browser> released;
        enum class Next { Nothing, Removed, Respawn } next = Next::Nothing;
        std::optional<HiddenDownloadQueues> removed;
        std::size_t requeued = 0;
        std::size_t dropped = 0;
        std::uint64_t respawn = 0;
        bg_->registry->with_hidden_downloads([&](auto& entries) {
            auto it = entries.find(key_);
            if (it == entries.end() || it->second.generation != generation_) {
                next = Next::Removed; // an older browser of the pair: the entry is another's
                return;
            }
            auto& entry = it->second;
            window = std::move(entry.window);
            // Addresses handed to this browser that it never announced: the engine dropped them
            // with its page (it may close a page on its own), so they go to the next browser.
            requeued = entry.started_urls.size();
            entry.queued_urls.insert(entry.queued_urls.begin(), std::make_move_iterator(entry.started_urls.begin()),
                                     std::make_move_iterator(entry.started_urls.end()));
            entry.started_urls.clear();
            // A browser that was never made is not made again for the same queue.
            if (!entry.browser) dropped = entry.queued_urls.size();
            if (entry.queued_urls.empty() || stopping || !entry.browser) {
                removed = std::move(entry);
                entries.erase(it);
                next = Next::Removed;
                return;
            }
            released = std::move(entry.browser);
            entry.closing = false;
            entry.claimed.clear();
            respawn = bg_->begin_spawn(entry);
            next = Next::Respawn;
        });
        removed.reset();
        released.reset();
        if (window && !window->is_closed()) window->close();
        if (dropped > 0 && !stopping)
            log::error("BackgroundLifeSpanHandler::on_before_close: the download browser for {} could not be made; {} "
                       "download(s) dropped",
                       key_text(key_), dropped);
        else if (requeued > 0 && !stopping)
            log::warn("BackgroundLifeSpanHandler::on_before_close: the download browser for {} closed before {} "
                      "download(s) began; they start in the next one",
                      key_text(key_), requeued);
        if (next == Next::Removed)
            if (auto s = bg_->service.lock()) s->notify_browser_gone();
        if (next == Next::Respawn) {
            log::debug("BackgroundLifeSpanHandler::on_before_close: respawning download browser for {}",
                       key_text(key_));
            bg_->spawn(key_, respawn);
        }
    }

    bool has_download_handler() const override { return true; }
    // Only downloads started through the host: a page here starts none itself.
    bool can_download(engine::Ref<engine::Browser>, std::string_view) override { return false; }

    bool on_before_download(engine::Ref<engine::Browser>, engine::Ref<engine::DownloadItem> item,
                            std::optional<std::string> suggested_name,
                            engine::Ref<engine::BeforeDownloadCallback> callback) override {
        if (!item || !suggested_name || !callback) {
            log::error("BackgroundDownloadHandler::on_before_download: missing parameters");
            return false;
        }
        auto service = bg_->service.lock();
        auto folder = service ? service->environment().context_downloads_path(key_.first)
                              : Result<std::filesystem::path>(fail("the tab service is gone"));
        if (!folder) {
            log::error("BackgroundDownloadHandler::on_before_download: {}", folder.error().render());
            bg_->claim(key_, *item);
            bg_->close_browser(key_, true);
            return true;
        }
        std::string trimmed = *suggested_name;
        std::erase_if(trimmed, [](unsigned char c) { return c == '\r' || c == '\n'; });
        const bool blank = std::ranges::all_of(trimmed, [](unsigned char c) { return std::isspace(c) != 0; });
        auto& names = *bg_->registry->download_names();
        const auto name = names.reserve_download_name(
            *folder, blank ? download_file_name(item->url()) : safe_download_name(*suggested_name));
        DownloadMeta meta{.id = random::uuid_v4(),
                          .internal_id = item->id(),
                          .profile_id = key_.second,
                          .context_id = key_.first,
                          .file_name = name,
                          .state = download_state(*item, std::nullopt)};
        std::unique_lock gate(bg_->registry->download_gate());
        bg_->claim(key_, *item);
        if (bg_->shutting_down()) {
            gate.unlock();
            names.release_download_name(*folder, name);
            bg_->close_browser(key_, true);
            log::warn("BackgroundDownloadHandler::on_before_download: download rejected during shutdown");
            return true;
        }
        bg_->registry->with_hidden_downloads([&](auto& entries) {
            if (auto it = entries.find(key_); it != entries.end()) it->second.running.push_back(meta.id);
        });
        bg_->registry->register_download(std::move(meta), std::nullopt);
        gate.unlock();
        callback->cont((*folder / name).string(), false);
        return true;
    }

    void on_download_updated(engine::Ref<engine::Browser>, engine::Ref<engine::DownloadItem> item,
                             engine::Ref<engine::DownloadItemCallback> callback) override {
        if (!item || !callback) {
            log::error("BackgroundDownloadHandler::on_download_updated: missing parameters");
            return;
        }
        if (!item->is_in_progress()) bg_->close_browser(key_, true);
        bg_->registry->emit_download_status(key_.second, item, callback);
    }

private:
    std::shared_ptr<Background> bg_;
    HiddenKey key_;
    std::uint64_t generation_;
};

void Background::start_download(std::string address, HiddenKey key) {
    auto parsed = url::parse(address);
    if (!parsed) {
        log::warn("background::start_download: invalid download URL");
        return;
    }
    address = parsed->serialize();
    enum class Action { Start, Spawn, Wait } action = Action::Wait;
    std::uint64_t generation = 0;
    engine::Ref<engine::Browser> browser;
    {
        std::lock_guard gate(registry->download_gate());
        if (shutting_down()) {
            log::warn("background::start_download: download rejected during shutdown");
            return;
        }
        registry->with_hidden_downloads([&](auto& entries) {
            auto& entry = entries[key];
            if (entry.closing) log::warn("background::start_download: browser for {} is closing, queueing", key_text(key));
            if (entry.browser && !entry.closing) {
                browser = entry.browser;
                entry.started_urls.push_back(address);
                action = Action::Start;
                return;
            }
            entry.queued_urls.push_back(address);
            if (entry.browser || entry.closing || entry.spawning) return; // the next browser takes the queue
            generation = begin_spawn(entry);
            action = Action::Spawn;
        });
    }
    auto s = service.lock();
    if (!s) return;
    auto self = shared_from_this();
    if (action == Action::Start) {
        if (!s->main_dispatch().run_on_main([self, browser, key, address] { self->start_in_browser(browser, key, address); })) {
            remove_started(key, address);
            close_browser(key, true);
        }
    } else if (action == Action::Spawn) {
        if (!s->main_dispatch().run_on_main([self, key, generation] { self->spawn(key, generation); })) erase_entry(key);
    }
}

void Background::start_in_browser(engine::Ref<engine::Browser> browser, const HiddenKey& key, const std::string& url) {
    const bool stopping = shutting_down();
    // A browser that is closing hands its unannounced addresses to the next one when it is gone.
    if (!stopping && browser && (!browser->is_valid() || !browser->main_frame())) {
        log::debug("background::start_download: the download browser for {} is closing; the download waits for "
                   "the next one",
                   key_text(key));
        return;
    }
    auto host = browser && browser->is_valid() ? browser->host() : engine::Ref<engine::BrowserHost>();
    if (!stopping && host) {
        if (host->start_download(url)) return;
        log::warn("background::start_download: downloads through the engine are not available in this build");
    } else {
        log::warn("background::start_download: browser is unavailable; download rejected");
    }
    remove_started(key, url);
    close_browser(key, true);
}

void Background::close_browser(const HiddenKey& key, bool only_if_idle) {
    engine::Ref<engine::Browser> browser;
    bool remove = false;
    registry->with_hidden_downloads([&](auto& entries) {
        auto it = entries.find(key);
        if (it == entries.end()) return;
        if (only_if_idle && !it->second.idle()) return;
        it->second.closing = true;
        if (it->second.browser) browser = it->second.browser;
        else remove = true;
    });
    if (remove) {
        erase_entry(key);
        return;
    }
    if (!browser) return;
    log::debug("background::close_browser: closing download browser for {}", key_text(key));
    auto s = service.lock();
    if (!s) return;
    s->main_dispatch().run_on_main([browser]() mutable {
        if (auto host = browser->host()) host->close_browser(true);
        browser.reset();
    });
}

void Background::spawn(const HiddenKey& key, std::uint64_t generation) {
    auto s = service.lock();
    if (!s) return;
    auto self = shared_from_this();
    s->with_request_context(key.second, [self, key, generation](engine::Ref<engine::RequestContext> context) {
        self->spawn_with(key, generation, std::move(context));
    });
}

void Background::spawn_with(const HiddenKey& key, std::uint64_t generation,
                            engine::Ref<engine::RequestContext> context) {
    const bool current = registry->with_hidden_downloads([&](const auto& entries) {
        auto it = entries.find(key);
        return it != entries.end() && it->second.spawning && it->second.generation == generation;
    });
    if (!current) return; // the entry went meanwhile, or is another spawn's
    if (!context) {
        log::error("background::spawn: no request context for {}", key_text(key));
        return erase_entry(key);
    }
    if (shutting_down()) return erase_entry(key);
    auto s = service.lock();
    if (!s) return;
    engine::Ref<engine::Client> client(new BackgroundClient(shared_from_this(), key, generation));
    auto view = s->engine().create_browser_view(client, "about:blank", {}, context);
    if (!view) {
        log::error("background::spawn: browser_view_create returned None for {}", key_text(key));
        return erase_entry(key);
    }
    engine::Ref<engine::WindowDelegate> delegate(new BackgroundWindowDelegate(registry, key, generation));
    if (!s->engine().create_top_level_window(delegate, view, {})) {
        log::error("background::spawn: window_create_top_level returned None for {}", key_text(key));
        engine::Ref<engine::Browser> orphan;
        registry->with_hidden_downloads([&](auto& entries) {
            if (auto it = entries.find(key); it != entries.end()) orphan = it->second.browser;
        });
        erase_entry(key);
        if (orphan)
            if (auto host = orphan->host()) host->close_browser(true);
    }
}

void Background::claim(const HiddenKey& key, const engine::DownloadItem& item) {
    auto serialized = [](const std::string& text) -> std::optional<std::string> {
        auto parsed = url::parse(text);
        return parsed ? std::optional<std::string>(parsed->serialize()) : std::nullopt;
    };
    const auto address = serialized(item.url());
    const auto original = serialized(item.original_url());
    registry->with_hidden_downloads([&](auto& entries) {
        auto it = entries.find(key);
        if (it == entries.end()) return;
        auto& entry = it->second;
        if (std::ranges::find(entry.claimed, item.id()) != entry.claimed.end()) return;
        entry.claimed.push_back(item.id());
        auto& started = entry.started_urls;
        for (const auto& candidate : {address, original}) {
            if (!candidate) continue;
            if (auto pos = std::ranges::find(started, *candidate); pos != started.end()) {
                started.erase(pos);
                return;
            }
        }
        // Redirected: downloads begin in the order they were started, so it is the oldest.
        if (!started.empty()) started.erase(started.begin());
    });
}

} // namespace

HiddenDownloadBrowsers make_background_browsers(std::shared_ptr<DownloadRegistry> registry,
                                                std::weak_ptr<TabService> service) {
    auto bg = std::make_shared<Background>();
    bg->registry = std::move(registry);
    bg->service = std::move(service);
    return HiddenDownloadBrowsers{
        .start_download = [bg](std::string url, HiddenKey key) { bg->start_download(std::move(url), std::move(key)); },
        .close_if_idle = [bg](const HiddenKey& key) { bg->close_browser(key, true); },
        .close_all = [bg] {
            auto keys = bg->registry->with_hidden_downloads([](const auto& entries) {
                std::vector<HiddenKey> out;
                for (const auto& [key, entry] : entries) out.push_back(key);
                return out;
            });
            for (const auto& key : keys) bg->close_browser(key, false);
        },
    };
}

} // namespace merivane::browser::downloads::background
