/*
 * Keeps a tab's bookkeeping in four classes that share no state, each fed by its caller's events
 * and each with a fixed limit past which entries are dropped or a session is only marked.
 * Addresses are stored and compared through one key function, and requests are numbered so that
 * the oldest can be found. A commit moves the shown document's frames into a short queue, from
 * which a restore takes them back. Nothing here locks, so the calls must stay on one thread.
 */
#include "platform/engine/chromium/chromium_page_state.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace merivane::platform::engine::chromium {

std::string DocumentAddresses::key(std::string_view url) {
    url = url.substr(0, url.find('#'));
    // 512 bytes are kept whole; 513 become 33, the mark and a 32-byte digest.
    if (url.size() <= kWholeBytes) return std::string(url);
    // A canonical address has no control byte: the mark keeps a digest from equalling one.
    [[maybe_unused]] static const int started = sodium_init(); // picks faster code; the digest needs none
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(url.data()), url.size(),
                       nullptr, 0);
    std::string out(1, '\x01');
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}

void DocumentAddresses::committed(std::string_view url) {
    committed_ = key(url);
    latest_.clear();
}

void DocumentAddresses::changed(std::string_view url) {
    latest_.push_back(key(url));
    // A repeated address takes a place of its own, so 16 further changes push an address out even
    // if they alternate between two others.
    if (latest_.size() > kLatest) latest_.pop_front();
}

bool DocumentAddresses::shows(std::string_view url) const {
    const auto wanted = key(url);
    return wanted == committed_ || std::ranges::find(latest_, wanted) != latest_.end();
}

std::size_t DocumentAddresses::bytes() const {
    std::size_t total = committed_.size();
    for (const auto& address : latest_) total += address.size();
    return total;
}

void DocumentRequests::add(const std::string& id, std::string frame, std::string url) {
    // An id added again replaces its entry and counts as the newest. The entry just added has the
    // highest order, so the eviction below never picks it.
    requests_[id] = {.request = {.frame = std::move(frame), .url = std::move(url)}, .order = next_++};
    if (requests_.size() <= kMost) return;
    requests_.erase(std::ranges::min_element(requests_, {}, [](const auto& entry) { return entry.second.order; }));
}

std::optional<DocumentRequests::Request> DocumentRequests::take(const std::string& id) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return std::nullopt;
    auto request = std::move(it->second.request);
    requests_.erase(it);
    return request;
}

void DocumentRequests::forget_frame(std::string_view frame) {
    std::erase_if(requests_, [&](const auto& entry) { return entry.second.request.frame == frame; });
}

std::vector<std::string> PageFrames::committed(const std::string& main, const std::string& loader, bool restored) {
    std::vector<std::string> forgotten;
    // A repeated commit of the shown loader changes nothing. An empty loader matches no document
    // and counts as a new one each time.
    if (!loader.empty() && loader == shown_.loader) return forgotten;
    Document left{.loader = std::exchange(shown_.loader, loader)};
    for (auto it = shown_.urls.begin(); it != shown_.urls.end();) {
        if (it->first == main) {
            ++it;
            continue;
        }
        // extract() invalidates the iterator of the node it takes, so the loop steps on first.
        auto node = shown_.urls.extract(it++);
        left.urls.insert(std::move(node));
    }
    left.statuses = std::exchange(shown_.statuses, {});
    if (restored) {
        // The search runs before the document just left is queued, so it sees older ones only.
        // merge() leaves the shown entry in place when both have the frame.
        if (auto kept = std::ranges::find(left_, loader, &Document::loader); kept != left_.end()) {
            shown_.urls.merge(kept->urls);
            shown_.statuses = std::move(kept->statuses);
            left_.erase(kept);
        }
    }
    if (!left.urls.empty() || !left.statuses.empty()) left_.push_back(std::move(left));
    if (left_.size() > kLeftDocuments) {
        for (const auto& [frame, url] : left_.front().urls) forgotten.push_back(frame);
        // A frame with both an address and a status is reported once.
        for (const auto& [frame, status] : left_.front().statuses)
            if (!left_.front().urls.contains(frame)) forgotten.push_back(frame);
        left_.pop_front();
    }
    return forgotten;
}

const std::string* PageFrames::url(const std::string& frame) const {
    const auto it = shown_.urls.find(frame);
    return it == shown_.urls.end() ? nullptr : &it->second;
}

std::optional<int> PageFrames::status_of(const std::string& frame) const {
    const auto it = shown_.statuses.find(frame);
    if (it == shown_.statuses.end()) return std::nullopt;
    return it->second;
}

bool PageFrames::knows(const std::string& frame) const {
    return shown_.urls.contains(frame) ||
           std::ranges::any_of(left_, [&](const Document& left) { return left.urls.contains(frame); });
}

std::size_t PageFrames::count() const {
    std::size_t total = shown_.urls.size();
    for (const auto& left : left_) total += left.urls.size();
    return total;
}

void PageSounds::started(const std::string& session, const std::string& source) {
    if (crowded_.contains(session)) return;
    // The limit counts the sources of all sessions together: with 64 kept, the session reporting a
    // new one becomes crowded, while a repeated report of a kept source passes.
    if (sources_.size() >= kMost && !sources_.contains({session, source})) {
        crowded_.insert(session);
        return;
    }
    sources_.emplace(session, source);
}

void PageSounds::stopped(const std::string& session, const std::string& source) { sources_.erase({session, source}); }

bool PageSounds::heard(const std::string& session, std::int64_t now_ms) {
    if (crowded_.contains(session)) return false;
    auto& rate = rates_[session];
    if (now_ms - rate.since_ms >= 1000) rate = {.since_ms = now_ms, .count = 0};
    // The window opens with the first report after a second has passed. Its 501st report returns
    // true, and the check above makes later ones return false, so the caller hears of the change
    // once.
    if (++rate.count <= kEventsASecond) return false;
    crowded_.insert(session);
    return true;
}

void PageSounds::forget_session(const std::string& session) {
    crowded_.erase(session);
    rates_.erase(session);
    std::erase_if(sources_, [&](const auto& kept) { return kept.first == session; });
}

} // namespace merivane::platform::engine::chromium
