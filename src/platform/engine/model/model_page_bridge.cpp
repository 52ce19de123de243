/*
 * Keeps page posts, document-start scripts and frame captures under the test's control. A post
 * goes straight to the handler, while a script or capture request is recorded and then answered at
 * once or parked in a held list. The outcome is fixed when the request arrives, and a parked
 * answer combines it with the `running` flag it is called with.
 */
#include "platform/engine/model/model_engine.hpp"

// The model engine's page bridge: tests post as page scripts would, the handler hears them.
namespace merivane::platform::engine::model {

void ModelEngine::set_page_post_handler(std::function<void(const PagePost&)> handler) {
    page_post_handler = std::move(handler);
}

void ModelEngine::page_post(std::int32_t browser_id, bool main_frame, std::string frame_url, std::string hook,
                            std::string text, std::string claimed_url) {
    if (!page_post_handler) return;
    // The page's own claim of its address goes first in `args`, apart from `frame_url`.
    page_post_handler(PagePost{.browser_id = browser_id,
                               .main_frame = main_frame,
                               .frame_url = std::move(frame_url),
                               .name = std::move(hook),
                               .args = {std::move(claimed_url), std::move(text)}});
}

void ModelEngine::add_document_start_script(Ref<Browser> browser, std::string source, std::string /*hook*/,
                                            std::function<void(bool)> done) {
    const auto id = browser ? browser->identifier() : 0;
    // Drops the browser reference before `done` can run, so a held answer does not keep the
    // browser alive.
    browser.reset();
    document_scripts.emplace_back(id, std::move(source));
    auto answer = [done = std::move(done), ok = !refuse_scripts](bool running) { done(running && ok); };
    if (hold_script_answers) held_script_answers.push_back(std::move(answer));
    else answer(true);
}

void ModelEngine::answer_scripts() {
    // The list is emptied first, so a registration made inside an answer waits for the next call.
    auto held = std::move(held_script_answers);
    held_script_answers.clear();
    for (auto& answer : held) answer(true);
}

bool ModelEngine::capture_frame(Ref<Browser> browser, std::function<void(bool)> done) {
    // A refused request is not recorded, uses up no scripted result and leaves `done` uncalled.
    if (refuse_captures) return false;
    captures.push_back(browser ? browser->identifier() : 0);
    browser.reset();
    bool ok = true;
    if (!capture_results.empty()) {
        ok = capture_results.front();
        capture_results.erase(capture_results.begin());
    }
    auto answer = [done = std::move(done), ok](bool running) { done(running && ok); };
    if (hold_captures) held_captures.push_back(std::move(answer));
    else answer(true);
    return true;
}

void ModelEngine::answer_captures() {
    auto held = std::move(held_captures);
    held_captures.clear();
    for (auto& answer : held) answer(true);
}

} // namespace merivane::platform::engine::model
