#pragma once

#include <cstdint>
#include <string>

#include "framework/app_handle.hpp"
#include "support/json/writer.hpp"
#include "support/result.hpp"

namespace merivane::commands {

// A page callback bound to the calling window: values sent reach it in the order sent, written
// by the wire writer. A copyable handle; any thread may send.
class PageChannel {
public:
    PageChannel(framework::AppHandle app, std::string label, std::uint32_t id)
        : app_(std::move(app)), label_(std::move(label)), id_(id) {}
    std::uint32_t id() const { return id_; }
    const std::string& window_label() const { return label_; }

    template <class T>
    Result<> send(const T& value) const {
        std::string text;
        text.reserve(128);
        wire::TextSink sink(text);
        wire::write_into(sink, value);
        return app_.send_text_to_channel(label_, id_, text);
    }
    Result<> send(const Json& value) const { return app_.send_to_channel(label_, id_, value); }

private:
    framework::AppHandle app_;
    std::string label_;
    std::uint32_t id_;
};

} // namespace merivane::commands
