// Attachments as the pages register them, dropped on the main window or picked in the portal's
// chooser on a private session bus, and read at the ask: the file as it is at the ask, opened
// again by its canonical path without following a link, never the program's private files (also
// under another name), and the chooser's failures as their errors.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "plugins/agent/loopback/agent_loopback_fixture.hpp"

namespace merivane::agent {
namespace loopback_cases {

class AgentAttachments : public AgentLoopbackOnDesktop {
protected:
    // A folder anyone may write (as /tmp), holding the file the user attaches, and a file only
    // its owner may read, which a link swapped in for the attached file would lead to.
    void SetUp() override {
        AgentLoopbackOnDesktop::SetUp();
        shared_ = dir_.path() / "shared";
        fs::create_directories(shared_);
        fs::permissions(shared_, fs::perms::all | fs::perms::sticky_bit);
        root_only_ = dir_.path() / "root-only.txt";
        std::ofstream(root_only_) << "ROOT ONLY";
        fs::permissions(root_only_, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::path write_shared(const std::string& name, const std::string& text) {
        const fs::path file = shared_ / name;
        std::ofstream(file) << text;
        return file;
    }
    // What a local account that can write the folder does once the file was chosen.
    void swap_for_link(const fs::path& file) {
        fs::remove(file);
        fs::create_symlink(root_only_, file);
    }
    // The attachment's id, registered in the given form.
    std::string attach(const std::string& form, const fs::path& file) {
        Json picked;
        if (form == "dropped") {
            picked = call(*main_, "agent_register_attachment_paths", {{"paths", {file.string()}}});
        } else {
            portal_->answer_next({0, {"file://" + file.string()}});
            picked = call(*agent_, "agent_pick_attachments");
        }
        EXPECT_EQ(picked["ok"].size(), 1u) << picked.dump();
        return picked["ok"].size() == 1 ? picked["ok"][0]["id"].get<std::string>() : std::string();
    }
    // The model's requests: in the tool mode, a call of fs_read_file for `read` (inside the active
    // context) when given, then "done"; the re-ask without tools is answered "read it".
    // `first`, when given, runs before the first request is answered.
    void model_reading(std::optional<std::string> read, std::function<void()> first = {}) {
        bodies_.clear();
        server_.set_handler([this, read, first](const HttpServer::Received& received) {
            std::lock_guard lock(mutex_);
            if (first && bodies_.empty()) first();
            const Json body = Json::parse(received.body);
            bodies_.push_back(body);
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/event-stream"}};
            if (!body.contains("tools")) reply.body = sse({{"content", "read it"}});
            else if (read && body["messages"].back()["role"] == "user")
                reply.body = sse({{"tool_calls",
                                   {{{"index", 0}, {"id", "call-0"}, {"type", "function"},
                                     {"function", {{"name", "fs_read_file"}, {"arguments", Json{{"path", *read}}.dump()}}}}}}});
            else reply.body = sse({{"content", "done"}});
            return reply;
        });
    }
    std::vector<Json> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    // Each dialog event's open flag since the last clear.
    std::vector<bool> dialog_states() const {
        std::vector<bool> states;
        for (const auto& event : events_)
            if (event["event"] == "browser-file-dialog-event") states.push_back(event["payload"]["open"]);
        return states;
    }

    fs::path shared_;
    fs::path root_only_;
    std::mutex mutex_;
    std::vector<Json> bodies_;
};

// Dropped and picked alike: the file, or a folder above it, is swapped for a link to a root-only
// file once it was chosen. The ask fails with 4605 before anything goes to the model; swapped
// while the model works, before the re-ask that a collected document brings, the re-ask is not
// sent. The root-only text never leaves, and the next calls answer.
TEST_F(AgentAttachments, AFileSwappedForALinkAfterItWasChosenIsRefusedAtTheAsk) {
    std::ofstream(active_context_folder("00000000-0000-4000-8000-0000000000f1", "Attach") / "inside.txt") << "INSIDE";
    for (const std::string form : {"dropped", "picked"}) {
        SCOPED_TRACE(form);
        const fs::path file = write_shared(form + ".txt", "ORIGINAL " + form);
        const std::string id = attach(form, file);
        ASSERT_FALSE(id.empty());
        swap_for_link(file);

        model_reading(std::nullopt);
        auto answer = call(*agent_, "agent_ask_for_chat", chat_args("what is in it?", Json::array(), {id}));
        EXPECT_EQ(answer["err"], err(4605, "Failed to inspect " + file.string() + ": Too many levels of symbolic links")) << answer.dump();
        EXPECT_TRUE(bodies().empty()) << "nothing was sent";

        // A folder on the way becomes a link to a folder holding a root-only file of that name.
        const fs::path folder = shared_ / (form + "-folder");
        fs::create_directories(folder);
        std::ofstream(folder / "deep.txt") << "DEEP";
        const std::string deep = attach(form, folder / "deep.txt");
        ASSERT_FALSE(deep.empty());
        const fs::path elsewhere = dir_.path() / (form + "-elsewhere");
        fs::create_directories(elsewhere);
        fs::copy_file(root_only_, elsewhere / "deep.txt");
        fs::remove_all(folder);
        fs::create_directory_symlink(elsewhere, folder);
        answer = call(*agent_, "agent_ask_for_chat", chat_args("and this?", Json::array(), {deep}));
        EXPECT_EQ(answer["err"], err(4605, "Failed to inspect " + (folder / "deep.txt").string() + ": Path escapes its root: " +
                                               folder.string()))
            << answer.dump();
        EXPECT_TRUE(bodies().empty()) << "nothing was sent";

        // Swapped while the model runs the tools: the re-ask opens the file again and is refused.
        const fs::path later = write_shared(form + "-later.txt", "LATER");
        const std::string later_id = attach(form, later);
        ASSERT_FALSE(later_id.empty());
        model_reading("inside.txt", [&] { swap_for_link(later); });
        answer = call(*agent_, "agent_ask_for_chat", chat_args("and now?", Json::array(), {later_id}));
        EXPECT_EQ(answer["err"], err(4605, "Failed to inspect " + later.string() + ": Too many levels of symbolic links")) << answer.dump();
        const auto seen = bodies();
        ASSERT_EQ(seen.size(), 2u) << "the two tool-mode requests, no re-ask";
        EXPECT_NE(seen[0].dump().find(Json("Attached file: " + form + "-later.txt\n\nLATER").dump()), std::string::npos) << seen[0].dump();
        for (const auto& body : seen) {
            EXPECT_TRUE(body.contains("tools"));
            EXPECT_EQ(body.dump().find("ROOT ONLY"), std::string::npos) << body.dump();
        }

        model_reading(std::nullopt);
        EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("anything else?"))["ok"], "done");
    }
}

// A chosen file deleted before the ask fails the whole request with 4605 in its first pass, with
// the other attachments: nothing goes to the model. The next ask answers. A path over 1,024 bytes
// is named by its start.
TEST_F(AgentAttachments, ADeletedAttachmentFailsTheAskAndNothingIsSent) {
    std::string deep;
    while ((shared_ / deep).native().size() < 1500) deep += std::string(200, 'f') + "/";
    fs::create_directories(shared_ / deep);
    for (const std::string form : {"dropped", "picked"}) {
        for (const std::string& folder : {std::string(), deep}) {
            SCOPED_TRACE(form + (folder.empty() ? "" : ", long path"));
            const fs::path kept = write_shared(folder + form + "-kept.txt", "KEPT");
            const fs::path gone = write_shared(folder + form + "-gone.txt", "GONE BYTES");
            const std::string kept_id = attach(form, kept);
            const std::string gone_id = attach(form, gone);
            ASSERT_FALSE(kept_id.empty() || gone_id.empty());
            fs::remove(gone);

            model_reading(std::nullopt);
            auto answer = call(*agent_, "agent_ask_for_chat", chat_args("what is in them?", Json::array(), {kept_id, gone_id}));
            EXPECT_EQ(answer["err"], err(4605, "Failed to inspect " + gone.string().substr(0, 1024) + ": No such file or directory"))
                << answer.dump();
            EXPECT_TRUE(bodies().empty()) << "nothing was sent";

            answer = call(*agent_, "agent_ask_for_chat", chat_args("and the other?", Json::array(), {kept_id}));
            EXPECT_EQ(answer["ok"], "done") << answer.dump();
            ASSERT_EQ(bodies().size(), 1u);
            EXPECT_EQ(bodies()[0]["messages"].back()["content"][1]["text"], "Attached file: " + form + "-kept.txt\n\nKEPT");
            for (const auto& body : bodies()) EXPECT_EQ(body.dump().find("GONE BYTES"), std::string::npos);
        }
    }
}

// A chosen file that an editor saved again (a new file renamed over it) or rewrote in place is
// sent as it is at the ask, in the first request and in the re-ask.
TEST_F(AgentAttachments, AFileSavedAgainSendsItsCurrentContent) {
    std::ofstream(active_context_folder("00000000-0000-4000-8000-0000000000f2", "Edit") / "inside.txt") << "INSIDE";
    for (const std::string form : {"dropped", "picked"}) {
        SCOPED_TRACE(form);
        const fs::path file = write_shared(form + ".md", "FIRST DRAFT");
        const std::string id = attach(form, file);
        ASSERT_FALSE(id.empty());
        const std::string shown = "Attached file: " + form + ".md\n\n";

        // The editor's save: the new text in a sibling, renamed over the file.
        std::ofstream(shared_ / (form + ".md~")) << "SECOND DRAFT";
        fs::rename(shared_ / (form + ".md~"), file);
        model_reading(std::nullopt);
        auto answer = call(*agent_, "agent_ask_for_chat", chat_args("read it", Json::array(), {id}));
        EXPECT_EQ(answer["ok"], "done") << answer.dump();
        ASSERT_EQ(bodies().size(), 1u);
        EXPECT_EQ(bodies()[0]["messages"].back()["content"][1]["text"], shown + "SECOND DRAFT");

        // Rewritten in place, then the re-ask that a collected document brings.
        std::ofstream(file, std::ios::trunc) << "THIRD";
        model_reading("inside.txt");
        answer = call(*agent_, "agent_ask_for_chat", chat_args("and now?", Json::array(), {id}));
        EXPECT_EQ(answer["ok"], "read it") << answer.dump();
        const auto seen = bodies();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0]["messages"].back()["content"][1]["text"], shown + "THIRD");
        const std::string reask = seen.back().dump();
        EXPECT_NE(reask.find(Json(shown + "THIRD").dump()), std::string::npos) << reask;
        EXPECT_NE(reask.find(Json("Attached file: inside.txt\n\nINSIDE").dump()), std::string::npos) << reask;
        for (const auto& body : seen)
            for (const char* old : {"FIRST DRAFT", "SECOND DRAFT"}) EXPECT_EQ(body.dump().find(old), std::string::npos) << old;
    }
}

