/*
 * Makes each guarded call three times: on the test's thread, on a second thread, where it must
 * panic with the expected message, and on the first thread again. Most cases come from one table,
 * whose entries build an object and return a closure that keeps it alive, and a single test body
 * runs them. Processes that are missing or marked as ended let the calls finish at once without a
 * browser. The calls on ChromiumEngine have a test of their own, because they share one engine
 * that needs Chromium installed and is shut down at the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_extensions.hpp"
#include "platform/engine/chromium/chromium_helper.hpp"
#include "platform/engine/chromium/chromium_page_services.hpp"
#include "platform/engine/chromium/chromium_passwords.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"
#include "platform/engine/chromium/chromium_process.hpp"
#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "platform/engine/model/model_services.hpp"
#include "support/random.hpp"
#include "testing/off_thread.hpp"

// The engine's main-thread pieces and the pipe reader refuse a second thread once one used them.
// No browser process is needed: without one, each call fails at once on its owning thread.
namespace merivane::platform::engine::chromium {
namespace {

// Making is split from calling so that the object is built inside the running test, on the thread
// that is to own it, and not while the cases are being registered.
struct EngineCheckCase {
    // Goes into the expected panic message, so it must match the name the checked code reports;
    // the test's own name is derived from it too.
    std::string name;
    // Makes the piece and returns one call into it.
    std::function<std::function<void()>()> make;
};

void PrintTo(const EngineCheckCase& c, std::ostream* os) { *os << c.name; }

class EngineThreadChecks : public ::testing::TestWithParam<EngineCheckCase> {};

TEST_P(EngineThreadChecks, ASecondThreadPanicsAndTheFirstKeepsPassing) {
    const auto call = GetParam().make();
    // Besides showing that the call works, this makes the current thread the owner. Without it the
    // second thread could become the first user and pass.
    EXPECT_NO_THROW(call());
    EXPECT_EQ(merivane::testing::panic_on_other_thread(call), merivane::testing::off_thread_message(GetParam().name));
    // A refused attempt must not take the ownership over, so the first thread still has to get
    // through.
    EXPECT_NO_THROW(call());
}

// The object is never started; setting the flag by hand is enough to send calls down the path of a
// process that has ended.
std::shared_ptr<ChromiumProcess> ended_process() {
    auto process = std::make_shared<ChromiumProcess>();
    process->ended = true;
    return process;
}

class QuietClient final : public Client {
public:
    void on_after_created(Ref<Browser>) override {}
    void on_before_close(Ref<Browser>) override {}
};

// Keeps a count and not a flag, because each closure runs to its end twice and has to see one more
// delivery each time.
class CountingObserver final : public NotificationObserver {
public:
    void on_notification_received(Ref<Browser>, const WebNotificationData&) override { ++received; }
    int received = 0;
};

// The cases come from a function: the instantiation macro compiles a list written inside it twice,
// each case's closures with it.
std::vector<EngineCheckCase> engine_check_cases() {
    // Each closure runs in full before and after the second thread's attempt, so its expectations
    // must hold on a repeat. The name is that of the method that panics, which need not be the one
    // called here: a frame's execute_java_script is checked as ChromiumBrowser::call.
    return {
        EngineCheckCase{"ChromiumProcess::send",
                        [] {
                            return [process = ended_process()] {
                                std::string failure;
                                // The failure has to arrive before send returns: the callback
                                // writes to a local by reference, and the comparison follows at
                                // once.
                                process->send("Browser.getVersion", Json::object(), "",
                                              [&](const Json&, const Json* error) { failure = error ? error->dump() : ""; });
                                EXPECT_EQ(failure, R"({"message":"the browser process has ended"})");
                            };
                        }},
        EngineCheckCase{"ChromiumProcess::on_message",
                        [] { return [process = ended_process()] { process->on_message(Json{{"id", 9}, {"result", {}}}); }; }},
        EngineCheckCase{"HiddenTarget::evaluate",
                        [] {
                            auto target = HiddenTarget::make(std::weak_ptr<ChromiumProcess>(), {.type = "page"});
                            return [target] {
                                std::string failure;
                                target->evaluate("1", [&](Result<Json> r) { failure = r ? "" : r.error().render(); });
                                // Success and a callback that never ran both leave the string
                                // empty, so the search fails for either. It looks for a part of
                                // the text, which leaves room for other words in the rendered
                                // error.
                                EXPECT_NE(failure.find("the browser process has ended"), std::string::npos) << failure;
                            };
                        }},
        EngineCheckCase{"SettingsPage::evaluate",
                        [] {
                            auto page = std::make_shared<SettingsPage>(std::weak_ptr<ChromiumProcess>(), "chrome://settings",
                                                                       "chrome.settingsPrivate", 0);
                            return [page] {
                                std::string failure;
                                page->evaluate("1", [&](Result<Json> r) { failure = r ? "" : r.error().render(); });
                                EXPECT_NE(failure.find("the browser process has ended"), std::string::npos) << failure;
                            };
                        }},
        EngineCheckCase{"ChromiumBrowser::on_event",
                        [] {
                            Ref<ChromiumBrowser> browser(new ChromiumBrowser(ended_process(), make_ref<QuietClient>(), 1));
                            return [browser] {
                                browser->on_event("Page.loadEventFired", Json::object());
                                EXPECT_FALSE(browser->is_loading());
                            };
                        }},
        // A frame's script runs through the browser's command, before it has a session too.
        EngineCheckCase{"ChromiumBrowser::call",
                        [] {
                            Ref<ChromiumBrowser> browser(new ChromiumBrowser(ended_process(), make_ref<QuietClient>(), 1));
                            // The frame is fetched once, on the owning thread, so what the second
                            // thread runs into is the script call and not main_frame(). The
                            // browser is captured beside it to stay alive through all three calls.
                            return [browser, frame = browser->main_frame()] { frame->execute_java_script("1", "", 0); };
                        }},
        EngineCheckCase{"ChromiumExtensionManager::when_ready",
                        [] {
                            auto manager = make_ref<ChromiumExtensionManager>();
                            return [manager] {
                                bool ready = false;
                                // The callback must run inside when_ready, since the flag is a
                                // local that is read on the next line.
                                manager->when_ready([&] { ready = true; });
                                EXPECT_TRUE(ready) << "no profile runs";
                            };
                        }},
        EngineCheckCase{"ChromiumPasswordManager::create_entry",
                        [] {
                            // The function given to the manager answers null at once, and
                            // create_entry must make an entry all the same.
                            auto manager = make_ref<ChromiumPasswordManager>([](auto answer) { answer(nullptr); });
                            return [manager] { EXPECT_TRUE(manager->create_entry(u"https://a.test/", u"u", u"p", u"")); };
                        }},
        EngineCheckCase{"ChromiumPreferenceManager::set_preference",
                        [] {
                            auto manager = std::make_shared<ChromiumPreferenceManager>(
                                [] { return std::vector<std::shared_ptr<ChromiumProcess>>{}; });
                            // The unknown name is refused on the owning thread. The thread check
                            // has to come before that refusal, or the second thread would get an
                            // ordinary error and no panic.
                            return [manager] { EXPECT_FALSE(manager->set_preference("no.such.preference", true)); };
                        }},
        EngineCheckCase{"ChromiumNotificationManager::deliver",
                        [] {
                            auto manager = std::make_shared<ChromiumNotificationManager>();
                            auto observer = make_ref<CountingObserver>();
                            // Added once, outside the closure: adding it on each run could
                            // register it again and upset the expected step of one.
                            manager->add_observer(observer);
                            return [manager, observer] {
                                const int before = observer->received;
                                manager->deliver({}, WebNotificationData{});
                                EXPECT_EQ(observer->received, before + 1);
                            };
                        }},
        EngineCheckCase{"ModelPasswordManager::add_entry",
                        [] {
                            auto manager = make_ref<model::ModelPasswordManager>();
                            // The entry is made once, outside the closure, so the repeat saves the
                            // same one again; it must return 0 again and leave the size at 1.
                            auto entry = manager->create_entry(u"https://a.test/", u"u", u"p", u"");
                            return [manager, entry] {
                                EXPECT_EQ(manager->add_entry(entry), 0u);
                                EXPECT_EQ(manager->size(), 1u) << "saved once, then replaced";
                            };
                        }},
        EngineCheckCase{"ModelExtensionManager::extension",
                        [] {
                            auto manager = make_ref<model::ModelExtensionManager>();
                            return [manager] { EXPECT_FALSE(manager->extension("none")); };
                        }},
        EngineCheckCase{"ModelNotificationManager::show",
                        [] {
                            auto manager = make_ref<model::ModelNotificationManager>();
                            auto observer = make_ref<CountingObserver>();
                            manager->add_observer(observer);
                            return [manager, observer] {
                                const int before = observer->received;
                                manager->show({}, WebNotificationData{});
                                EXPECT_EQ(observer->received, before + 1);
                            };
                        }},
        EngineCheckCase{"ModelSiteSettings::clear_site_permissions",
                        [] {
                            auto settings = std::make_shared<model::ModelSiteSettings>();
                            return [settings] {
                                // The model records each call in this list, so the size is taken
                                // anew on each run and compared with one more.
                                const auto before = settings->calls.size();
                                settings->clear_site_permissions("https://a.test/");
                                EXPECT_EQ(settings->calls.size(), before + 1);
                            };
                        }},
        EngineCheckCase{"DevtoolsMessageSplitter::feed",
                        [] {
                            auto splitter = std::make_shared<DevtoolsMessageSplitter>();
                            return [splitter] {
                                std::vector<std::string> got;
                                // The length is spelled out because the zero byte that ends the
                                // message is the ninth, after the eight of {"id":1}. A view made
                                // from the literal alone would stop before that zero, and no
                                // message would be complete.
                                splitter->feed(std::string_view("{\"id\":1}\0", 9), [&](std::string_view m) { got.emplace_back(m); });
                                EXPECT_EQ(got, std::vector<std::string>{"{\"id\":1}"});
                            };
                        }},
    };
}

// GoogleTest does not accept colons in a test's name, so just letters and digits are kept:
// "ChromiumProcess::on_message" becomes "ChromiumProcessonmessage". Two cases that differ only in
// punctuation would end up with the same name, which is not allowed.
std::string engine_check_name(const ::testing::TestParamInfo<EngineCheckCase>& info) {
    std::string name;
    // The cast in the loop is needed because std::isalnum is undefined for a negative char.
    for (char c : info.param.name)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pieces, EngineThreadChecks, ::testing::ValuesIn(engine_check_cases()), engine_check_name);

// The engine's calls that make or drive browsers; no browser process starts for these.
TEST(EngineCallsThread, ASecondThreadPanicsAndTheFirstKeepsPassing) {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    // The random suffix keeps test runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("mv-engine-checks-" + random::hex_token(6));
    // Here on_main says yes on whichever thread asks, so the panic on the second thread cannot
    // come from its answer; it has to come from the thread remembered at the first call. Tasks
    // posted to the main loop are refused, as no loop runs here.
    auto engine = ChromiumEngine::create({.settings = {.root_cache_path = (dir / "User Data").string()},
                                          .post_main = [](std::move_only_function<void()>) { return false; },
                                          .on_main = [] { return true; }});
    ASSERT_TRUE(engine) << engine.error().render();
    // The closures hold the engine by reference, so they must all have run before shut_down. The
    // empty browser and context make the last two calls fail early, before anything is captured or
    // opened.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"ChromiumEngine::set_page_post_handler", [&] { (*engine)->set_page_post_handler([](const Engine::PagePost&) {}); }},
        {"ChromiumEngine::capture_frame", [&] { EXPECT_FALSE((*engine)->capture_frame({}, [](bool) {})) << "no browser"; }},
        {"ChromiumEngine::create_browser_view",
         [&] { EXPECT_FALSE((*engine)->create_browser_view(make_ref<QuietClient>(), "about:blank", {}, {})) << "no context"; }},
    };
    // The same three steps as in EngineThreadChecks, in a loop because one engine serves all the
    // calls.
    for (const auto& [name, call] : calls) {
        EXPECT_NO_THROW(call());
        EXPECT_EQ(merivane::testing::panic_on_other_thread(call), merivane::testing::off_thread_message(name));
        EXPECT_NO_THROW(call());
    }
    (*engine)->shut_down();
    // With an error code a failed clean-up does not throw out of the test, and remove_all does not
    // count a folder that was never made as an error.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace merivane::platform::engine::chromium
