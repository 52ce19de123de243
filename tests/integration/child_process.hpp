#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace merivane::testing {

// A child process with its standard output and error captured through pipes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env_overrides, const std::string& cwd = {});
    ~ChildProcess();

    // The next line of standard output, waiting at most `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Waits for the exit code; nothing on time-out. A child ended by a signal gives 128 + signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig);
    pid_t pid() const { return pid_; }
    // Everything the child wrote to standard error so far (reads what is available).
    std::string stderr_text();

private:
    bool fill(int fd, std::string& buffer, std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
    std::optional<int> exit_code_;
};

} // namespace merivane::testing