// The credential store, the browser profiles, the database and the logs are never attached:
// dropped, they are skipped and logged; picked, the pick fails with 4656. Nothing of them
// reaches the model, and a plain file is attached after them as before.
TEST_F(AgentAttachments, PrivateFilesAreNeverAttached) {
    const fs::path data = dir_.path() / "data";
    const std::vector<fs::path> private_files = {dir_.path() / "keys" / "probe", data / "User Data" / "Default" / "Cookies",
                                                 data / "db" / "PG_VERSION", data / "logs" / "merivane.log",
                                                 dir_.path() / "xdg" / "com.merivane.merivane" / "logs" / "merivane.log"};
    for (const auto& file : private_files) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "PRIVATE BYTES";
    }
    // A link elsewhere that leads to one of them is judged by where it leads.
    const fs::path link = write_shared("innocent.txt", "x");
    fs::remove(link);
    fs::create_symlink(private_files[1], link);

    std::vector<std::string> dropped_paths;
    for (const auto& file : private_files) dropped_paths.push_back(file.string());
    dropped_paths.push_back(link.string());
    auto dropped = call(*main_, "agent_register_attachment_paths", {{"paths", dropped_paths}});
    EXPECT_EQ(dropped["ok"], Json::array()) << dropped.dump();
    for (const auto& file : private_files)
        EXPECT_TRUE(log_.contains("[attachments] skipping: " + fs::canonical(file).string() + " is not available to the agent")) << file;

    for (const fs::path& chosen : {private_files[0], private_files[3], link}) {
        portal_->answer_next({0, {"file://" + chosen.string()}});
        auto picked = call(*agent_, "agent_pick_attachments");
        EXPECT_EQ(picked["err"], err(4656, "Failed to resolve " + chosen.string() + ": " + fs::canonical(chosen).string() +
                                               " is not available to the agent"))
            << picked.dump();
    }
    const fs::path plain = write_shared("plain.txt", "PLAIN");
    const std::string id = attach("dropped", plain);
    model_reading(std::nullopt);
    EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("q", Json::array(), {id}))["ok"], "done");
    for (const auto& body : bodies()) {
        EXPECT_EQ(body.dump().find("PRIVATE BYTES"), std::string::npos);
        EXPECT_NE(body.dump().find("PLAIN"), std::string::npos);
    }
}

