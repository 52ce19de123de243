#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engine.hpp"

// The in-process engine for unit tests: a manual task pump on a virtual clock, scripted pages, and
// every report and failure under the test's control. The main thread is the thread that made the
// engine. Posts are thread-safe; everything else belongs to the main thread. Misuse the real engine
// would punish (an engine object's last release off the main thread, a release of a dead reference)
// is recorded in `violations()`, which a test checks at its end.
namespace merivane::platform::engine::model {

struct ModelCore;
class ModelPasswordManager;
class ModelExtensionManager;
class ModelNotificationManager;
class ModelProfileManager;
class ModelSiteSettings;

// The engine's global managers, each of which a test may take away.
enum class Manager { Preference, Password, Extension, Notification, Profile };

// In which order a forced close of a browser inside a window reports: the browser's
// `on_before_close` first (the plugin then closes the window), or the window's destruction first.
enum class TeardownOrder { BrowserFirst, WindowFirst };

struct ScriptedPage {
    int http_status = 200;
    std::string title;
    // The serialised document a source request gets; nothing: the visitor is released unvisited.
    std::optional<std::string> source = std::string();
};

class ModelEngine final : public Engine {
public:
    ModelEngine();
    ~ModelEngine() override;

    // ---- Engine ----
    bool currently_on_main() const override;
    bool post_task(Task* task) override;
    bool post_delayed_task(Task* task, std::int64_t delay_ms) override;
    void create_request_context(const RequestContextSettings& settings,
                                std::function<void(Ref<RequestContext>)> ready) override;
    Ref<BrowserView> create_browser_view(Ref<Client> client, std::string_view url, const BrowserSettings& settings,
                                         Ref<RequestContext> context) override;
    Ref<Window> create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view, Rect bounds) override;
    Ref<PreferenceManager> global_preference_manager() override;
    Ref<PasswordManager> global_password_manager() override;
    Ref<ExtensionManager> global_extension_manager() override;
    Ref<NotificationManager> global_notification_manager() override;
    Ref<ProfileManager> global_profile_manager() override;

    // ---- the managers, for a test to script (also after it removed one) ----
    ModelPasswordManager& password_manager() const;
    ModelExtensionManager& extension_manager() const;
    ModelNotificationManager& notification_manager() const;
    ModelProfileManager& profile_manager() const;
    // The site settings of every request context of the profile.
    ModelSiteSettings& site_settings(const std::string& profile_id) const;

    // ---- the pump ----
    // Runs every task that is due, including those posted meanwhile; main thread only. Returns how many ran.
    int run_until_idle();
    // Moves the virtual clock on and runs what became due.
    int advance(std::int64_t ms);
    std::int64_t now_ms() const;
    std::size_t pending_tasks() const;
    // Ends the engine as the real one does: the held script registrations, frame captures and
    // profile deletions are answered as failed, then every queued task is dropped unrun (with
    // whatever those answers posted).
    void shut_down_queue();

    // ---- failures ----
    void refuse_posts(int count);
    void fail_browser_views(int count);
    void fail_windows(int count);
    void fail_request_context(std::string profile_id);
    void remove_preference_manager();
    // From now on the engine answers nothing for that global manager; main thread.
    void remove_manager(Manager which);
    // set_preference of `name` fails with `error` on every target.
    void reject_preference(std::string name, Error error);
    // Browser-created reports wait until `deliver_held_reports`.
    void hold_created_reports(bool hold);
    void deliver_held_reports();
    void set_teardown_order(TeardownOrder order);
    // Hosts answer that they cannot download (an engine build without downloads).
    void refuse_downloads(bool refuse);
    // Source requests are kept unanswered (until the engine shuts down).
    void hold_source_requests(bool hold);

    // ---- pages ----
    void script_page(std::string url, ScriptedPage page);
    // The loading that a navigation started ends now (load end, loading state).
    void finish_loads();

    // ---- page bridge ----
    void set_page_post_handler(std::function<void(const PagePost&)> handler) override;
    // A page script's post through the hook, as a page of the browser would make it.
    void page_post(std::int32_t browser_id, bool main_frame, std::string frame_url, std::string hook, std::string text,
                   std::string claimed_url = {});
    std::function<void(const PagePost&)> page_post_handler; // main thread
    void add_document_start_script(Ref<Browser> browser, std::string source, std::string hook,
                                   std::function<void(bool)> done) override;
    // Document-start scripts registered, as "browser id:source"; answers wait for `answer_scripts`
    // while `hold_script_answers`; `refuse_scripts` makes them answer false. A held answer is
    // called with whether the engine still runs (false at shut-down: the registration failed).
    std::vector<std::pair<std::int32_t, std::string>> document_scripts;
    bool hold_script_answers = false;
    bool refuse_scripts = false;
    std::vector<std::function<void(bool running)>> held_script_answers;
    void answer_scripts();
    // Frame captures: each is answered at once from `capture_results` (front first; true when it is
    // empty), or held while `hold_captures` until `answer_captures`; `refuse_captures` makes the
    // request fail to be sent. `captures` lists the browser of each sent request.
    bool capture_frame(Ref<Browser> browser, std::function<void(bool)> done) override;
    std::vector<bool> capture_results;
    bool hold_captures = false;
    bool refuse_captures = false;
    std::vector<std::int32_t> captures;
    std::vector<std::function<void(bool running)>> held_captures; // as the held script answers
    void answer_captures();
    // ---- reports a page makes (tests call the client's other callbacks directly) ----
    // A live browser by identifier, and the client it reports to; nothing once it closed.
    Ref<Browser> find_browser(std::int32_t id) const;
    Ref<Client> client_of(std::int32_t id) const;
    // A sub-frame of the browser showing `url`.
    Ref<Frame> sub_frame(std::int32_t browser_id, std::string url);
    // The page of `opener_id` opens a window: the client's popup policy decides; an allowed popup
    // gets a browser (reporting to the opener's client) and a view handed to the client. Answers
    // the new popup browser's identifier, nothing when cancelled or refused.
    std::optional<std::int32_t> open_popup(std::int32_t opener_id, std::string url, int disposition);
    // The page closes its own window (window.close): its browser goes.
    void close_from_page(std::int32_t browser_id);

    // ---- what happened ----
    struct Stats {
        int browser_views_created = 0;
        int windows_created = 0;
        int request_contexts_created = 0;
        int posts_refused = 0;
        std::vector<std::string> loaded_urls;            // every address a frame loaded, in order
        std::vector<std::string> scripts_run;            // every script executed in a main frame
        std::map<std::string, std::string> preferences;  // "profile:name" or "global:name" -> value text
        std::vector<std::string> preference_order;       // "profile:name" / "global:name" as set
        std::vector<BrowserSettings> popup_settings;     // the settings each allowed popup got
        std::vector<std::string> downloads_started;      // addresses given to a host's start_download
        int focus_requests = 0;
        int activations = 0;
    };
    const Stats& stats() const;
    std::vector<std::string> violations() const;
    // Engine objects alive now (made by this engine and not destroyed).
    int live_objects() const;
    int open_browsers() const;
    int open_windows() const;

private:
    std::shared_ptr<ModelCore> core_;
};

} // namespace merivane::platform::engine::model
