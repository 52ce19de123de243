#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::desktop_bus {

class SessionBus;

// One named filter of glob patterns ("*.csv").
struct PortalFilter {
    std::string name;
    std::vector<std::string> patterns;
};

struct PortalFileRequest {
    bool save = false;
    std::string title;
    bool multiple = false;  // open only
    bool directory = false; // open only
    std::vector<PortalFilter> filters;
    std::optional<std::filesystem::path> current_folder;
    std::optional<std::string> current_name; // save only
};

// One location the portal answered: its local file's path, or why it is none (no "file:" URI, a
// file of another host: only an empty host or "localhost" is this machine, or a path of PATH_MAX
// bytes or more). A failure names the URI or path by its first 1,024 bytes.
using PortalSelection = Result<std::filesystem::path>;
PortalSelection local_file_of_uri(const std::string& uri);

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser, OpenFile and SaveFile).
// Thread-safe; run() blocks until the user answers.
class FileChooserPortal {
public:
    // The portal on `bus`; an error when the bus has none.
    static Result<std::unique_ptr<FileChooserPortal>> connect(std::shared_ptr<SessionBus> bus);
    ~FileChooserPortal();

    // Shows the chooser; the chosen local files in the portal's order (other locations are left
    // out), none when the user cancelled.
    // An error when the portal refused or ended the request otherwise. `opened` receives the
    // request's handle once the chooser is up, for close().
    Result<std::optional<std::vector<std::filesystem::path>>> run(const PortalFileRequest& request,
                                                                  const std::function<void(const std::string& handle)>& opened = {});
    // The same with every location the portal answered, in its order, each a local path or why
    // it is none. An error also when the portal ended the request without an answer.
    Result<std::optional<std::vector<PortalSelection>>> choose(const PortalFileRequest& request,
                                                               const std::function<void(const std::string& handle)>& opened = {});
    // Closes the chooser of `handle`: its run() answers none.
    void close(const std::string& handle);

    struct State;

private:
    explicit FileChooserPortal(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace merivane::platform::desktop_bus