// A hard link of a private file, made where the user may choose it, is that private file: links
// to the credential store's key, the program's log, a browser profile's file and the database
// server's log (in the server account's folder when there is one) are skipped when dropped and
// refused when picked; a chosen plain file replaced by such a link afterwards fails the ask with
// 4605 and nothing is sent. A plain file of two names is attached as before, and the next call
// answers.
TEST_F(AgentAttachments, AHardLinkToAPrivateFileIsNeverAttached) {
    const fs::path key = store_->key_file();
    ASSERT_TRUE(fs::is_regular_file(key)) << "the store keeps its key once a secret is stored";
    const fs::path log_file = dir_.path() / "data" / "logs" / "merivane.log";
    const fs::path cookies = dir_.path() / "data" / "User Data" / "Default" / "Cookies";
    const fs::path server_log = dir_.path() / "data" / "db" / "server.log";
    for (const auto& file : {log_file, cookies, server_log}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "PRIVATE BYTES";
    }
    if (const passwd* server = ::getpwnam("postgres"); server && ::geteuid() == 0) {
        ASSERT_EQ(::chown(server_log.parent_path().c_str(), server->pw_uid, server->pw_gid), 0);
    }
    std::vector<std::string> links;
    for (const auto& [name, target] :
         {std::pair{"key.bin", key}, {"log.txt", log_file}, {"cookies.txt", cookies}, {"server-log.txt", server_log}}) {
        fs::create_hard_link(target, shared_ / name);
        links.push_back((shared_ / name).string());
    }
    auto dropped = call(*main_, "agent_register_attachment_paths", {{"paths", links}});
    EXPECT_EQ(dropped["ok"], Json::array()) << dropped.dump();
    for (const auto& link : links) {
        EXPECT_TRUE(log_.contains("[attachments] skipping: " + link + " is not available to the agent")) << link;
        portal_->answer_next({0, {"file://" + link}});
        EXPECT_EQ(call(*agent_, "agent_pick_attachments")["err"],
                  err(4656, "Failed to resolve " + link + ": " + link + " is not available to the agent"))
            << link;
    }

    const fs::path plain = write_shared("plain.txt", "PLAIN");
    fs::create_hard_link(plain, shared_ / "plain-again.txt");
    const fs::path later = write_shared("later.txt", "LATER");
    for (const std::string form : {"dropped", "picked"}) {
        SCOPED_TRACE(form);
        const std::string plain_id = attach(form, plain);
        model_reading(std::nullopt);
        EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("q", Json::array(), {plain_id}))["ok"], "done");
        ASSERT_EQ(bodies().size(), 1u);
        EXPECT_EQ(bodies()[0]["messages"].back()["content"][1]["text"], "Attached file: plain.txt\n\nPLAIN");

        const std::string later_id = attach(form, later);
        ASSERT_FALSE(later_id.empty());
        fs::remove(later);
        fs::create_hard_link(form == "dropped" ? log_file : key, later);
        model_reading(std::nullopt);
        auto answer = call(*agent_, "agent_ask_for_chat", chat_args("what is in it?", Json::array(), {later_id}));
        EXPECT_EQ(answer["err"], err(4605, "Failed to inspect " + later.string() + ": " + later.string() + " is not available to the agent"))
            << answer.dump();
        EXPECT_TRUE(bodies().empty()) << "nothing was sent";
        fs::remove(later);
        std::ofstream(later) << "LATER";
    }
    model_reading(std::nullopt);
    EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("anything else?"))["ok"], "done");
}

