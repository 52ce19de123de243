#pragma once

#include <functional>

#include "plugins/notifications/kinds/kind_worker.hpp"
#include "plugins/notifications/kinds/messenger.hpp"

namespace merivane::notifications {

// The notification kinds' worker threads, made with the hub: each lane runs its kind's tasks one at
// a time in arrival order. The area's stop slot stops them (dropping what is queued); the
// destructor does it at the latest.
struct KindLanes {
    using Task = std::move_only_function<void()>;
    static void run_task(Task& task) {
        if (task) task();
    }

    KindWorker<Task> cef{"cef-notify", run_task};
    messenger::MessengerTracker messenger_tracker; // used on the messenger lane only
    KindWorker<Task> messenger{"messenger-notify", run_task};

    void stop() {
        cef.stop();
        messenger.stop();
    }
};

} // namespace merivane::notifications
