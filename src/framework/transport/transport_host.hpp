#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "framework/invoke_types.hpp"
#include "framework/page_server.hpp"
#include "support/result.hpp"

namespace merivane::framework::transport {

// What the loopback server asks of the application. Called on the transport's thread, which also
// serves every other page: nothing here may block.
class TransportHost {
public:
    virtual ~TransportHost() = default;

    virtual HttpAnswer serve_page(std::string_view target) = 0;
    // The label of the window whose token this is.
    virtual std::optional<std::string> label_for_token(std::string_view token) = 0;

    struct PageBinding {
        PageId id = 0;
        std::string label;
    };
    // Binds a connected page to the window whose token it presented. `on_close` runs when the
    // window closes.
    virtual Result<PageBinding> attach_page_by_token(std::string_view token, PageSink sink,
                                                     std::function<void()> on_close) = 0;
    virtual void detach_page(PageId id) = 0;
    // May reply before it returns (a command dispatched in place) or later from any thread.
    virtual void invoke(std::string label, std::string command, InvokePayload payload, ReplySink on_reply) = 0;
};

} // namespace merivane::framework::transport