struct ChooserCase {
    std::string name;
    merivane::testing::FileChooserPortalPeer::Answer answer;
    Json expected; // the command's reply: {"ok": …} or {"err": …}
};

// The chooser's answers as the pick reports them: a chooser that fails is 4654 with its failure,
// a selection that is no local file (another scheme, a file URI of another host, though a file
// of that path exists here) is 4655 with the reason, a cancel is an empty list; the dialog is
// announced closed every time, and a pick after them works.
TEST_F(AgentAttachments, ChooserFailuresAndSelectionsThatAreNoFile) {
    const fs::path here = write_shared("here.txt", "HERE");
    const std::string refused = "org.freedesktop.portal.FileChooser.OpenFile failed: GDBus.Error:org.freedesktop.DBus.Error.Failed: refused by the test";
    const std::vector<ChooserCase> cases = {
        {"refused", {0, {}, true}, Json{{"err", err(4654, "Attachment picker task failed: " + refused)}}},
        {"ended", {2, {}}, Json{{"err", err(4654, "Attachment picker task failed: the file chooser ended without an answer (response 2)")}}},
        {"other scheme",
         {0, {"https://example.test/here.txt"}},
         Json{{"err", err(4655, "Invalid selected path: The URI \u201chttps://example.test/here.txt\u201d is not an absolute URI using "
                                "the \u201cfile\u201d scheme")}}},
        {"other host",
         {0, {"file://" + here.string(), "file://otherhost" + here.string()}},
         Json{{"err", err(4655, "Invalid selected path: The URI \u201cfile://otherhost" + here.string() +
                                    "\u201d names a file on another host (\u201cotherhost\u201d)")}}},
        {"cancelled", {1, {}}, Json{{"ok", Json::array()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal_->answer_next(c.answer);
        events_.clear();
        auto picked = call(*agent_, "agent_pick_attachments");
        picked.erase("id");
        EXPECT_EQ(picked, c.expected);
        EXPECT_EQ(dialog_states(), (std::vector<bool>{true, false}));
    }
    portal_->answer_next({0, {"file://localhost" + here.string()}});
    auto picked = call(*agent_, "agent_pick_attachments");
    ASSERT_EQ(picked["ok"].size(), 1u) << picked.dump();
    EXPECT_EQ(picked["ok"][0]["name"], "here.txt");
}

// A chosen path is named in the pick's error by its first 1,024 bytes: one of PATH_MAX bytes or
// more is refused as no local file, a huge one in an answer as small as a short one's; a long one
// that cannot be resolved or is no regular file is cut in the text and in its reason; a short one
// is named whole as before.
TEST_F(AgentAttachments, AChosenPathIsNamedByItsStartInThePicksError) {
    const auto cut = [](const std::string& path) { return path.substr(0, 1024); };
    const auto too_long = [&](const std::string& path) {
        return err(4655, "Invalid selected path: The path \u201c" + cut(path) + "\u201d is too long (" + std::to_string(path.size()) +
                             " bytes; the system takes at most 4095)");
    };
    // A missing path of `size` bytes in folders of 200 bytes.
    const auto missing_of = [](std::size_t size) {
        std::string path = "/tmp";
        while (path.size() < size) path += "/" + std::string(std::min<std::size_t>(200, size - path.size() - 1), 'd');
        return path;
    };
    fs::path folder = shared_;
    while (folder.native().size() < 2000) folder /= std::string(200, 'f');
    fs::create_directories(folder);
    const std::string deep = fs::canonical(folder).string();
    const std::string huge = "/" + std::string(4'000'000, 'n');
    const std::string missing = missing_of(4095);

    const std::vector<ChooserCase> cases = {
        {"at the limit", {0, {"file://" + missing_of(4096)}}, Json{{"err", too_long(missing_of(4096))}}},
        {"just over", {0, {"file://" + missing_of(4097)}}, Json{{"err", too_long(missing_of(4097))}}},
        {"long and missing", {0, {"file://" + missing}}, Json{{"err", err(4656, "Failed to resolve " + cut(missing) + ": No such file or directory")}}},
        {"long folder",
         {0, {"file://" + deep}},
         Json{{"err", err(4656, "Failed to resolve " + cut(deep) + ": " + cut(deep) + " is not a regular file")}}},
        {"short and missing",
         {0, {"file:///tmp/no-such-folder/x.txt"}},
         Json{{"err", err(4656, "Failed to resolve /tmp/no-such-folder/x.txt: No such file or directory")}}},
        {"huge", {0, {"file://" + huge}}, Json{{"err", too_long(huge)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal_->answer_next(c.answer);
        auto picked = call(*agent_, "agent_pick_attachments");
        picked.erase("id");
        if (picked.dump().size() >= 4096u) {
            ADD_FAILURE() << picked.dump().size() << " bytes: " << picked.dump().substr(0, 200);
            continue;
        }
        EXPECT_EQ(picked, c.expected);
    }
}

} // namespace loopback_cases
} // namespace merivane::agent
