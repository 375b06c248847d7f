/*
 * Turns SDL drag-and-drop events into at most one pending path per drop. feed consumes every drop
 * event and keeps only the first file of each drop. take hands that path over once and leaves
 * nothing pending.
 */
#include <pel/ui/platform/drops.hpp>

#include <SDL_stdinc.h>

namespace pel::ui {

bool Drops::feed(const SDL_Event& event) {
    switch (event.type) {
    case SDL_DROPBEGIN:
        file_in_this_drop_ = false;
        return true;
    case SDL_DROPFILE:
        if (event.drop.file) {
            // Later files in the same drop are freed without being kept.
            if (!file_in_this_drop_) pending_ = std::filesystem::path(event.drop.file);
            file_in_this_drop_ = true;
            SDL_free(event.drop.file);
        }
        return true;
    case SDL_DROPTEXT:
        // Dragged text is not a file.
        SDL_free(event.drop.file);
        return true;
    case SDL_DROPCOMPLETE:
        file_in_this_drop_ = false;
        return true;
    default:
        return false;
    }
}

std::optional<std::filesystem::path> Drops::take() {
    auto out = std::move(pending_);
    pending_.reset();
    return out;
}

} // namespace pel::ui
