/*
 * Plays the Apps folder from an in-memory table that set_app fills. An id is looked up with
 * item(), item_icon_bitmap copies its picture under a new handle, and get_dib_bits reads the
 * pixels through that handle and a live device context. Each handle stays in the table until its
 * delete call, which is what live_handles counts. The table's mutex guards everything except the
 * COM counter, which is atomic.
 */
#include "platform/shell/apps_folder.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace merivane::platform::shell {
namespace {

constexpr int kDefaultGenericIconIndex = 7;

} // namespace

struct AppsFolder::Table {
    std::mutex mutex;
    // The transparent comparator lets item() search with a string_view without building a string.
    std::map<std::string, stand_in::AppsFolderApp, std::less<>> apps;
    int generic_index = kDefaultGenericIconIndex;
    std::optional<Error> com_failure;
    // Bitmaps and device contexts draw from the same counter, so a handle of one kind is not
    // mistaken for the other and a deleted number is not handed out again.
    std::uintptr_t next_handle = 0x5000;
    std::map<Hbitmap, stand_in::ShellBitmap> bitmaps;
    std::set<MemoryDc> dcs;
    std::atomic<int> com_open{0};
};

AppsFolder::AppsFolder() : table_(std::make_unique<Table>()) {}
// Defined here because unique_ptr can destroy a Table only where the type is complete.
AppsFolder::~AppsFolder() = default;

Error shell_failure(std::uint32_t hresult, std::string_view message) {
    // The cast makes codes such as 0x80070490 negative; hresult_of casts back and recovers the
    // same bits. The text for that one reads `Element not found. (0x80070490)`.
    return Error::coded(static_cast<std::int32_t>(hresult), fmt::format("{} (0x{:08X})", message, hresult));
}

std::optional<std::uint32_t> hresult_of(const Error& failure) {
    if (auto code = failure.code()) return static_cast<std::uint32_t>(*code);
    return std::nullopt;
}

Result<> AppsFolder::com_initialize_apartment() {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    if (t.com_failure) return std::unexpected(*t.com_failure);
    // Counted only on success, so a failed initialisation must not be followed by
    // com_uninitialize.
    ++t.com_open;
    return {};
}

// Takes no lock and checks nothing: call it once per successful initialisation, or the count drops
// below zero.
void AppsFolder::com_uninitialize() { --table_->com_open; }

Result<AppsFolderItem> AppsFolder::item(std::string_view app_user_model_id) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    auto it = t.apps.find(app_user_model_id);
    if (it == t.apps.end()) return fail(shell_failure(kHresultElementNotFound, "Element not found."));
    if (it->second.item_failure) return std::unexpected(*it->second.item_failure);
    return AppsFolderItem{std::string(app_user_model_id)};
}

int AppsFolder::system_icon_index(const AppsFolderItem& item) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    auto it = t.apps.find(item.app_user_model_id);
    // An id missing from the table gives the same 0 as an app without a system icon.
    return it == t.apps.end() ? 0 : it->second.icon_index;
}

int AppsFolder::generic_application_icon_index() {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    return t.generic_index;
}

Result<Hbitmap> AppsFolder::item_icon_bitmap(const AppsFolderItem& item, int edge) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    auto it = t.apps.find(item.app_user_model_id);
    if (it == t.apps.end()) return fail(shell_failure(kHresultElementNotFound, "Element not found."));
    // The edge only has to be positive. It does not scale the picture, which keeps its stored
    // size, so callers should ask bitmap_size for the real dimensions.
    if (edge <= 0) return fail(shell_failure(0x80070057, "The parameter is incorrect."));
    if (!it->second.image) return std::unexpected(it->second.image.error());
    const Hbitmap handle = t.next_handle++;
    // A copy, so later set_app calls do not alter bitmaps already handed out. Asking twice gives
    // two handles, and each needs its own delete_bitmap.
    t.bitmaps.emplace(handle, *it->second.image);
    return handle;
}

std::optional<BitmapSize> AppsFolder::bitmap_size(Hbitmap bitmap) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    auto it = t.bitmaps.find(bitmap);
    if (it == t.bitmaps.end()) return std::nullopt;
    return BitmapSize{it->second.width, it->second.height};
}

MemoryDc AppsFolder::create_memory_dc() {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    const MemoryDc dc = t.next_handle++;
    t.dcs.insert(dc);
    return dc;
}

void AppsFolder::delete_memory_dc(MemoryDc dc) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    t.dcs.erase(dc);
}

void AppsFolder::delete_bitmap(Hbitmap bitmap) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    t.bitmaps.erase(bitmap);
}

std::optional<std::vector<std::uint8_t>> AppsFolder::get_dib_bits(MemoryDc dc, Hbitmap bitmap, std::int32_t width,
                                                                  std::int32_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    // Zero-filled, so pixels the source does not have stay zero when the request is wider than the
    // bitmap or its data is short.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    auto it = t.bitmaps.find(bitmap);
    if (!t.dcs.contains(dc) || it == t.bitmaps.end()) return std::nullopt;
    const auto& source = it->second;
    // Rows of the requested width, as many as both the bitmap and the request have.
    const std::int32_t lines = std::min({source.lines.value_or(source.height), source.height, height});
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const std::size_t source_row = static_cast<std::size_t>(std::max(source.width, 0)) * 4;
    for (std::int32_t y = 0; y < lines; ++y) {
        const std::size_t from = static_cast<std::size_t>(y) * source_row;
        // Takes the smallest of the requested row, the source row and the bytes left. Reading 2
        // pixels per row from a bitmap 4 wide copies 8 bytes from offset 16 for row 1; if the
        // source held just 20 bytes, that row would get 4.
        const std::size_t count = std::min({row, source_row, source.bgra.size() > from ? source.bgra.size() - from : 0});
        if (count) std::memcpy(pixels.data() + static_cast<std::size_t>(y) * row, source.bgra.data() + from, count);
    }
    // Asking for 4 rows of an 8-row bitmap succeeds, while asking for 10 gives none, as does a
    // `lines` value below the requested height.
    if (lines != height) return std::nullopt;
    return pixels;
}

void AppsFolder::set_app(std::string app_user_model_id, std::optional<stand_in::AppsFolderApp> app) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    // Passing no app removes the entry, after which item() reports it as not found.
    if (app)
        t.apps.insert_or_assign(std::move(app_user_model_id), std::move(*app));
    else
        t.apps.erase(app_user_model_id);
}

void AppsFolder::set_generic_application_icon_index(int index) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    t.generic_index = index;
}

void AppsFolder::fail_com_initialize(std::optional<Error> failure) {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    t.com_failure = std::move(failure);
}

int AppsFolder::com_initializations_open() const { return table_->com_open.load(); }

std::size_t AppsFolder::live_handles() {
    auto& t = *table_;
    std::lock_guard lock(t.mutex);
    return t.bitmaps.size() + t.dcs.size();
}

} // namespace merivane::platform::shell
