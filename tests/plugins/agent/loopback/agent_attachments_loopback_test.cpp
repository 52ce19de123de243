// Attachments as the pages register them, dropped on the main window or picked in the portal's
// chooser on a private session bus, and read at the ask: always the file opened when it was
// chosen, never the program's private files, and the chooser's failures as their errors.
#include <sys/stat.h>

#include <fstream>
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
    void model_reading(std::optional<std::string> read) {
        bodies_.clear();
        server_.set_handler([this, read](const HttpServer::Received& received) {
            std::lock_guard lock(mutex_);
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

// Dropped and picked alike: the file is swapped for a link to a root-only file after it was
// chosen; the ask, and the re-ask after a tool collected a document, carry the bytes of the file
// as chosen and never the root-only text; the next calls answer as before.
TEST_F(AgentAttachments, AFileSwappedForALinkAfterItWasChosenIsReadAsChosen) {
    std::ofstream(active_context_folder("00000000-0000-4000-8000-0000000000f1", "Attach") / "inside.txt") << "INSIDE";
    for (const std::string form : {"dropped", "picked"}) {
        SCOPED_TRACE(form);
        const std::string original = "ORIGINAL " + form;
        const fs::path file = write_shared(form + ".txt", original);
        const std::string id = attach(form, file);
        ASSERT_FALSE(id.empty());
        swap_for_link(file);

        model_reading(std::nullopt);
        auto answer = call(*agent_, "agent_ask_for_chat", chat_args("what is in it?", Json::array(), {id}));
        EXPECT_EQ(answer["ok"], "done") << answer.dump();
        ASSERT_EQ(bodies().size(), 1u);
        const Json user = bodies()[0]["messages"].back();
        EXPECT_EQ(user["content"], (Json::array({{{"type", "text"}, {"text", "what is in it?"}},
                                                 {{"type", "text"}, {"text", "Attached file: " + form + ".txt\n\n" + original}}})))
            << user.dump();

        // A tool collects a document: the re-ask reads the attachment again, from the same opening.
        model_reading("inside.txt");
        answer = call(*agent_, "agent_ask_for_chat", chat_args("and now?", Json::array(), {id}));
        EXPECT_EQ(answer["ok"], "read it") << answer.dump();
        const auto seen = bodies();
        ASSERT_EQ(seen.size(), 3u);
        const std::string reask = seen.back().dump();
        EXPECT_NE(reask.find(Json("Attached file: " + form + ".txt\n\n" + original).dump()), std::string::npos) << reask;
        EXPECT_NE(reask.find(Json("Attached file: inside.txt\n\nINSIDE").dump()), std::string::npos) << reask;
        for (const auto& body : seen) EXPECT_EQ(body.dump().find("ROOT ONLY"), std::string::npos) << body.dump();

        model_reading(std::nullopt);
        EXPECT_EQ(call(*agent_, "agent_ask_for_chat", chat_args("anything else?"))["ok"], "done");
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

} // namespace loopback_cases
} // namespace merivane::agent
