#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// The shell's Apps folder as an app's icon is drawn from it: COM on the calling thread, the app's
// item by its app user model id, its place in the system image list beside the generic program
// icon's, its picture as a 32-bit bitmap, and that bitmap's pixels.
//
// Linux stand-in: the apps are a table that tests fill (an id not in it is not found); bitmaps and
// memory device contexts are numbered handles whose release is counted, so that a test sees a
// leak. Thread-safe.
namespace merivane::platform::shell {

// A failed call: its HRESULT as the code, rendered "<message> (0x<code>)" with the system's text
// for it.
Error shell_failure(std::uint32_t hresult, std::string_view message);
// The HRESULT a failure carries; none for an error without a code.
std::optional<std::uint32_t> hresult_of(const Error& failure);

inline constexpr std::uint32_t kHresultFail = 0x80004005;            // E_FAIL
inline constexpr std::uint32_t kHresultElementNotFound = 0x80070490; // ERROR_NOT_FOUND as an HRESULT
inline constexpr std::uint32_t kHresultChangedMode = 0x80010106;     // RPC_E_CHANGED_MODE

using Hbitmap = std::uintptr_t;
using MemoryDc = std::uintptr_t;

// What tests give the stand-in.
namespace stand_in {

// A bitmap as the shell hands it over: `lines` is how many rows copying its pixels gives (none:
// all of them).
struct ShellBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgra; // width × height × 4 bytes, top-down
    std::optional<std::int32_t> lines;
};
// What the Apps folder knows of one app: `item_failure` fails finding its item, `icon_index` 0
// finds no system icon, `image` its picture or the failure of drawing it.
struct AppsFolderApp {
    std::optional<Error> item_failure;
    int icon_index = 0;
    Result<ShellBitmap> image = ShellBitmap{};
};

} // namespace stand_in

// The app's shell item in the Apps folder, with its item id list.
struct AppsFolderItem {
    std::string app_user_model_id;
};

struct BitmapSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The Apps folder and the drawing calls its pictures are read with. One per application, made by
// the install of the area that uses it; tests make their own.
class AppsFolder {
public:
    AppsFolder();
    ~AppsFolder();
    AppsFolder(const AppsFolder&) = delete;
    AppsFolder& operator=(const AppsFolder&) = delete;

    // COM for the calling thread, apartment threaded, OLE1 DDE off. Success (S_OK or S_FALSE) must
    // be balanced by com_uninitialize on the same thread; kHresultChangedMode means COM runs in
    // another mode there and must not be uninitialised.
    Result<> com_initialize_apartment();
    void com_uninitialize();

    Result<AppsFolderItem> item(std::string_view app_user_model_id);
    // The item's index in the system image list; 0 when the shell finds none.
    int system_icon_index(const AppsFolderItem& item);
    // The index of the shell's generic application icon.
    int generic_application_icon_index();
    // The item's picture as an icon only, `edge` pixels square: a bitmap the caller deletes.
    Result<Hbitmap> item_icon_bitmap(const AppsFolderItem& item, int edge);

    // The bitmap's width and height; none for a handle that is not a live bitmap.
    std::optional<BitmapSize> bitmap_size(Hbitmap bitmap);
    // A memory device context (0 on failure), released with delete_memory_dc.
    MemoryDc create_memory_dc();
    void delete_memory_dc(MemoryDc dc);
    void delete_bitmap(Hbitmap bitmap);
    // The bitmap's pixels as top-down rows, four bytes each in blue, green, red, alpha order: none
    // when the width or the height is negative, or when fewer or more than `height` lines were
    // copied.
    std::optional<std::vector<std::uint8_t>> get_dib_bits(MemoryDc dc, Hbitmap bitmap, std::int32_t width, std::int32_t height);

    // Stand-in, played by tests.
    void set_app(std::string app_user_model_id, std::optional<stand_in::AppsFolderApp> app);
    // The generic application icon's index (7 unless a test sets another).
    void set_generic_application_icon_index(int index);
    // COM initialisation fails with `failure` from now on (none: it succeeds again).
    void fail_com_initialize(std::optional<Error> failure);
    // Successful initialisations not yet balanced by an uninitialisation, over all threads.
    int com_initializations_open() const;
    // Bitmaps and memory device contexts handed out and not yet released.
    std::size_t live_handles();

private:
    struct Table;
    std::unique_ptr<Table> table_;
};

} // namespace merivane::platform::shell
