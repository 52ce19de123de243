#pragma once

// What a tab keeps of its page between the engine's events, each part bounded whatever the page
// does: the addresses its shown document went through, its documents' requests, the sub-frames of
// the documents it showed, and what in them may sound. Main thread only, as the browser that holds them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace merivane::platform::engine::chromium {

// The addresses the history's current entry may show for the shown document, compared without
// their fragments: its committed one and its latest same-document changes. An address longer than
// kWholeBytes is kept by its digest.
class DocumentAddresses {
public:
    static constexpr std::size_t kLatest = 16;
    static constexpr std::size_t kWholeBytes = 512;

    // A new document: the addresses before it go.
    void committed(std::string_view url);
    // A same-document change (pushState, replaceState, a fragment); the oldest change kept goes past kLatest.
    void changed(std::string_view url);
    bool shows(std::string_view url) const;
    // Addresses kept, and the bytes they take.
    std::size_t count() const { return latest_.size() + 1; }
    std::size_t bytes() const;

private:
    // The address without its fragment; past kWholeBytes, a mark and its digest.
    static std::string key(std::string_view url);

    std::string committed_;
    std::deque<std::string> latest_;
};

// Document requests not yet ended, by request id: the address and frame of each. A request whose
// end this session never hears (its frame moved to another process, or went) leaves with its
// frame; past kMost the oldest goes.
class DocumentRequests {
public:
    static constexpr std::size_t kMost = 64;
    struct Request {
        std::string frame;
        std::string url;
    };

    void add(const std::string& id, std::string frame, std::string url);
    // The request's entry, taken out; nothing when it is not kept.
    std::optional<Request> take(const std::string& id);
    void forget_frame(std::string_view frame);
    std::size_t size() const { return requests_.size(); }

private:
    struct Kept {
        Request request;
        std::uint64_t order = 0;
    };
    std::map<std::string, Kept> requests_;
    std::uint64_t next_ = 0;
};

// The sub-frames of the main frame's documents, with their addresses and documents' statuses: the
// shown document's, and those of the latest documents it left. The engine never reports a left
// document's frames detached, and the back-forward cache may bring such a document back whole.
class PageFrames {
public:
    static constexpr std::size_t kLeftDocuments = 6;

    // The main frame `main` committed the document `loader`; `restored`: from the back-forward
    // cache, whose frames come back as they were. The frames of the left document that no longer
    // fits, which go.
    std::vector<std::string> committed(const std::string& main, const std::string& loader, bool restored);
    void navigated(const std::string& frame, std::string url) { shown_.urls[frame] = std::move(url); }
    void status(const std::string& frame, int status) { shown_.statuses[frame] = status; }
    void detached(const std::string& frame) {
        shown_.urls.erase(frame);
        shown_.statuses.erase(frame);
    }
    // The shown document's frame's address, and its document's status.
    const std::string* url(const std::string& frame) const;
    std::optional<int> status_of(const std::string& frame) const;
    // A frame of the shown document or of one left and kept.
    bool knows(const std::string& frame) const;
    // The frames kept, of every document; the documents left and kept.
    std::size_t count() const;
    std::size_t left_documents() const { return left_.size(); }

private:
    struct Document {
        std::string loader;
        std::map<std::string, std::string> urls; // frame id -> address
        std::map<std::string, int> statuses;     // frame id -> its document's status
    };
    Document shown_;
    std::deque<Document> left_;
};

// What may sound in a tab's documents, by the session that reported it (the page's, or one of its
// frames in another process): media players from their creation to their end, audio contexts while
// they run. The engine reports no end for either when their document goes: a session's sources go
// with its document. A session past kMost sources, or whose reports pass kEventsASecond within a
// second (a page making audio nodes in a loop), is "crowded": it may sound until its document goes,
// and its reports are no longer asked for.
class PageSounds {
public:
    static constexpr std::size_t kMost = 64;
    static constexpr int kEventsASecond = 500;

    void started(const std::string& session, const std::string& source);
    void stopped(const std::string& session, const std::string& source);
    // Counts a report of the session at `now_ms`; true when it makes the session crowded.
    bool heard(const std::string& session, std::int64_t now_ms);
    bool crowded(const std::string& session) const { return crowded_.contains(session); }
    // The session's document went (or the session).
    void forget_session(const std::string& session);
    bool any() const { return !sources_.empty() || !crowded_.empty(); }
    std::size_t size() const { return sources_.size(); }

private:
    struct Rate {
        std::int64_t since_ms = 0;
        int count = 0;
    };
    std::set<std::pair<std::string, std::string>> sources_; // (session, player or context id)
    std::set<std::string> crowded_;
    std::map<std::string, Rate> rates_; // by session
};

} // namespace merivane::platform::engine::chromium
