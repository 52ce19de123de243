#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

extern char** environ;

namespace merivane::framework {
namespace {

using namespace testing;

// Inodes of the IPv4 TCP sockets whose local port is `port`, and of those whose remote port is.
struct PortSockets {
    std::set<std::string> local;
    std::set<std::string> remote;
};

PortSockets sockets_on_port(std::uint16_t port) {
    PortSockets out;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (inode == "0")
            continue;
        if (local.ends_with(std::string(":") + hex))
            out.local.insert(inode);
        if (remote.ends_with(std::string(":") + hex))
            out.remote.insert(inode);
    }
    return out;
}

// What a child started now sees in its descriptor table: `ls -l /proc/self/fd`.
std::string child_descriptor_listing() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    char ls[] = "/bin/ls";
    char long_form[] = "-l";
    char fd_dir[] = "/proc/self/fd";
    char* argv[] = {ls, long_form, fd_dir, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/ls", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    if (spawned != 0)
        return "spawn failed";
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(CloseOnExec, NoChildInheritsTheListenerOrAnAcceptedPage) {
    Builder builder;
    builder.invoke_handler([](CommandInvocation& call) {
        call.resolve(call.command());
        return true;
    });
    auto running = RunningApp::start(std::move(builder), make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    const std::string url = *app.page_url("main");
    auto page = WsClient::connect(app.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6));
    ASSERT_TRUE(page) << page.error().render();
    ASSERT_TRUE((*page)->send(R"({"id":1,"cmd":"ping"})"));
    ASSERT_TRUE((*page)->read()); // accepted, upgraded and answering

    // The server's side: the listener and the accepted socket have the port as their local one;
    // the page's side (this test's client, opened without close-on-exec) has it as remote.
    const PortSockets sockets = sockets_on_port(app.ipc_port());
    ASSERT_GE(sockets.local.size(), 2u) << "listener and accepted connection";
    ASSERT_EQ(sockets.remote.size(), 1u);

    const std::string listing = child_descriptor_listing();
    // The client's socket shows that the listing does reveal inherited sockets.
    EXPECT_NE(listing.find("socket:[" + *sockets.remote.begin() + "]"), std::string::npos) << listing;
    for (const auto& inode : sockets.local)
        EXPECT_EQ(listing.find("socket:[" + inode + "]"), std::string::npos) << "socket " << inode << " inherited:\n" << listing;
}

} // namespace
} // namespace merivane::framework
