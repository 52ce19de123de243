/*
 * Reads the configured or overriding endpoints, asks them in turn for a release document and turns
 * the answer into the updater's state. fetch_release works without the state lock and returns a
 * newer release, success without one, or an error marked by kind. run_update_check claims the
 * Checking status under the lock, fetches with the lock free, then takes it again to store the
 * result. Notifications are dismissed or published after that second lock is released.
 */
#include "support/http/http.hpp"
#include "support/log.hpp"
#include "updater/updater.hpp"
#include "support/json/peer_json.hpp"

// The feed check: asks the endpoints for the release document and applies the outcome.
namespace merivane::updater {

namespace {

// Settings that are missing or of the wrong shape give an empty list, which fetch_release refuses
// unless the override supplies an endpoint. A non-string entry is kept as an empty string rather
// than dropped, so one bad entry fails the whole check.
std::vector<std::string> configured_endpoints(const std::optional<Json>& settings) {
    std::vector<std::string> out;
    if (!settings || !settings->is_object()) return out;
    auto it = settings->find("endpoints");
    if (it == settings->end() || !it->is_array()) return out;
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
        else out.push_back({}); // refused below as a bad endpoint
    return out;
}

// The kinds of a failed release fetch.
const ErrorMark kCheckIo{"io"};
const ErrorMark kCheckHttp{"http"};
const ErrorMark kCheckOther{"other"};

std::unexpected<Error> check_fail(const ErrorMark& kind, std::string detail) {
    return fail(Error::marked(kind, Error(std::move(detail))));
}

} // namespace

Result<std::optional<Release>> Updater::fetch_release() {
    auto other = [](std::string detail) { return check_fail(kCheckOther, std::move(detail)); };
    if (services_.current_exe.empty()) return check_fail(kCheckIo, "the running executable is unknown");
    auto endpoints = configured_endpoints(services_.settings);
    if (auto override = updater_endpoint_override()) {
        if (!is_absolute_url(*override)) return other("the endpoint override is not a URL");
        // The override replaces the whole list, so bad configured entries no longer matter; it
        // must still pass the https test below.
        endpoints = {*override};
    }
    if (endpoints.empty()) return other("no endpoints");
    for (const auto& e : endpoints)
        if (!has_https_scheme(e)) return other("an endpoint is not https");
    auto running = SemVer::parse(services_.version);
    if (!running) return other("the running version is not a semantic version");

    std::optional<ReleaseDocument> document;
    // The last failure to report if no endpoint delivers a document. A refused status is only
    // logged: if the first endpoint times out and the second answers 500, the timeout is returned;
    // if both answer 500, the result is "no release".
    std::optional<Error> remembered;
    for (const auto& endpoint : endpoints) {
        http::Request request;
        request.url = request_url(endpoint, services_.version, kTarget, kArch, bundle_type());
        request.headers = {{"Accept", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
        request.timeout = services_.check_timeout;
        request.connect_timeout = services_.connect_timeout;
        if (!has_https_scheme(request.url)) return other("the request address is not https");
        auto response = http::send(request);
        if (!response) {
            log::error("failed to check for updates: {}", response.error().error);
            remembered = Error::marked(kCheckHttp, response.error().error);
            continue;
        }
        if (response->status < 200 || response->status > 299) {
            log::error("update endpoint did not respond with a successful status code");
            continue;
        }
        // 204 lies within the accepted range but carries no document, so it ends the check as a
        // success without a release, even after an earlier endpoint failed.
        if (response->status == 204) {
            log::debug("update endpoint returned 204 No Content");
            return std::optional<Release>();
        }
        Json body = wire::parse_peer_json_or_discarded(response->body);
        // A body that is not JSON ends the check at once; JSON that can't be read as a release
        // document lets the next endpoint try.
        if (body.is_discarded()) return check_fail(kCheckHttp, "the update response is not JSON");
        auto read = read_release_document(body);
        if (!read) {
            log::error("failed to deserialize update response: {}", read.error());
            remembered = Error::marked(kCheckOther, read.error());
            continue;
        }
        remembered.reset();
        document = std::move(*read);
        break;
    }
    if (remembered) return fail(std::move(*remembered));
    if (!document) return other("no release");
    // An equal or older version is no update: running 1.4.0 against a feed with 1.4.0 compares as
    // 0 and gives an empty optional, while 1.5.0 goes on.
    if (compare_semver(document->version, *running) <= 0) return std::optional<Release>();
    auto entry = choose_platform(*document, kTarget, kArch, bundle_type());
    if (!entry) return other("no platform entry");
    Release release;
    release.version = document->version.text();
    release.notes = document->notes;
    release.pub_date = document->pub_date;
    release.url = entry->url;
    release.signature = entry->signature;
    release.timeout = services_.check_timeout;
    return std::optional<Release>(std::move(release));
}

UpdateResult<void> Updater::run_update_check(bool automatic) {
    std::optional<std::string> previous;
    {
        std::lock_guard lock(mutex_);
        if (!state_.enabled) return update_fail(UpdateError::Unavailable);
        // Checking is set under the same lock as this test, so two checks can't both pass it;
        // downloads and maintenance refuse that status too.
        if (state_.maintenance || !exit_idle() ||
            (state_.status != UpdateStatus::Idle && state_.status != UpdateStatus::Available))
            return update_fail(UpdateError::Busy);
        // The automatic check keeps the installation outcome, so a page can still see it after
        // start-up.
        if (!automatic) clear_outcome_unless_reboot();
        state_.status = UpdateStatus::Checking;
        state_.error.reset();
        previous = state_.version;
    }

    auto fetched = fetch_release();

    std::optional<std::string> next;
    bool invalid_artifact = false;
    {
        std::lock_guard lock(mutex_);
        if (!fetched) {
            UpdateError kind = UpdateError::Network;
            // Only the io mark changes the reported kind; feed failures and bad configuration both
            // reach the page as Network.
            if (fetched.error().has_mark(kCheckIo)) {
                log::warn("[updater] cannot resolve installed executable: {}", fetched.error());
                kind = UpdateError::NotInstalled;
            } else if (fetched.error().has_mark(kCheckHttp)) {
                log::warn("[updater] update check failed: {}", fetched.error());
            } else {
                log::warn("[updater] invalid release or updater configuration");
            }
            // A failed check keeps the release found earlier, with its version and notes, so it
            // can still be downloaded.
            state_.status = state_.pending ? UpdateStatus::Available : UpdateStatus::Idle;
            state_.error = kind;
            return update_fail(kind);
        }
        const auto& release = *fetched;
        invalid_artifact = release && !has_https_scheme(release->url);
        if (invalid_artifact) {
            state_.status = UpdateStatus::Idle;
            state_.error = UpdateError::InvalidArtifact;
            state_.version.reset();
            state_.notes.reset();
            state_.pending.reset();
        } else {
            state_.version = release ? std::optional<std::string>(release->version) : std::nullopt;
            state_.notes = release ? release->notes : std::nullopt;
            state_.status = release ? UpdateStatus::Available : UpdateStatus::Idle;
            state_.pending = release;
            next = state_.version;
        }
    }
    if (invalid_artifact) {
        if (previous) services_.dismiss_notification("update:available:" + *previous);
        return update_fail(UpdateError::InvalidArtifact);
    }
    // Going from 2.0.0 to 2.1.0 dismisses the notification for 2.0.0; finding the same version
    // again leaves it in place.
    if (previous && (!next || *next != *previous))
        services_.dismiss_notification("update:available:" + *previous);
    if (next && automatic) services_.publish_update_available(*next);
    return {};
}

} // namespace merivane::updater
