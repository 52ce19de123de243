#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::platform::engine {

// A client that takes every download (or, with `take` and `continue_to`, chooses its target) and
// records the updates it hears.
class RecordingClient final : public Client {
public:
    void on_after_created(Ref<Browser>) override {}
    void on_before_close(Ref<Browser>) override {}
    bool has_download_handler() const override { return handler; }
    bool can_download(Ref<Browser>, std::string_view) override { return allow; }
    bool on_before_download(Ref<Browser>, Ref<DownloadItem>, std::optional<std::string> suggested,
                            Ref<BeforeDownloadCallback> callback) override {
        suggestions.push_back(suggested.value_or(""));
        if (continue_to) callback->cont(continue_to->string(), false);
        return take;
    }
    void on_download_updated(Ref<Browser>, Ref<DownloadItem> item, Ref<DownloadItemCallback> callback) override {
        updates.push_back({item->full_path(), item->is_complete(), item->is_canceled(), item->is_interrupted(),
                           item->received_bytes()});
        last_callback = std::move(callback);
    }
    struct Update {
        std::string path;
        bool complete = false, canceled = false, interrupted = false;
        std::int64_t received = 0;
    };
    bool handler = true, allow = true, take = false;
    std::optional<std::filesystem::path> continue_to;
    std::vector<std::string> suggestions;
    std::vector<Update> updates;
    Ref<DownloadItemCallback> last_callback;
};

} // namespace merivane::platform::engine
